/*
 * Implements the suite's telemetry blackboard. Each publish encodes a record with nlohmann::json,
 * makes sure the base folder is private through QuilSuiteSharedFiles, replaces the file atomically
 * with mode 0600, then may post telemetryUpdated. Each read checks the folder again, loads the
 * bytes through the guarded reader, decodes them, and keeps the record only when its isFresh check
 * passes with the environment's process probe. The constructor fills the empty kernel and probe
 * members, so later code uses them unchecked. The virtual-memory summary prefers the memory
 * sibling's fresh status and otherwise uses kernel figures plus a scan of pool folders against
 * mount roots; observers re-post each notification onto the main executor.
 */
#include "QuilKit/System/Suite/QuilSuiteTelemetryBus.hpp"

#include "QuilKit/System/Suite/QuilSuiteSharedFiles.hpp"
#include "QuilKit/Utilities/QuilAtomicFile.hpp"
#include "QuilKit/Utilities/QuilPaths.hpp"
#include "QuilKit/Utilities/QuilSaturating.hpp"
#include "QuilKit/Utilities/UnicodeText.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <pwd.h>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace quilkit {
namespace {

// Age limit, in seconds, that readVirtualMemorySummary passes to isFresh for the memory sibling's
// status; an older record sends the summary to kernel figures and the mount scan.
constexpr double summaryMaxAge = 18;

// The bytes of a record file, when it passes QuilSuiteSharedFiles' checks.
std::optional<std::string> readRecord(const std::filesystem::path& file) {
    // Missing, refused and unreadable all collapse to nullopt, so callers here cannot tell an
    // absent file from a refused one; only the ok case moves the bytes out.
    auto record = QuilSuiteSharedFiles::readRecord(file);
    if (!record.isOk()) {
        return std::nullopt;
    }
    return std::move(record.bytes);
}

std::string lowerExtension(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    // Casting to unsigned char keeps bytes above 127 from reaching std::tolower as negative
    // values; "Tile.JSON" yields ".json", so the extension test ignores case.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

std::vector<std::filesystem::path> defaultMountRoots() {
    std::string user;
    if (const passwd* entry = ::getpwuid(::getuid())) {
        user = entry->pw_name;
    }
    // With no passwd entry or an empty user name there are no roots, and the pool scan then finds
    // no mount point for any bundle.
    if (user.empty()) {
        return {};
    }
    return {std::filesystem::path("/run/media") / user, std::filesystem::path("/media") / user};
}

std::optional<std::string> statusFileName(QuilSuiteApp app) {
    // Only these seven applications have a status file; any other value yields nullopt and
    // clearStatus deletes nothing. These names must stay identical to the literals passed to
    // publish and read below.
    switch (app.value()) {
    case QuilSuiteApp::quilKill: return "quilkill-live.json";
    case QuilSuiteApp::quilRAM: return "quilram-live.json";
    case QuilSuiteApp::quilPulse: return "quilpulse-live.json";
    case QuilSuiteApp::quilFocus: return "quilfocus-live.json";
    case QuilSuiteApp::quilTask: return "quiltask-live.json";
    case QuilSuiteApp::quilMusic: return "quilmusic-live.json";
    case QuilSuiteApp::quilMixer: return "quilmixer-live.json";
    default: return std::nullopt;
    }
}

std::string tileFileName(QuilSuiteApp app) {
    // publishLiveTile and clearLiveTile both derive the name here, so they address the same file
    // for one app; a raw value "AbC" gives "abc.json".
    return UnicodeText::lowercased(app.rawValue()) + ".json";
}

} // namespace

QuilSuiteTelemetryBus::QuilSuiteTelemetryBus(std::optional<std::filesystem::path> baseDirectory,
                                             Environment environment)
    : baseDirectory_(baseDirectory ? QuilPaths::standardized(*baseDirectory)
                                   : QuilPaths::applicationSupport() / "SuiteTelemetry"),
      environment_(std::move(environment)) {
    // Only kernel and probe are filled in here, so read paths can call them unchecked; mountRoots
    // and mainExecutor stay empty and are resolved at each use.
    if (!environment_.kernel) {
        environment_.kernel = std::make_shared<QuilLinuxKernelMemoryProvider>();
    }
    if (!environment_.probe) {
        environment_.probe = QuilSuiteLiveness::systemProbe;
    }
}

QuilSuiteTelemetryBus& QuilSuiteTelemetryBus::shared() {
    // The instance is never deleted, so it survives static destruction and late callers still
    // reach a valid bus; the function-local static makes first construction thread-safe.
    static QuilSuiteTelemetryBus* bus = new QuilSuiteTelemetryBus();
    return *bus;
}

std::shared_ptr<QuilExecutor> QuilSuiteTelemetryBus::executor() const {
    return environment_.mainExecutor ? environment_.mainExecutor : QuilMainExecutor::shared();
}

void QuilSuiteTelemetryBus::notify() const {
    QuilDistributedNotificationCenter::shared().post(telemetryUpdatedNotification);
}

template <typename Record>
void QuilSuiteTelemetryBus::publish(const char* fileName, const Record& record, bool notifyPeers) const {
    try {
        // Encoding comes before the folder is touched; any exception from encoding, folder
        // creation or the atomic write is caught and leaves the previous file in place.
        const std::string text = nlohmann::json(record).dump();
        // Writes only when the base folder is private to this user; a refused folder writes
        // nothing and reports nothing.
        if (QuilSuiteSharedFiles::makePrivateFolder(baseDirectory_)) {
            QuilAtomicFile::write(baseDirectory_ / fileName, text, 0600);
        }
    } catch (const std::exception&) {
        // A record that has no JSON form, or a write that failed: the old file stays as it was.
    }
    // Peers are told whenever asked, whether or not the write above succeeded.
    if (notifyPeers) {
        notify();
    }
}

template <typename Record>
std::optional<Record> QuilSuiteTelemetryBus::read(const char* fileName, Date now, double maxAgeSeconds) const {
    // The whole folder is refused before any file in it is opened.
    if (!QuilSuiteSharedFiles::isPrivateFolder(baseDirectory_)) {
        return std::nullopt;
    }
    const auto bytes = readRecord(baseDirectory_ / fileName);
    if (!bytes) {
        return std::nullopt;
    }
    try {
        // A parse error, type mismatch or throw from the record's from_json ends in nullopt
        // through the catch below.
        Record record = nlohmann::json::parse(*bytes).get<Record>();
        // Freshness is judged against the caller's now and the environment's probe, so a recent
        // file whose writer has exited is still rejected.
        if (!record.isFresh(now, maxAgeSeconds, environment_.probe)) {
            return std::nullopt;
        }
        return record;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void QuilSuiteTelemetryBus::publishRAMStatus(const QuilRAMLiveStatus& status, bool notifyPeers) const {
    publish("quilram-live.json", status, notifyPeers);
}
void QuilSuiteTelemetryBus::publishPulseStatus(const QuilPulseLiveStatus& status) const {
    // Pulse and kill statuses are always written without notifying peers.
    publish("quilpulse-live.json", status, false);
}
void QuilSuiteTelemetryBus::publishKillStatus(const QuilKillLiveStatus& status) const {
    publish("quilkill-live.json", status, false);
}
void QuilSuiteTelemetryBus::publishMixerStatus(const QuilMixerLiveStatus& status, bool notifyPeers) const {
    publish("quilmixer-live.json", status, notifyPeers);
}
void QuilSuiteTelemetryBus::publishMusicStatus(const QuilMusicLiveStatus& status, bool notifyPeers) const {
    publish("quilmusic-live.json", status, notifyPeers);
}
void QuilSuiteTelemetryBus::publishFocusStatus(const QuilFocusLiveStatus& status, bool notifyPeers) const {
    publish("quilfocus-live.json", status, notifyPeers);
}
void QuilSuiteTelemetryBus::publishTaskStatus(const QuilTaskLiveStatus& status, bool notifyPeers) const {
    publish("quiltask-live.json", status, notifyPeers);
}

void QuilSuiteTelemetryBus::publishLiveTile(const QuilLiveActivityTile& tile, bool notifyPeers) const {
    const auto folder = baseDirectory_ / "LiveTiles";
    std::string text;
    try {
        text = nlohmann::json(tile).dump();
    } catch (const std::exception&) {
        // Unlike publish, an encoding failure returns here, so an unencodable tile posts no
        // notification, while a failed write further down still notifies.
        return;
    }
    try {
        // The base folder is made private before LiveTiles, which lies inside it; if either is
        // refused, no tile is written.
        if (QuilSuiteSharedFiles::makePrivateFolder(baseDirectory_) && QuilSuiteSharedFiles::makePrivateFolder(folder)) {
            QuilAtomicFile::write(folder / tileFileName(tile.app), text, 0600);
        }
    } catch (const std::exception&) {
        // The old tile stays; peers are still told, as after any publish.
    }
    if (notifyPeers) {
        notify();
    }
}

std::optional<QuilRAMLiveStatus> QuilSuiteTelemetryBus::readRAMStatus(Date now, double maxAgeSeconds) const {
    return read<QuilRAMLiveStatus>("quilram-live.json", now, maxAgeSeconds);
}
std::optional<QuilPulseLiveStatus> QuilSuiteTelemetryBus::readPulseStatus(Date now, double maxAgeSeconds) const {
    return read<QuilPulseLiveStatus>("quilpulse-live.json", now, maxAgeSeconds);
}
std::optional<QuilKillLiveStatus> QuilSuiteTelemetryBus::readKillStatus(Date now, double maxAgeSeconds) const {
    return read<QuilKillLiveStatus>("quilkill-live.json", now, maxAgeSeconds);
}
std::optional<QuilMixerLiveStatus> QuilSuiteTelemetryBus::readMixerStatus(Date now, double maxAgeSeconds) const {
    return read<QuilMixerLiveStatus>("quilmixer-live.json", now, maxAgeSeconds);
}
std::optional<QuilMusicLiveStatus> QuilSuiteTelemetryBus::readMusicStatus(Date now, double maxAgeSeconds) const {
    return read<QuilMusicLiveStatus>("quilmusic-live.json", now, maxAgeSeconds);
}
std::optional<QuilFocusLiveStatus> QuilSuiteTelemetryBus::readFocusStatus(Date now, double maxAgeSeconds) const {
    return read<QuilFocusLiveStatus>("quilfocus-live.json", now, maxAgeSeconds);
}
std::optional<QuilTaskLiveStatus> QuilSuiteTelemetryBus::readTaskStatus(Date now, double maxAgeSeconds) const {
    return read<QuilTaskLiveStatus>("quiltask-live.json", now, maxAgeSeconds);
}

std::vector<QuilLiveActivityTile> QuilSuiteTelemetryBus::readLiveTiles(Date now, double maxAgeSeconds) const {
    std::vector<QuilLiveActivityTile> tiles;
    const auto folder = baseDirectory_ / "LiveTiles";
    // Both folders must be private; a refused or missing LiveTiles folder gives an empty list.
    if (!QuilSuiteSharedFiles::isPrivateFolder(baseDirectory_) || !QuilSuiteSharedFiles::isPrivateFolder(folder)) {
        return tiles;
    }
    std::error_code error;
    // The error_code forms keep a missing folder or a failing step from throwing; the loop stops
    // at the first error and keeps the tiles gathered so far.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const auto name = it->path().filename().string();
        // Hidden names include the atomic writer's temporary files.
        if (name.empty() || name.front() == '.' || lowerExtension(it->path()) != ".json") {
            continue;
        }
        // Tiles pass the same guarded read as status files; a link, oversized or foreign file is
        // skipped, not fatal.
        const auto bytes = readRecord(it->path());
        if (!bytes) {
            continue;
        }
        // A tile that fails to decode or is stale is dropped alone; the other tiles are kept.
        try {
            auto tile = nlohmann::json::parse(*bytes).get<QuilLiveActivityTile>();
            if (tile.isFresh(now, maxAgeSeconds, environment_.probe)) {
                tiles.push_back(std::move(tile));
            }
        } catch (const std::exception&) {
        }
    }
    // stable_sort keeps listing order among equal keys. Tiles (priority 2, t 30), (5, 10), (5, 20)
    // sort as (5, 20), (5, 10), (2, 30).
    std::stable_sort(tiles.begin(), tiles.end(), [](const auto& a, const auto& b) {
        if (a.priority != b.priority) {
            return a.priority > b.priority;
        }
        return a.timestamp > b.timestamp;
    });
    return tiles;
}

void QuilSuiteTelemetryBus::clearStatus(QuilSuiteApp app) const {
    // Removal errors, including a file that is already gone, are swallowed.
    if (const auto name = statusFileName(app)) {
        std::error_code ignored;
        std::filesystem::remove(baseDirectory_ / *name, ignored);
    }
}

void QuilSuiteTelemetryBus::clearLiveTile(QuilSuiteApp app) const {
    std::error_code ignored;
    // A missing tile or LiveTiles folder leaves nothing to remove and reports nothing.
    std::filesystem::remove(baseDirectory_ / "LiveTiles" / tileFileName(app), ignored);
}

QuilSuiteTelemetryBus::Observation QuilSuiteTelemetryBus::observeTelemetryUpdates(std::function<void()> handler) const {
    // The executor is captured at observe time and resolved on every delivery, so a bus without
    // one follows QuilMainExecutor::shared(). The handler sits in a shared_ptr so each posted task
    // holds it without copying the std::function.
    auto chosen = environment_.mainExecutor;
    auto shared = std::make_shared<std::function<void()>>(std::move(handler));
    return QuilDistributedNotificationCenter::shared().observe(
        telemetryUpdatedNotification, [chosen, shared](const std::string&, const std::string&) {
            (chosen ? chosen : QuilMainExecutor::shared())->post([shared] { (*shared)(); });
        });
}

void QuilSuiteTelemetryBus::postFocusDockHoverTarget(const std::optional<std::string>& target) const {
    QuilDistributedNotificationCenter::shared().post(focusDockHoverNotification, target.value_or("none"));
}

QuilSuiteTelemetryBus::Observation
QuilSuiteTelemetryBus::observeFocusDockHover(std::function<void(std::optional<std::string>)> handler) const {
    auto chosen = environment_.mainExecutor;
    auto shared = std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(handler));
    return QuilDistributedNotificationCenter::shared().observe(
        focusDockHoverNotification, [chosen, shared](const std::string&, const std::string& object) {
            std::optional<std::string> target;
            // Only "mini" and "studio" become targets; "none" and any other object posted by any
            // process arrive as nullopt.
            if (object == "mini" || object == "studio") {
                target = object;
            }
            (chosen ? chosen : QuilMainExecutor::shared())->post([shared, target] { (*shared)(target); });
        });
}

std::optional<std::string> QuilSuiteTelemetryBus::detectDockDropTarget(const QuilRect& draggedFrame,
                                                                       const std::optional<QuilRect>& miniTarget,
                                                                       const std::optional<QuilRect>& studioTarget) {
    // Standardizing turns negative widths or heights into positive ones before the size and
    // overlap tests.
    const QuilRect dragged = draggedFrame.standardized();
    auto matches = [&](const std::optional<QuilRect>& target) {
        if (!target) {
            return false;
        }
        const QuilRect frame = target->standardized();
        // A side of 1 or less on either frame never matches, which also keeps the ratio below from
        // dividing by zero.
        if (!(dragged.width > 1 && dragged.height > 1 && frame.width > 1 && frame.height > 1)) {
            return false;
        }
        if (frame.contains(dragged.midX(), dragged.midY())) {
            return true;
        }
        const auto overlap = dragged.intersection(frame);
        // The overlap is a fraction of the dragged area: a 100 x 100 drag overlapping by 50 x 50
        // gives 2500 / 10000 = 0.25 and matches; 40 x 50 gives 0.20 and does not.
        return overlap && (overlap->width * overlap->height) / (dragged.width * dragged.height) >= 0.22;
    };
    // The mini target is tried first, so when both match the answer is "mini".
    if (matches(miniTarget)) {
        return "mini";
    }
    if (matches(studioTarget)) {
        return "studio";
    }
    return std::nullopt;
}

QuilSuiteTelemetryBus::SparseDisks QuilSuiteTelemetryBus::detectMountedQuilRAMSparseDisks() const {
    std::vector<std::filesystem::path> poolFolders{QuilPaths::cacheHome() / "QuilRAM" / "Pools"};
    // The sibling's configuration goes through the guarded reader and is parsed without
    // exceptions, so a missing or malformed file leaves only the default pool folder.
    if (const auto config = readRecord(QuilPaths::dataHome() / "QuilRAM" / "config.json")) {
        const auto json = nlohmann::json::parse(*config, nullptr, false);
        if (json.is_object()) {
            if (auto it = json.find("customPoolDirectory"); it != json.end() && it->is_string()) {
                // A custom folder that is empty after trimming whitespace is ignored.
                const std::string folder = UnicodeText::trimmingWhitespace(it->get<std::string>());
                if (!folder.empty()) {
                    poolFolders.emplace_back(folder);
                }
            }
        }
    }
    const auto roots = environment_.mountRoots ? *environment_.mountRoots : defaultMountRoots();

    SparseDisks disks;
    std::set<std::string> seen;
    for (const auto& folder : poolFolders) {
        std::error_code error;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const auto entry = it->path();
            const auto fileName = entry.filename().string();
            // Only non-hidden entries ending in .sparsebundle, in any case, count as pools.
            if (fileName.empty() || fileName.front() == '.' || lowerExtension(entry) != ".sparsebundle") {
                continue;
            }
            const std::string name = entry.stem().string();
            // The stem is the volume name; a name already seen in an earlier folder is skipped, so
            // a bundle present in both folders is counted once.
            if (!seen.insert(name).second) {
                continue;
            }
            std::optional<std::filesystem::path> mountPoint;
            // The first root holding an entry of that name wins; an exists error counts as absent.
            for (const auto& root : roots) {
                std::error_code missing;
                if (std::filesystem::exists(root / name, missing)) {
                    mountPoint = root / name;
                    break;
                }
            }
            struct statvfs volume {};
            // A bundle with no mount point, or whose mount statvfs cannot describe, is not
            // counted.
            if (!mountPoint || ::statvfs(mountPoint->c_str(), &volume) != 0) {
                continue;
            }
            // Sizes are block counts times fragment size in 64 bits; 1000 blocks of 4096 give 4
            // 096 000 bytes. A volume reporting zero blocks is skipped below.
            const auto total = static_cast<std::int64_t>(volume.f_blocks) * static_cast<std::int64_t>(volume.f_frsize);
            const auto available = static_cast<std::int64_t>(volume.f_bavail) * static_cast<std::int64_t>(volume.f_frsize);
            if (total <= 0) {
                continue;
            }
            disks.count += 1;
            disks.totalCapacityBytes = QuilSaturating::sum({disks.totalCapacityBytes, total});
            // Used space is clamped at zero when available exceeds total, and both sums go through
            // QuilSaturating::sum.
            disks.usedBytes = QuilSaturating::sum({disks.usedBytes, std::max<std::int64_t>(total - available, 0)});
            disks.names.push_back(name);
        }
    }
    return disks;
}

