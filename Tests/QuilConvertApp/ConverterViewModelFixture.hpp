#pragma once

// Stand-ins for the view model's collaborators, each calling back from threads of its own the
// way the conversion core and the folder watcher do, and a fixture that wires them.

#include "QuilConvertApp/ViewModels/ConverterViewModel.hpp"
#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"
#include "QuilKit/System/Process/QuilThreadPriority.hpp"
#include "QuilKit/Utilities/QuilDefaults.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sched.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quiltest {

namespace fs = std::filesystem;
using quilconvert::BatchConversionSummary;
using quilconvert::ConversionEvent;
using quilconvert::ConversionResult;
using quilconvert::ConverterViewModel;
using quilconvert::JobStatus;
using quilconvert::MediaJob;

// Generous bound for a wait on work that normally takes milliseconds (loaded CI machines).
constexpr int waitMs = 10'000;

// Runs a batch like the coordinator with a window of one: jobs in order, each on a thread of its
// own, no further job once stopped. What a job does is chosen by its file name's stem:
//   fail-*   fails with "Broken file"
//   unreadable-*  fails with the reason its inspection gave (the fake inspection refuses it)
//   film-*   is inspected as a video whatever its name says
//   hold-*   waits for release(); a stop ends it cancelled
//   stubborn-*  waits for release() even when stopped, then completes (an engine slow to notice)
//   slow-*   waits for release() even when stopped; stopped, it then reports one more tick
//             and ends cancelled (a picture whose encode cannot be broken off, then dropped)
//   diskfull-*  like hold-*, but a stop finds it failing for a reason of its own: it ends
//             failed with "No space left on device" (a job can fail just after the click)
//   anything else completes at once
// A job's own stop (jobStops) ends it as the batch's stop does; given before its turn, the job
// reports only Cancelled. A completed job reports originalBytes and outputBytes as set.
class FakeBatchRunner {
public:
    std::int64_t originalBytes = 1'500'000;
    std::int64_t outputBytes = 750'000;

    BatchConversionSummary run(const std::vector<MediaJob>& jobs,
                               const quilconvert::ConverterViewModelCollaborators::EventCallback& onEvent,
                               std::stop_token stop, const quilconvert::ConverterViewModelCollaborators::JobStops& jobStops = {}) {
        BatchConversionSummary summary;
        {
            std::lock_guard lock(mutex_);
            ++batches_;
            batchThreadNice_ = quilkit::QuilThreadPriority::currentThreadNice();
            batchThreadPolicy_ = sched_getscheduler(0);
        }
        for (const MediaJob& job : jobs) {
            if (stop.stop_requested()) {
                break;
            }
            std::stop_source jobStop;
            const auto forward = [&jobStop] { jobStop.request_stop(); };
            const std::stop_callback withBatch(stop, forward);
            const auto own = jobStops.find(job.id());
            const std::stop_callback alone(own != jobStops.end() ? own->second : std::stop_token(), forward);
            if (jobStop.stop_requested()) {
                summary.cancelledIDs.push_back(job.id());
                onEvent({ConversionEvent::Cancelled{job.id()}});
                continue;
            }
            std::thread worker([&] { runJob(job, onEvent, jobStop.get_token(), summary); });
            worker.join();
        }
        return summary;
    }

    // Lets every held job go, or only the one with this file name.
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }
    void release(const std::string& name) {
        {
            std::lock_guard lock(mutex_);
            releasedNames_.insert(name);
        }
        changed_.notify_all();
    }
    void rearm() {
        std::lock_guard lock(mutex_);
        released_ = false;
        releasedNames_.clear();
    }
    // File names of the jobs that started, in order, over every batch.
    std::vector<std::string> started() const {
        std::lock_guard lock(mutex_);
        return started_;
    }
    int batches() const {
        std::lock_guard lock(mutex_);
        return batches_;
    }
    bool isHolding() const { return holding_.load() > 0; }
    // The nice value and scheduling policy of the thread the last batch ran on.
    int batchThreadNice() const {
        std::lock_guard lock(mutex_);
        return batchThreadNice_;
    }
    int batchThreadPolicy() const {
        std::lock_guard lock(mutex_);
        return batchThreadPolicy_;
    }

