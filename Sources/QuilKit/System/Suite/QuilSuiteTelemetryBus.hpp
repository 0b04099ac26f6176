#pragma once

#include "QuilKit/System/Platform/QuilDistributedNotificationCenter.hpp"
#include "QuilKit/System/Platform/QuilMainExecutor.hpp"
#include "QuilKit/System/Suite/QuilFocusLiveStatus.hpp"
#include "QuilKit/System/Suite/QuilKernelMemoryProvider.hpp"
#include "QuilKit/System/Suite/QuilKillLiveStatus.hpp"
#include "QuilKit/System/Suite/QuilLiveActivityTile.hpp"
#include "QuilKit/System/Suite/QuilMixerLiveStatus.hpp"
#include "QuilKit/System/Suite/QuilMusicLiveStatus.hpp"
#include "QuilKit/System/Suite/QuilPulseLiveStatus.hpp"
#include "QuilKit/System/Suite/QuilRAMLiveStatus.hpp"
#include "QuilKit/System/Suite/QuilSuiteApp.hpp"
#include "QuilKit/System/Suite/QuilSuiteLiveness.hpp"
#include "QuilKit/System/Suite/QuilTaskLiveStatus.hpp"
#include "QuilKit/System/Suite/QuilVirtualMemorySummary.hpp"
#include "QuilKit/Utilities/QuilRect.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quilkit {

// The suite's shared blackboard: each sibling publishes its live status as one JSON file in the
// SuiteTelemetry folder (shared with every suite application; default
// QuilPaths::applicationSupport()/SuiteTelemetry), readers accept a file only while it is fresh
// and its writer's process exists, and live tiles lie in its LiveTiles folder. Folders are made
// 0700 and files 0600, replaced atomically. Reading takes nothing from a folder another user owns
// (one of this user's that others may write to is made 0700 first) and reads only regular files
// of this user of at most 64 KiB (see QuilSuiteSharedFiles). Notifications on QuilDistributedNotificationCenter:
// "com.lumigrove.suite.telemetryUpdated" (no object) and "com.lumigrove.suite.focusDockHover"
// (object "mini", "studio" or "none").
//
// Nothing here throws or reports a failure: writes that fail are dropped, reads give nothing.
// The bus's own state never changes after construction; any thread. Handlers run on the main
// executor (the environment's, else QuilMainExecutor::shared()).
class QuilSuiteTelemetryBus {
public:
    using Date = std::chrono::system_clock::time_point;
    using Observation = QuilDistributedNotificationCenter::Observation;

    static constexpr const char* telemetryUpdatedNotification = "com.lumigrove.suite.telemetryUpdated";
    static constexpr const char* focusDockHoverNotification = "com.lumigrove.suite.focusDockHover";

    // What the bus asks of the machine; each empty member takes the real one.
    struct Environment {
        std::shared_ptr<QuilKernelMemoryProvider> kernel;
        // Where a memory-sibling pool is mounted under its name; default /run/media/<user> and
        // /media/<user> (the places udisks2 mounts removable and image volumes).
        std::optional<std::vector<std::filesystem::path>> mountRoots;
        QuilProcessProbe probe;
        std::shared_ptr<QuilExecutor> mainExecutor;
    };

    explicit QuilSuiteTelemetryBus(std::optional<std::filesystem::path> baseDirectory = std::nullopt,
                                   Environment environment = {});

    static QuilSuiteTelemetryBus& shared();

    const std::filesystem::path& baseDirectory() const { return baseDirectory_; }

    // Writes the record (a record holding a non-finite number is not written) and, where the
    // operation takes notifyPeers and it is true, posts telemetryUpdated, even when the write failed.
    void publishRAMStatus(const QuilRAMLiveStatus& status, bool notifyPeers) const;
    void publishPulseStatus(const QuilPulseLiveStatus& status) const;
    void publishKillStatus(const QuilKillLiveStatus& status) const;
    void publishMixerStatus(const QuilMixerLiveStatus& status, bool notifyPeers) const;
    void publishMusicStatus(const QuilMusicLiveStatus& status, bool notifyPeers) const;
    void publishFocusStatus(const QuilFocusLiveStatus& status, bool notifyPeers) const;
    void publishTaskStatus(const QuilTaskLiveStatus& status, bool notifyPeers) const;
    // A tile that cannot be encoded is neither written nor announced.
    void publishLiveTile(const QuilLiveActivityTile& tile, bool notifyPeers) const;

    // The record when its file decodes and it is fresh (see QuilSuiteLiveness::isFresh).
    std::optional<QuilRAMLiveStatus> readRAMStatus(Date now, double maxAgeSeconds) const;
    std::optional<QuilPulseLiveStatus> readPulseStatus(Date now, double maxAgeSeconds) const;
    std::optional<QuilKillLiveStatus> readKillStatus(Date now, double maxAgeSeconds) const;
    std::optional<QuilMixerLiveStatus> readMixerStatus(Date now, double maxAgeSeconds) const;
    std::optional<QuilMusicLiveStatus> readMusicStatus(Date now, double maxAgeSeconds) const;
    std::optional<QuilFocusLiveStatus> readFocusStatus(Date now, double maxAgeSeconds) const;
    std::optional<QuilTaskLiveStatus> readTaskStatus(Date now, double maxAgeSeconds) const;
    // The fresh tiles: higher priority first, then newer first, then listing order.
    std::vector<QuilLiveActivityTile> readLiveTiles(Date now, double maxAgeSeconds) const;

    // The kernel's figures merged with the memory sibling's status when that is at most 18 s old
    // and its writer alive; otherwise the kernel's figures and a scan for mounted pools.
    QuilVirtualMemorySummary readVirtualMemorySummary(Date now) const;

    // Deletes the application's status file (only the seven siblings that have one) or tile.
    void clearStatus(QuilSuiteApp app) const;
    void clearLiveTile(QuilSuiteApp app) const;

    Observation observeTelemetryUpdates(std::function<void()> handler) const;
    // Posts `target`, or "none" without one.
    void postFocusDockHoverTarget(const std::optional<std::string>& target) const;
    // The handler receives "mini", "studio" or nothing (for "none" and anything else).
    Observation observeFocusDockHover(std::function<void(std::optional<std::string>)> handler) const;

    static bool isPIDAlive(std::int32_t pid) { return QuilSuiteLiveness::isPIDAlive(pid); }

    // The target a dragged window is dropped on: the mini target first, then the studio target.
    // A target matches when both frames are larger than 1 x 1 and the dragged frame's centre lies
    // in it, or at least 22 % of the dragged frame's area overlaps it. Screen rectangles.
    static std::optional<std::string> detectDockDropTarget(const QuilRect& draggedFrame,
                                                           const std::optional<QuilRect>& miniTarget,
                                                           const std::optional<QuilRect>& studioTarget);

private:
    struct SparseDisks {
        std::int64_t count = 0;
        std::int64_t totalCapacityBytes = 0;
        std::int64_t usedBytes = 0;
        std::vector<std::string> names;
    };
    SparseDisks detectMountedQuilRAMSparseDisks() const;

    template <typename Record>
    void publish(const char* fileName, const Record& record, bool notifyPeers) const;
    template <typename Record>
    std::optional<Record> read(const char* fileName, Date now, double maxAgeSeconds) const;
    std::shared_ptr<QuilExecutor> executor() const;
    void notify() const;

    std::filesystem::path baseDirectory_;
    Environment environment_;
};

} // namespace quilkit
