/*
 * Gives each command kind and execution style its raw string, turns strings back into values,
 * lists every kind, tells each kind's execution style and decodes a kind from JSON. Two tables in
 * this file, indexed by the enum value, carry the data: kindNames holds the names and kindStyles
 * holds one style letter per kind. The tables are read-only, so every member here may be called
 * from any thread. A JSON kind that is not a known name throws, and that exception passes up
 * through the envelope's from_json.
 */
#include "QuilKit/System/Suite/QuilSuiteCommandKind.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <string_view>

namespace quilkit {
namespace {

// Entry i must spell enumerator i of QuilSuiteCommandKind::Case exactly, in the same order.
// rawValue and fromRawValue both index this array, so moving or dropping a name would change what
// a kind is called in command files.
constexpr std::array<std::string_view, 139> kindNames{
    "ramSmartOffload", "ramBalancedOffload", "ramThawAll", "ramFreezePID", "ramOpenDiskLab",
    "ramOpenAppFreezer", "ramToggleHUD", "killAllFrozen", "killOpenCrosshair",
    "killToggleQuickHUD", "killProcessTree", "killInspectPID", "killOpenAnalytics24h",
    "killOpenStartup", "killOpenPorts", "pulseToggleHUD", "pulseOpenMemoryDisk",
    "pulseOpenThermalsPower", "pulseStartThermalBenchmark", "voltToggleTopUp",
    "voiceToggleDictation", "torNewIdentity", "torToggleConnection", "proxyToggleCapture",
    "notchToggleExpanded", "manImportRequest", "playOpenMediaURL", "beamOpenSFTPHost",
    "dnsToggleShield", "dnsSwitchProfile", "flowRunWorkflow", "findQuickSearch", "readSaveURL",
    "waveOpenAudioFile", "canvasNewBoard", "designToggleRuler", "musicTogglePlayPause",
    "musicNextTrack", "musicPreviousTrack", "musicSetVolume", "linkConnectDevice",
    "mixerToggleAppMute", "mixerMuteAllActive", "mixerUnmuteAll", "mindAskPrompt",
    "mindIndexFolder", "mindToggleQuickBar", "mailCompose", "mailSyncNow", "mailOpenUnread",
    "dbOpenConnection", "dbRunQuery", "dbOpenSQLiteFile", "serveStartAll", "serveStopAll",
    "serveOpenSite", "serveParkFolder", "serveToggleTLS", "passLockVault", "passUnlockVault",
    "passQuickSearch", "passCopyTOTP", "passInjectEnv", "containerRefresh", "containerStartAll",
    "containerStopAll", "containerOpenLogs", "containerPruneDangling", "gitOpenRepo", "gitRefresh",
    "gitOpenWorktrees", "gitGenerateAICommit", "diskRefreshDrives", "diskEjectAllExternal",
    "diskInspectLocks", "diskOpenFlasher", "diskOpenBenchmark", "sheetOpenFile", "sheetRunSQL",
    "sheetOpenDemo", "wallToggleLockdown", "wallSetMode", "wallSwitchProfile", "wallBlockProcess",
    "wallOpenAudit", "wallSimulateAlert", "vmRefresh", "vmStartMachine", "vmStopMachine",
    "vmCreateSnapshot", "vmLaunchBurner", "photoOpenImage", "photoQuickUpscale",
    "photoRemoveBackground", "photoOpenBatch", "phoneScanDevices", "phoneStartBackup",
    "phoneExportMessages", "phoneOpenFiles", "rescueScanSnapshots", "rescueStartCarve",
    "rescueOpenRepair", "rescueOpenDiskImage", "vpnConnect", "vpnDisconnect", "vpnToggle",
    "vpnSwitchTopology", "vpnNewTorIdentity", "vpnToggleKillSwitch", "vpnImportURI",
    "finderOpenPath", "finderRevealPath", "finderOpenDualPane", "finderOpenDiff",
    "finderOpenBatchRename", "finderToggleShelf", "backupRunAll", "backupRunPlan",
    "backupOpenTimeTravel", "backupOpenVerify", "backupBindVolume", "focusStartTaskSession",
    "focusOpenMiniHUD", "focusTogglePause", "focusStopSession", "focusAddFiveMinutes",
    "focusCompleteSession", "focusToggleHUD", "focusToggleShield", "focusToggleAmbient",
    "focusUndockFromTask", "focusSyncProjectRules", "taskOpenQuickCapture",
    "taskOpenMiniCompanion", "taskDockFocusHUD", "taskSelectTask", "taskCompleteTask",
    "taskRefreshFromFocus", "taskOpenToday",
};

// One letter per kind, in declaration order: H headlessFeature, M overlayOrMiniUI, O openUI.
constexpr std::string_view kindStyles =
    "HHHHOOMHMMHOOOOMOOOHMHHHMOOOHHHHHOOMHHHHOHHHHHMOHO"
    "OHOHHOHHHOOHHHHHOHOHOHHHOOOOHOHHHHOOHHHHOOHHOHHHOH"
    "OOOHHHHHHHOOOOOMHHOOOMMHHHHMHHHHOMMOHHO";

// Keeps the two tables the same length, so indexing kindStyles with any kind stays in range; it
// does not check either table against the enum.
static_assert(kindStyles.size() == kindNames.size());

} // namespace

std::string QuilSuiteCommandExecutionStyle::rawValue() const {
    switch (value_) {
    case headlessFeature: return "headlessFeature";
    case overlayOrMiniUI: return "overlayOrMiniUI";
    case openUI: return "openUI";
    }
    // Reached only for a value outside the three cases; the result is then an empty string.
    return {};
}

// Compares each case's rawValue exactly and case-sensitively, so "openui" yields nothing.
std::optional<QuilSuiteCommandExecutionStyle> QuilSuiteCommandExecutionStyle::fromRawValue(std::string_view raw) {
    for (auto style : {headlessFeature, overlayOrMiniUI, openUI}) {
        if (QuilSuiteCommandExecutionStyle(style).rawValue() == raw) {
            return QuilSuiteCommandExecutionStyle(style);
        }
    }
    return std::nullopt;
}

// value_ is used directly as the index, so this relies on kindNames following the enum order.
std::string QuilSuiteCommandKind::rawValue() const {
    return std::string(kindNames[value_]);
}

// A linear search over the 139 names; for example "ramThawAll" matches index 2, which becomes Case
// 2, ramThawAll.
std::optional<QuilSuiteCommandKind> QuilSuiteCommandKind::fromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < kindNames.size(); ++i) {
        if (kindNames[i] == raw) {
            return QuilSuiteCommandKind(static_cast<Case>(i));
        }
    }
    return std::nullopt;
}

