#pragma once

#include "QuilKit/Utilities/SerialQueue.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quilconvert {

// Watches one folder and reports the media files that newly appear in it, so the desktop
// application can queue and convert them. Changes of the folder's entries (inotify) start a
// debounced rescan; the rescan reports, in one call, the names it has not seen before:
//
// - files already there when watching starts are never reported;
// - hidden names, names ending in ".tmp", ".part" or ".crdownload" (any letter case), names whose
//   stem ends in "-converted", anything that is not a regular file (folders, links) and names
//   MediaKind::detect does not recognise are skipped;
// - a file that is still open for writing after data was written into it (a copy or recording
//   in progress) is held back and looked at again once it is closed, under the name it has then
//   when it is renamed in the meantime;
// - a file that is empty when it appears stays pending and is reported once it has content and
//   no writer holds it open (copy tools often create the file first and fill it later);
// - names given to markIgnoredOutput (the host's own outputs) are never reported;
// - a scan that cannot list the folder (moved away for a moment, unreadable) reports nothing and
//   forgets nothing: the files known before are still known to the next scan that can. The
//   watch then looks again by itself, at growing intervals of up to two seconds (or the debounce
//   when longer), until a scan succeeds or the watch ends: a folder made readable again raises
//   no event, and what arrived meanwhile is reported without waiting for a later change.
//
// Threads: every public member may be called from any thread. The kernel's events are read on a
// thread of the service's own; the debounced scans and the callback run on its serial queue
// (queueLabel), one at a time. The service's lock is never held while the folder is listed, a
// size is read or the callback runs. Destroy the service from any thread but its own callback.
class WatchFolderService {
public:
    // Receives a non-empty list of new files (the watched folder plus each name), in ascending
    // order of name, on the service's queue.
    using NewFilesCallback = std::function<void(const std::vector<std::filesystem::path>& files)>;

    static constexpr std::string_view queueLabel = "com.lumigrove.quilconvert.watchfolder";
    // The shortest delay between the last event of a burst and the rescan, in seconds.
    static constexpr double minimumDebounceInterval = 0.05;

    // `debounceInterval` in seconds; values below minimumDebounceInterval (and NaN) give the minimum.
    explicit WatchFolderService(double debounceInterval);
    // Stops watching and waits for a scan in progress to end.
    ~WatchFolderService();
    WatchFolderService(const WatchFolderService&) = delete;
    WatchFolderService& operator=(const WatchFolderService&) = delete;

    // Ends the current watch, then watches `directory` (made absolute, "." and ".." resolved):
    // the media files in it now are known from the start, and new ones go to `onNewMediaFiles`.
    // Throws ConversionError::outputWriteFailed with "Watch folder does not exist: <path>" when
    // nothing or no folder is there, or "Cannot open watch folder descriptor: <path>" when the
    // folder cannot be watched; the service is then stopped.
    void startWatching(const std::filesystem::path& directory, NewFilesCallback onNewMediaFiles);

    // Ends the current watch and forgets its names; harmless when nothing is watched. A scan
    // already under way may still report once.
    void stopWatching();

    // Marks `file` (written by the host, or about to be) so the current watch never reports its
    // name. Starting a watch forgets every mark.
    void markIgnoredOutput(const std::filesystem::path& file);

    bool isWatching() const;
    // The watched folder, in its standardised form.
    std::optional<std::filesystem::path> currentDirectory() const;
    double debounceInterval() const { return debounceInterval_; }

private:
    struct Event {
        std::uint32_t mask;
        std::string name;
        // Pairs the two halves of a rename; 0 for other events.
        std::uint32_t cookie = 0;
    };
    class Source;

    void handleEvents(std::uint64_t generation, const std::vector<Event>& events);
    void scheduleDebouncedScan(std::uint64_t generation);
    // Replaces the pending scan with one that runs after `delay`.
    void scheduleScan(std::uint64_t generation, quilkit::SerialQueue::Clock::duration delay);
    void performScan(std::uint64_t generation);
    // The media names in `directory`; nullopt when it cannot be listed whole.
    static std::optional<std::set<std::string>> scanMediaFileNames(const std::filesystem::path& directory);

    const double debounceInterval_;

    mutable std::mutex lock_;
    std::shared_ptr<Source> source_;
    std::optional<std::filesystem::path> watchedDirectory_;
    std::set<std::string> knownFileNames_;
    std::set<std::string> ignoredOutputNames_;
    // Names written into and not yet closed by their writer; the scans leave them for later.
    std::set<std::string> namesBeingWritten_;
    // A file being written that was renamed away, by the rename's cookie, until its new name
    // arrives (the two halves of a rename may come in different reads).
    std::optional<std::uint32_t> renamedWhileWritten_;
    std::shared_ptr<quilkit::SerialQueue::WorkItem> pendingScanWorkItem_;
    // Scans in a row that could not list the folder; while above 0 a retry is pending.
    std::uint32_t failedScansInARow_ = 0;
    NewFilesCallback onNewFiles_;
    // Counts watches, so that events and scans of an ended watch never touch the next one.
    std::uint64_t generation_ = 0;

    quilkit::SerialQueue queue_;
};

} // namespace quilconvert
