#include "QuilConvertCore/Queue/WatchFolderService.hpp"

#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Models/MediaKind.hpp"
#include "QuilConvertCore/Models/ModelSupport.hpp"
#include "QuilConvertCore/Utilities/OutputPathResolver.hpp"
#include "QuilKit/Utilities/QuilPaths.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace quilconvert {
namespace {

namespace fs = std::filesystem;

// Entries added, removed or renamed, the folder itself moved or deleted, and data written into
// or closed after writing in a file: a file still being filled keeps restarting the debounce.
constexpr std::uint32_t watchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                        IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF;


// The debounce in the queue's clock. Any delay is accepted, infinity included; one too long for
// the clock waits as long as the clock can (converting it directly would overflow and come out
// negative, so the scan would run at once).
quilkit::SerialQueue::Clock::duration debounceDelay(double seconds) {
    using Delay = quilkit::SerialQueue::Clock::duration;
    const std::chrono::duration<double> requested(seconds);
    if (requested >= std::chrono::duration<double>(Delay::max())) {
        return Delay::max();
    }
    return std::chrono::duration_cast<Delay>(requested);
}

// How long to wait before looking again after `failedScans` scans in a row could not list the
// folder. Making a folder readable again (chmod) raises no event of its entries, so only looking
// again finds what arrived meanwhile: first after one debounce, then twice as long each time, up
// to a couple of seconds (a folder that stays unreadable costs one failed listing per period).
quilkit::SerialQueue::Clock::duration retryDelay(double debounceSeconds, std::uint32_t failedScans) {
    constexpr double longestRetrySeconds = 2.0;
    const double ceiling = std::max(debounceSeconds, longestRetrySeconds);
    const double grown = debounceSeconds * std::exp2(static_cast<double>(std::min<std::uint32_t>(failedScans, 32) - 1));
    return debounceDelay(std::min(grown, ceiling));
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A descriptor closed when its owner dies.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

} // namespace

// The kernel's events for one folder. A reader thread of its own waits for them and hands each
// batch to the receiver; drain() lets a scan take, on its own thread, whatever the kernel has
// queued so far. Both read under one mutex and call the receiver before letting go of it, so
// when drain() returns, every event raised before the call has been received.
// cancel() stops and joins the reader; the descriptors close when the source dies.
class WatchFolderService::Source {
public:
    using Receiver = std::function<void(const std::vector<Event>&)>;

    // Throws std::system_error when the folder cannot be watched.
    explicit Source(const fs::path& directory)
        : inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        if (inotify_.get() < 0 || wake_.get() < 0) {
            throw std::system_error(errno, std::generic_category(), "inotify");
        }
        if (::inotify_add_watch(inotify_.get(), directory.c_str(), watchedEvents | IN_ONLYDIR) < 0) {
            throw std::system_error(errno, std::generic_category(), "inotify_add_watch");
        }
    }

    ~Source() { cancel(); }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // Starts the reader thread.
    void resume(Receiver receiver) {
        receiver_ = std::move(receiver);
        reader_ = std::thread([this] { readLoop(); });
    }

    void cancel() {
        if (reader_.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
            reader_.join();
        }
    }

    // Reads and receives the events queued now, without waiting for more.
    void drain() {
        std::lock_guard lock(readMutex_);
        std::vector<Event> events;
        while (true) {
            const ssize_t got = ::read(inotify_.get(), buffer_.data(), buffer_.size());
            if (got <= 0) {
                break;
            }
            for (ssize_t offset = 0; offset < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer_.data() + offset);
                events.push_back(Event{event->mask, event->len > 0 ? std::string(event->name) : std::string(), event->cookie});
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        if (!events.empty() && receiver_) {
            receiver_(events);
        }
    }

private:
    void readLoop() {
        while (true) {
            std::array<pollfd, 2> fds{pollfd{inotify_.get(), POLLIN, 0}, pollfd{wake_.get(), POLLIN, 0}};
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                return;
            }
            if ((fds[0].revents & POLLIN) != 0) {
                drain();
            }
        }
    }

    FileDescriptor inotify_;
    FileDescriptor wake_;
    std::mutex readMutex_;
    alignas(inotify_event) std::array<char, 16 * 1024> buffer_{};
    Receiver receiver_;
    std::thread reader_;
};

WatchFolderService::WatchFolderService(double debounceInterval)
    : debounceInterval_(std::isnan(debounceInterval) || debounceInterval < minimumDebounceInterval
                            ? minimumDebounceInterval
                            : debounceInterval),
      queue_(std::string(queueLabel)) {}

WatchFolderService::~WatchFolderService() {
    stopWatching();
    // Waits for a scan under way; nothing queued after it runs.
    queue_.shutdown();
}

