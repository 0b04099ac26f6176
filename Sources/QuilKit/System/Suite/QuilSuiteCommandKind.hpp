#pragma once

#include "QuilKit/System/Suite/QuilSuiteCommandExecutionStyle.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilkit {

// The closed vocabulary of commands one suite application sends another. The raw value is the
// case name, spelled exactly: it travels in command files, so names and order are fixed. Each
// name starts with the short name of the sibling it addresses ("ram", "kill", ...). JSON: the raw
// value as one string; anything else fails to decode. Pure value; any thread.
class QuilSuiteCommandKind {
public:
    enum Case : std::uint8_t {
        ramSmartOffload, ramBalancedOffload, ramThawAll, ramFreezePID, ramOpenDiskLab,
        ramOpenAppFreezer, ramToggleHUD, killAllFrozen, killOpenCrosshair, killToggleQuickHUD,
        killProcessTree, killInspectPID, killOpenAnalytics24h, killOpenStartup, killOpenPorts,
        pulseToggleHUD, pulseOpenMemoryDisk, pulseOpenThermalsPower, pulseStartThermalBenchmark,
        voltToggleTopUp, voiceToggleDictation, torNewIdentity, torToggleConnection,
        proxyToggleCapture, notchToggleExpanded, manImportRequest, playOpenMediaURL,
        beamOpenSFTPHost, dnsToggleShield, dnsSwitchProfile, flowRunWorkflow, findQuickSearch,
        readSaveURL, waveOpenAudioFile, canvasNewBoard, designToggleRuler, musicTogglePlayPause,
        musicNextTrack, musicPreviousTrack, musicSetVolume, linkConnectDevice, mixerToggleAppMute,
        mixerMuteAllActive, mixerUnmuteAll, mindAskPrompt, mindIndexFolder, mindToggleQuickBar,
        mailCompose, mailSyncNow, mailOpenUnread, dbOpenConnection, dbRunQuery, dbOpenSQLiteFile,
        serveStartAll, serveStopAll, serveOpenSite, serveParkFolder, serveToggleTLS, passLockVault,
        passUnlockVault, passQuickSearch, passCopyTOTP, passInjectEnv, containerRefresh,
        containerStartAll, containerStopAll, containerOpenLogs, containerPruneDangling,
        gitOpenRepo, gitRefresh, gitOpenWorktrees, gitGenerateAICommit, diskRefreshDrives,
        diskEjectAllExternal, diskInspectLocks, diskOpenFlasher, diskOpenBenchmark, sheetOpenFile,
        sheetRunSQL, sheetOpenDemo, wallToggleLockdown, wallSetMode, wallSwitchProfile,
        wallBlockProcess, wallOpenAudit, wallSimulateAlert, vmRefresh, vmStartMachine,
        vmStopMachine, vmCreateSnapshot, vmLaunchBurner, photoOpenImage, photoQuickUpscale,
        photoRemoveBackground, photoOpenBatch, phoneScanDevices, phoneStartBackup,
        phoneExportMessages, phoneOpenFiles, rescueScanSnapshots, rescueStartCarve,
        rescueOpenRepair, rescueOpenDiskImage, vpnConnect, vpnDisconnect, vpnToggle,
        vpnSwitchTopology, vpnNewTorIdentity, vpnToggleKillSwitch, vpnImportURI, finderOpenPath,
        finderRevealPath, finderOpenDualPane, finderOpenDiff, finderOpenBatchRename,
        finderToggleShelf, backupRunAll, backupRunPlan, backupOpenTimeTravel, backupOpenVerify,
        backupBindVolume, focusStartTaskSession, focusOpenMiniHUD, focusTogglePause,
        focusStopSession, focusAddFiveMinutes, focusCompleteSession, focusToggleHUD,
        focusToggleShield, focusToggleAmbient, focusUndockFromTask, focusSyncProjectRules,
        taskOpenQuickCapture, taskOpenMiniCompanion, taskDockFocusHUD, taskSelectTask,
        taskCompleteTask, taskRefreshFromFocus, taskOpenToday,
    };

    constexpr QuilSuiteCommandKind(Case value) : value_(value) {}
    constexpr Case value() const { return value_; }
    friend constexpr bool operator==(QuilSuiteCommandKind, QuilSuiteCommandKind) = default;

    std::string rawValue() const;
    // Exact, case-sensitive raw value; absent otherwise.
    static std::optional<QuilSuiteCommandKind> fromRawValue(std::string_view raw);
    // The 139 kinds in declaration order.
    static const std::vector<QuilSuiteCommandKind>& allCases();

    QuilSuiteCommandExecutionStyle executionStyle() const;
    bool isHeadlessFeature() const { return executionStyle() == QuilSuiteCommandExecutionStyle::headlessFeature; }

private:
    Case value_;
};

} // namespace quilkit

template <>
struct std::hash<quilkit::QuilSuiteCommandKind> {
    std::size_t operator()(quilkit::QuilSuiteCommandKind kind) const noexcept {
        return std::hash<std::string>()(kind.rawValue());
    }
};

// JSON: the raw value as one string; any other value fails to decode.
template <>
struct nlohmann::adl_serializer<quilkit::QuilSuiteCommandKind> {
    static void to_json(nlohmann::json& json, const quilkit::QuilSuiteCommandKind& value) { json = value.rawValue(); }
    static quilkit::QuilSuiteCommandKind from_json(const nlohmann::json& json);
};