private:
    void runJob(const MediaJob& job, const quilconvert::ConverterViewModelCollaborators::EventCallback& onEvent,
                const std::stop_token& stop, BatchConversionSummary& summary) {
        const std::string name = job.sourceURL().filename().string();
        {
            std::lock_guard lock(mutex_);
            started_.push_back(name);
        }
        onEvent({ConversionEvent::Started{job.id()}});
        onEvent({ConversionEvent::Progress{job.id(), 0.5}});
        if (name.starts_with("fail-")) {
            summary.failures[job.id()] = "Broken file";
            onEvent({ConversionEvent::Failed{job.id(), "Broken file"}});
            return;
        }
        if (name.starts_with("unreadable-")) {
            // The core fails such a file for the reason its inspection gave.
            const std::string reason = quilconvert::localizedDescription(
                std::make_exception_ptr(quilconvert::ConversionError::unsupportedInput(name)));
            summary.failures[job.id()] = reason;
            onEvent({ConversionEvent::Failed{job.id(), reason}});
            return;
        }
        if (name.starts_with("hold-") || name.starts_with("stubborn-") || name.starts_with("diskfull-") ||
            name.starts_with("slow-")) {
            const bool stubborn = name.starts_with("stubborn-") || name.starts_with("slow-");
            ++holding_;
            std::unique_lock lock(mutex_);
            const auto isReleased = [&] { return released_ || releasedNames_.contains(name); };
            const bool released =
                stubborn ? (changed_.wait(lock, isReleased), true) : changed_.wait(lock, stop, isReleased);
            --holding_;
            if (name.starts_with("slow-") && stop.stop_requested()) {
                lock.unlock();
                onEvent({ConversionEvent::Progress{job.id(), 0.85}});
                summary.cancelledIDs.push_back(job.id());
                onEvent({ConversionEvent::Cancelled{job.id()}});
                return;
            }
            if (!released && name.starts_with("diskfull-")) {
                lock.unlock();
                summary.failures[job.id()] = "No space left on device";
                onEvent({ConversionEvent::Failed{job.id(), "No space left on device"}});
                return;
            }
            if (!released) {
                lock.unlock();
                summary.cancelledIDs.push_back(job.id());
                onEvent({ConversionEvent::Cancelled{job.id()}});
                return;
            }
        }
        const ConversionResult result{
            .jobID = job.id(),
            .sourceURL = job.sourceURL(),
            .outputURL = job.sourceURL().parent_path() / ("out-" + job.sourceURL().stem().string() + ".jpg"),
            .targetFormat = job.options.targetFormat,
            .originalBytes = originalBytes,
            .outputBytes = outputBytes,
            .durationElapsedSeconds = 0.1,
            .engineName = "libvips",
            .metadataStripped = true,
        };
        summary.results.push_back(result);
        onEvent({ConversionEvent::Completed{result}});
    }

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    bool released_ = false;
    std::set<std::string> releasedNames_;
    std::atomic<int> holding_{0};
    int batches_ = 0;
    int batchThreadNice_ = 0;
    int batchThreadPolicy_ = -1;
    std::vector<std::string> started_;
};

// A folder watcher whose reports the test sends, from a thread of its own.
class FakeWatchService {
public:
    void start(const fs::path& folder, quilconvert::WatchFolderService::NewFilesCallback callback) {
        std::lock_guard lock(mutex_);
        ++starts_;
        if (!fs::is_directory(folder)) {
            callback_ = nullptr;
            throw quilconvert::ConversionError::outputWriteFailed("Watch folder does not exist: " + folder.string());
        }
        // As the watcher refuses a folder it could not get a watch for (the system's limit).
        if (folder.filename().string().starts_with("unwatchable")) {
            callback_ = nullptr;
            throw quilconvert::ConversionError::outputWriteFailed("Cannot open watch folder descriptor: " +
                                                                  folder.string());
        }
        folder_ = folder;
        callback_ = std::move(callback);
    }
    void stop() {
        std::lock_guard lock(mutex_);
        ++stops_;
        callback_ = nullptr;
    }
    void mark(const fs::path& output) {
        std::lock_guard lock(mutex_);
        marked_.push_back(output);
    }
    // Reports `files` from another thread, as the watcher's queue would.
    void report(const std::vector<fs::path>& files) {
        quilconvert::WatchFolderService::NewFilesCallback callback;
        {
            std::lock_guard lock(mutex_);
            callback = callback_;
        }
        ASSERT_TRUE(callback) << "nothing is watched";
        std::thread([callback, files] { callback(files); }).join();
    }
    int starts() const { std::lock_guard lock(mutex_); return starts_; }
    int stops() const { std::lock_guard lock(mutex_); return stops_; }
    std::vector<fs::path> marked() const { std::lock_guard lock(mutex_); return marked_; }

private:
    mutable std::mutex mutex_;
    fs::path folder_;
    quilconvert::WatchFolderService::NewFilesCallback callback_;
    int starts_ = 0;
    int stops_ = 0;
    std::vector<fs::path> marked_;
};