void WatchFolderService::startWatching(const fs::path& directory, NewFilesCallback onNewMediaFiles) {
    stopWatching();

    const fs::path folder = quilkit::QuilPaths::standardized(directory);
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        throw ConversionError::outputWriteFailed("Watch folder does not exist: " + folder.string());
    }
    std::shared_ptr<Source> source;
    try {
        source = std::make_shared<Source>(folder);
    } catch (const std::system_error&) {
        throw ConversionError::outputWriteFailed("Cannot open watch folder descriptor: " + folder.string());
    }
    // Watching began before this scan, so nothing added in between goes unnoticed. Without this
    // first listing the files already there would look new to the first scan that succeeds.
    std::optional<std::set<std::string>> present = scanMediaFileNames(folder);
    if (!present) {
        throw ConversionError::outputWriteFailed("Cannot open watch folder descriptor: " + folder.string());
    }

    std::uint64_t generation = 0;
    std::shared_ptr<Source> replaced;
    {
        std::lock_guard lock(lock_);
        generation = ++generation_;
        watchedDirectory_ = folder;
        knownFileNames_ = std::move(*present);
        ignoredOutputNames_.clear();
        namesBeingWritten_.clear();
        renamedWhileWritten_.reset();
        failedScansInARow_ = 0;
        onNewFiles_ = std::move(onNewMediaFiles);
        // A watch started by another thread in the meantime ends here.
        replaced = std::exchange(source_, std::move(source));
        if (pendingScanWorkItem_) {
            pendingScanWorkItem_->cancel();
            pendingScanWorkItem_.reset();
        }
        source_->resume([this, generation](const std::vector<Event>& events) { handleEvents(generation, events); });
    }
    if (replaced) {
        replaced->cancel();
    }
}

void WatchFolderService::stopWatching() {
    std::shared_ptr<Source> source;
    {
        std::lock_guard lock(lock_);
        ++generation_;
        if (pendingScanWorkItem_) {
            pendingScanWorkItem_->cancel();
            pendingScanWorkItem_.reset();
        }
        watchedDirectory_.reset();
        onNewFiles_ = nullptr;
        knownFileNames_.clear();
        ignoredOutputNames_.clear();
        namesBeingWritten_.clear();
        renamedWhileWritten_.reset();
        failedScansInARow_ = 0;
        source = std::move(source_);
    }
    // Joins the reader thread outside the lock; the descriptors close with the last reference
    // (a scan under way may hold one).
    if (source) {
        source->cancel();
    }
}

void WatchFolderService::markIgnoredOutput(const fs::path& file) {
    const std::string name = detail::lastPathComponent(file);
    std::lock_guard lock(lock_);
    ignoredOutputNames_.insert(name);
    knownFileNames_.insert(name);
}

bool WatchFolderService::isWatching() const {
    std::lock_guard lock(lock_);
    return source_ != nullptr;
}

std::optional<fs::path> WatchFolderService::currentDirectory() const {
    std::lock_guard lock(lock_);
    return watchedDirectory_;
}

void WatchFolderService::handleEvents(std::uint64_t generation, const std::vector<Event>& events) {
    // Runs on the reader thread, or on the queue when a scan drains the source. The bookkeeping
    // happens here at once, so a scan that drains the source sees every write made before it.
    {
        std::lock_guard lock(lock_);
        if (generation != generation_) {
            return;
        }
        for (const Event& event : events) {
            if ((event.mask & IN_Q_OVERFLOW) != 0) {
                // Events were lost, so who still writes is unknown: let the next scan decide.
                namesBeingWritten_.clear();
                renamedWhileWritten_.reset();
            }
            if (event.name.empty()) {
                continue;
            }
            if ((event.mask & IN_MODIFY) != 0) {
                namesBeingWritten_.insert(event.name);
            }
            if ((event.mask & IN_MOVED_FROM) != 0 && namesBeingWritten_.contains(event.name)) {
                // Its writer still holds it open and goes on writing under the new name.
                renamedWhileWritten_ = event.cookie;
            }
            if ((event.mask & IN_MOVED_TO) != 0 && renamedWhileWritten_ == event.cookie) {
                namesBeingWritten_.insert(event.name);
                renamedWhileWritten_.reset();
            }
            if ((event.mask & (IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM)) != 0) {
                namesBeingWritten_.erase(event.name);
            }
        }
    }
    if (queue_.isCurrent()) {
        scheduleDebouncedScan(generation);
    } else {
        queue_.async([this, generation] { scheduleDebouncedScan(generation); });
    }
}

void WatchFolderService::scheduleDebouncedScan(std::uint64_t generation) {
    scheduleScan(generation, debounceDelay(debounceInterval_));
}