const std::vector<QuilSuiteCommandKind>& QuilSuiteCommandKind::allCases() {
    // The static is built once, and the language guarantees this even when several threads make
    // the first call together.
    static const std::vector<QuilSuiteCommandKind> cases = [] {
        std::vector<QuilSuiteCommandKind> all;
        for (std::size_t i = 0; i < kindNames.size(); ++i) {
            all.emplace_back(static_cast<Case>(i));
        }
        return all;
    }();
    return cases;
}

// Reads the kind's letter from kindStyles. For example ramSmartOffload, index 0, finds 'H' and is
// headless, while ramOpenDiskLab, index 4, finds 'O'. Any letter other than 'H' or 'M' counts as
// openUI.
QuilSuiteCommandExecutionStyle QuilSuiteCommandKind::executionStyle() const {
    switch (kindStyles[value_]) {
    case 'H': return QuilSuiteCommandExecutionStyle::headlessFeature;
    case 'M': return QuilSuiteCommandExecutionStyle::overlayOrMiniUI;
    default: return QuilSuiteCommandExecutionStyle::openUI;
    }
}

} // namespace quilkit

// A non-string value, such as the number 2, throws type_error 302; it is never taken as an index.
// An unknown or wrongly cased name throws other_error 501.
quilkit::QuilSuiteCommandKind nlohmann::adl_serializer<quilkit::QuilSuiteCommandKind>::from_json(const nlohmann::json& json) {
    if (!json.is_string()) {
        throw nlohmann::json::type_error::create(302, "a command kind must be a string", &json);
    }
    auto decoded = quilkit::QuilSuiteCommandKind::fromRawValue(json.get_ref<const std::string&>());
    if (!decoded) {
        throw nlohmann::json::other_error::create(501, "unknown command kind", &json);
    }
    return *decoded;
}