QuilVirtualMemorySummary QuilSuiteTelemetryBus::readVirtualMemorySummary(Date now) const {
    // The kernel is read first because both paths use it: the sibling path falls back to it field
    // by field.
    const QuilKernelMemory kernel = environment_.kernel->read();
    QuilVirtualMemorySummary summary;
    if (const auto ram = read<QuilRAMLiveStatus>("quilram-live.json", now, summaryMaxAge)) {
        // Sibling figures below 1 are taken as unknown and replaced by the kernel's; swap takes
        // the larger of the two, so a sibling total of 2 GiB beside a kernel total of 4 GiB gives
        // 4 GiB.
        summary.physicalTotalBytes = ram->physicalTotalBytes >= 1 ? ram->physicalTotalBytes : kernel.physicalTotal;
        summary.physicalUsedBytes = ram->physicalUsedBytes >= 1 ? ram->physicalUsedBytes : kernel.physicalUsed;
        summary.compressedBytes = ram->compressedBytes >= 1 ? ram->compressedBytes : kernel.compressed;
        summary.swapTotalBytes = std::max(ram->swapTotalBytes, kernel.swapTotal);
        summary.swapUsedBytes = std::max(ram->swapUsedBytes, kernel.swapUsed);
        summary.swapFileCount = ram->swapFileCount;
        summary.swapEncrypted = ram->swapEncrypted;
        summary.pressureLevel = ram->pressureLevel;
        // A fresh status with a live writer marks the sibling as running; the pool, disk and
        // frozen-app figures come only from it.
        summary.isQuilRAMRunning = true;
        summary.activeDiskPoolCount = ram->activeDiskPoolCount;
        summary.diskPoolVirtualBytes = ram->diskPoolVirtualBytes;
        summary.diskPoolActualDiskBytes = ram->diskPoolActualDiskBytes;
        summary.diskPoolNames = ram->diskPoolNames;
        summary.mountedSparseDiskCount = ram->mountedSparseDiskCount;
        summary.sparseDiskVirtualBytes = ram->sparseDiskVirtualBytes;
        summary.sparseDiskActualBytes = ram->sparseDiskActualBytes;
        summary.sparseDiskNames = ram->sparseDiskNames;
        summary.mountedRAMDiskCount = ram->mountedRAMDiskCount;
        summary.ramDiskTotalBytes = ram->ramDiskTotalBytes;
        summary.ramDiskNames = ram->ramDiskNames;
        summary.frozenAppCount = ram->frozenAppCount;
        summary.frozenPIDs = ram->frozenPIDs;
        summary.reclaimedFromFrozenBytes = ram->reclaimedFromFrozenBytes;
        return summary;
    }
    // Without a fresh sibling status, isQuilRAMRunning keeps its default and the sparse-disk
    // figures come from the mount scan; disk pools, RAM disks and frozen apps keep the summary's
    // defaults.
    const SparseDisks disks = detectMountedQuilRAMSparseDisks();
    summary.physicalTotalBytes = kernel.physicalTotal;
    summary.physicalUsedBytes = kernel.physicalUsed;
    summary.compressedBytes = kernel.compressed;
    summary.swapTotalBytes = kernel.swapTotal;
    summary.swapUsedBytes = kernel.swapUsed;
    summary.swapEncrypted = kernel.swapEncrypted;
    summary.pressureLevel = kernel.pressureLevel;
    summary.mountedSparseDiskCount = disks.count;
    summary.sparseDiskVirtualBytes = disks.totalCapacityBytes;
    summary.sparseDiskActualBytes = disks.usedBytes;
    summary.sparseDiskNames = disks.names;
    return summary;
}

} // namespace quilkit