class ConverterViewModelTest : public ::testing::Test {
protected:
    // The language is a stored preference that a model reads when it is made; a test that
    // switched it must not hand its language to the next test's model, so each starts as a first
    // launch does.
    ConverterViewModelTest() : logger("QuilConvertTest", dir.path() / "logs", 1 << 20, 1) {
        quilkit::QuilDefaults::standard().remove(std::string(quilkit::QuilLanguage::defaultsKey));
    }

    quilconvert::ConverterViewModelCollaborators fakes(std::chrono::milliseconds toastDelay = std::chrono::milliseconds(3200)) {
        return {
            .convertBatch =
                [runner = runner](const std::vector<MediaJob>& jobs, int, const auto& onEvent, std::stop_token stop,
                                  const auto& jobStops) { return runner->run(jobs, onEvent, stop, jobStops); },
            .inspect =
                [](const fs::path& file, std::stop_token) {
                    if (file.filename().string().starts_with("unreadable-")) {
                        throw quilconvert::ConversionError::unsupportedInput(file.filename().string());
                    }
                    auto kind = quilconvert::MediaKind::detect(file);
                    // A film under a sound's name (Theora in .ogg): its streams tell.
                    if (file.filename().string().starts_with("film-")) {
                        kind = quilconvert::MediaKind::video;
                    }
                    return std::pair{kind.value_or(quilconvert::MediaKind::image),
                                     quilconvert::MediaMetadata{.fileSizeBytes = 1234, .durationSeconds = 120.0}};
                },
            .startWatching = [watch = watch](const fs::path& folder,
                                             quilconvert::WatchFolderService::NewFilesCallback callback) {
                watch->start(folder, std::move(callback));
            },
            .stopWatching = [watch = watch] { watch->stop(); },
            .markIgnoredOutput = [watch = watch](const fs::path& output) { watch->mark(output); },
            .ffmpegAvailable = [] { return true; },
            .chooseMedia = [this](const std::string& prompt) {
                prompts.push_back(prompt);
                return nextMedia;
            },
            .chooseFolder = [this](const std::string& prompt) {
                prompts.push_back(prompt);
                return nextFolder;
            },
            .reveal = [this](const fs::path& file) { revealed.push_back(file); },
            .saveBookmark = [this](const fs::path& folder) { bookmarks.push_back(folder); },
            .releaseIdleMemory = [this] { ++memoryReleases; },
            .logger = &logger,
            .toastDelay = toastDelay,
        };
    }

    std::unique_ptr<ConverterViewModel> makeModel(std::chrono::milliseconds toastDelay = std::chrono::milliseconds(3200)) {
        return std::make_unique<ConverterViewModel>(fakes(toastDelay));
    }

    // An empty file (the fakes never read it) at `name` inside the test folder.
    fs::path file(const std::string& name) {
        const fs::path path = dir.path() / name;
        writeFile(path, "x");
        return path;
    }

    static std::string toast(const ConverterViewModel& model) { return model.toastMessage().value_or("<none>"); }

    static bool waitUntil(const std::function<bool()>& condition, int timeoutMs = waitMs) {
        return QTest::qWaitFor(condition, timeoutMs);
    }

    static std::vector<JobStatus::Kind> statuses(const ConverterViewModel& model) {
        std::vector<JobStatus::Kind> kinds;
        for (const MediaJob& job : model.jobs()) {
            kinds.push_back(job.status.kind());
        }
        return kinds;
    }

    TempDir dir;
    quilkit::QuilAppLogger logger;
    std::shared_ptr<FakeBatchRunner> runner = std::make_shared<FakeBatchRunner>();
    std::shared_ptr<FakeWatchService> watch = std::make_shared<FakeWatchService>();
    std::vector<std::string> prompts;
    std::vector<fs::path> nextMedia;
    std::optional<fs::path> nextFolder;
    std::vector<fs::path> revealed;
    std::vector<fs::path> bookmarks;
    int memoryReleases = 0;
};

} // namespace quiltest