void WatchFolderService::scheduleScan(std::uint64_t generation, quilkit::SerialQueue::Clock::duration delay) {
    auto item = std::make_shared<quilkit::SerialQueue::WorkItem>([this, generation] { performScan(generation); });
    {
        std::lock_guard lock(lock_);
        if (generation != generation_) {
            return;
        }
        if (pendingScanWorkItem_) {
            pendingScanWorkItem_->cancel();
        }
        pendingScanWorkItem_ = item;
    }
    queue_.asyncAfter(delay, std::move(item));
}

void WatchFolderService::performScan(std::uint64_t generation) {
    fs::path folder;
    NewFilesCallback callback;
    std::shared_ptr<Source> source;
    {
        std::lock_guard lock(lock_);
        if (generation != generation_ || !watchedDirectory_ || !onNewFiles_) {
            return;
        }
        folder = *watchedDirectory_;
        callback = onNewFiles_;
        source = source_;
    }

    const std::optional<std::set<std::string>> listed = scanMediaFileNames(folder);
    if (!listed) {
        // The folder could not be listed (gone for a moment, unreadable, a read error): what it
        // holds is unknown, not empty. Forgetting the known names here would make the next good
        // scan report every file again. Nothing may announce that it can be listed again, so
        // the watch looks again by itself until a scan succeeds or the watch ends.
        quilkit::SerialQueue::Clock::duration delay{};
        {
            std::lock_guard lock(lock_);
            if (generation != generation_) {
                return;
            }
            delay = retryDelay(debounceInterval_, ++failedScansInARow_);
        }
        scheduleScan(generation, delay);
        return;
    }
    const std::set<std::string>& current = *listed;
    // Writes made before the listing may still wait in the kernel's queue: take them in now,
    // so a file filled a moment ago counts as being written and not as complete.
    if (source) {
        source->drain();
    }

    std::vector<std::string> candidates;
    {
        std::lock_guard lock(lock_);
        if (generation != generation_) {
            // The watch ended while the folder was listed: its names are gone, report nothing.
            return;
        }
        failedScansInARow_ = 0;
        std::erase_if(knownFileNames_, [&](const std::string& name) { return !current.contains(name); });
        knownFileNames_.insert(ignoredOutputNames_.begin(), ignoredOutputNames_.end());
        for (const std::string& name : current) {
            // A file still being written is neither known nor new yet: once its writer closes
            // it, the scan that follows reports it complete.
            if (!knownFileNames_.contains(name) && !namesBeingWritten_.contains(name)) {
                candidates.push_back(name); // `current` is ordered, so these are sorted
            }
        }
    }

    // Many copy tools create the file first and fill it later: an empty file stays unknown, so
    // the scan after its writer closes it reports it. Only the scans on this queue add names.
    std::vector<fs::path> files;
    std::vector<std::string> reported;
    for (const std::string& name : candidates) {
        fs::path file = folder / name;
        if (OutputPathResolver::fileSize(file) >= 1) {
            files.push_back(std::move(file));
            reported.push_back(name);
        }
    }
    {
        std::lock_guard lock(lock_);
        if (generation != generation_) {
            return;
        }
        std::erase_if(files, [&](const fs::path& file) { return ignoredOutputNames_.contains(file.filename().string()); });
        knownFileNames_.insert(reported.begin(), reported.end());
    }
    if (!files.empty()) {
        callback(files);
    }
}

std::optional<std::set<std::string>> WatchFolderService::scanMediaFileNames(const fs::path& directory) {
    std::set<std::string> names;
    std::error_code error;
    fs::directory_iterator entries(directory, error);
    if (error) {
        return std::nullopt;
    }
    for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
        if (error) {
            return std::nullopt;
        }
        const fs::directory_entry& entry = *entries;
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.front() == '.') {
            continue; // hidden, our writers' temporary files among them
        }
        const std::string lowered = detail::lowercased(name);
        if (endsWith(lowered, ".tmp") || endsWith(lowered, ".part") || endsWith(lowered, ".crdownload")) {
            continue; // a download or copy in progress
        }
        const std::string extension = detail::pathExtension(name);
        const std::string stem = extension.empty() ? name : name.substr(0, name.size() - extension.size() - 1);
        if (endsWith(detail::lowercased(stem), "-converted")) {
            continue; // our own default output name
        }
        std::error_code statusError;
        const fs::file_status status = entry.symlink_status(statusError);
        if (statusError || !fs::is_regular_file(status)) {
            continue; // folders, links and anything that cannot be examined
        }
        if (!MediaKind::detect(name)) {
            continue;
        }
        names.insert(name);
    }
    if (error) {
        return std::nullopt;
    }
    return names;
}

} // namespace quilconvert
