#include "QuilConvertCore/Queue/ConversionCoordinatorService.hpp"

#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"
#include "QuilKit/System/Process/QuilProcessError.hpp"
#include "QuilKit/Utilities/CancellationError.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

using quilconvert::BatchConversionSummary;
using quilconvert::ConversionCoordinatorService;
using quilconvert::ConversionError;
using quilconvert::ConversionEvent;
using quilconvert::ConversionOptions;
using quilconvert::ConversionResult;
using quilconvert::JobStatus;
using quilconvert::MediaJob;
using quilconvert::MediaKind;
using quilconvert::MediaMetadata;
using quilconvert::TargetFormat;
using quilkit::Uuid;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Only a broken coordinator ever waits this long.
constexpr auto hangGuard = 20s;

// Metadata is always stripped, which each result reports as metadataStripped, and outputs never
// overwrite an existing file.
ConversionOptions optionsFor(TargetFormat format, std::optional<fs::path> outputDirectory = std::nullopt) {
    return ConversionOptions{.targetFormat = format,
                             .quality = 0.8,
                             .maxDimension = std::nullopt,
                             .stripMetadata = true,
                             .audioBitrateKbps = 192,
                             .gifFPS = 12,
                             .outputDirectory = std::move(outputDirectory),
                             .overwriteExisting = false};
}

// By default a job brings facts with a 1000-byte size; a test passes std::nullopt for no facts at
// all, or facts of its own.
MediaJob jobFor(const fs::path& source, MediaKind kind, TargetFormat target,
                std::optional<MediaMetadata> metadata = MediaMetadata{.fileSizeBytes = 1000},
                std::optional<fs::path> outputDirectory = std::nullopt) {
    return MediaJob(Uuid::random(), source, kind, std::move(metadata), optionsFor(target, std::move(outputDirectory)),
                    JobStatus::queued(), std::chrono::system_clock::now());
}

// Stand-in engines that write a small file, record who was asked for what, and can hold jobs at
// a gate so a test sees how many run at once.
class FakeEngines {
public:
    // One record per convert call: engine is "image", "av" or "ffmpeg", and duration is set only
    // on the ffmpeg route, the one collaborator that is given it.
    struct Call {
        std::string engine;
        fs::path source, output;
        std::optional<double> duration;
    };

    // While held, every conversion waits at the gate until the test lets one through (or its
    // batch is cancelled).
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    // Lets one waiting conversion through.
    void releaseOne() {
        {
            std::lock_guard lock(mutex_);
            ++permits_;
        }
        changed_.notify_all();
    }
    // Opens the gate for good (a failed test must not leave its batch waiting).
    void releaseAll() {
        {
            std::lock_guard lock(mutex_);
            permits_ = 1'000'000;
        }
        changed_.notify_all();
    }
    // Waits until exactly `count` conversions are at the gate.
    bool waitUntilRunning(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, hangGuard, [&] { return running_ == count; });
    }
    // The highest number of calls seen at the gate at the same time.
    int maxRunning() const {
        std::lock_guard lock(mutex_);
        return maxRunning_;
    }
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int inspections() const {
        std::lock_guard lock(mutex_);
        return inspections_;
    }

    // What the inspector finds.
    MediaMetadata inspected{.fileSizeBytes = 0, .durationSeconds = 12.5};
    // Makes the named engine fail with this error.
    std::map<std::string, std::exception_ptr> failures;
    // Reported by every engine before it writes.
    std::vector<double> progressSteps{0.5};

    // The lambdas capture this, so the FakeEngines must outlive any coordinator built from them;
    // the image and audio-video routes pass no duration on.
    ConversionCoordinatorService::Collaborators collaborators() {
        return {
            .inspect =
                [this](const fs::path&, std::stop_token) {
                    std::lock_guard lock(mutex_);
                    ++inspections_;
                    return inspected;
                },
            .convertImage = [this](const fs::path& source, const fs::path& output, const ConversionOptions&,
                                   const quilconvert::ProgressCallback& onProgress,
                                   std::stop_token stop) { return run("image", source, output, {}, onProgress, stop); },
            .convertAudioVideo =
                [this](const fs::path& source, const fs::path& output, const ConversionOptions&,
                       const quilconvert::ProgressCallback& onProgress, std::stop_token stop) {
                    return run("av", source, output, {}, onProgress, stop);
                },
            .convertFFmpeg =
                [this](const fs::path& source, const fs::path& output, const ConversionOptions&,
                       std::optional<double> duration, const quilconvert::ProgressCallback& onProgress,
                       std::stop_token stop) { return run("ffmpeg", source, output, duration, onProgress, stop); },
        };
    }

private:
    // Records the call and picks any failure under the lock, waits at the gate when held, then
    // outside the lock throws the failure or reports each progress step and writes 250 bytes of
    // 'o' to the output.
    fs::path run(const std::string& engine, const fs::path& source, const fs::path& output,
                 std::optional<double> duration, const quilconvert::ProgressCallback& onProgress,
                 std::stop_token stop) {
        std::exception_ptr failure;
        {
            std::unique_lock lock(mutex_);
            calls_.push_back({engine, source, output, duration});
            if (const auto found = failures.find(engine); found != failures.end()) {
                failure = found->second;
            }
            // running_ goes up before the wait and down after it, whether the call was let through
            // or stopped, with a notify each time, so waitUntilRunning sees both changes.
            if (holding_) {
                ++running_;
                maxRunning_ = std::max(maxRunning_, running_);
                changed_.notify_all();
                const bool released =
                    changed_.wait(lock, stop, [&] { return permits_ > 0; });
                --running_;
                changed_.notify_all();
                if (!released) {
                    // Stopped at the gate, as an engine stops at a cancellation point.
                    if (engine == "ffmpeg") {
                        throw quilkit::QuilProcessError::cancelled();
                    }
                    throw quilkit::CancellationError();
                }
                // Each call let through uses up one permit, so releaseOne lets exactly one waiting
                // call go.
                --permits_;
            }
        }
        // The failure is thrown only after the gate, so a failing job still holds its place until
        // released.
        if (failure) {
            std::rethrow_exception(failure);
        }
        for (double step : progressSteps) {
            if (onProgress) {
                onProgress(step);
            }
        }
        // 250 bytes, the outputBytes each routed result is checked against.
        quiltest::writeFile(output, std::string(250, 'o'));
        return output;
    }

    mutable std::mutex mutex_;
    // condition_variable_any is needed for the wait that also ends on a stop_token.
    std::condition_variable_any changed_;
    bool holding_ = false;
    int permits_ = 0;
    int running_ = 0;
    int maxRunning_ = 0;
    int inspections_ = 0;
    std::vector<Call> calls_;
};

// Every event of a batch, from any thread.
class EventLog {
public:
    // The callback captures this, so the log must outlive the batch that calls it.
    ConversionCoordinatorService::EventCallback callback() {
        return [this](const ConversionEvent& event) {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
        };
    }
    std::vector<ConversionEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The events of one job, in the order they came.
    std::vector<ConversionEvent> of(const Uuid& job) const {
        std::vector<ConversionEvent> found;
        for (const ConversionEvent& event : events()) {
            if (event.jobID() == job) {
                found.push_back(event);
            }
        }
        return found;
    }

private:
    mutable std::mutex mutex_;
    std::vector<ConversionEvent> events_;
};

// Declared after the thread that runs a batch, so it opens the gate before that thread is joined.
struct OpenGateOnExit {
    FakeEngines& engines;
    // If an assertion returns early, the jthread's destructor joins the batch; this destructor
    // runs first and opens the gate so that join can finish.
    ~OpenGateOnExit() { engines.releaseAll(); }
};

template <class Case>
bool is(const ConversionEvent& event) {
    // True when the event's variant holds the given case.
    return std::holds_alternative<Case>(event.value);
}

// Members are built in order, so engines exists before coordinator takes its collaborators and is
// destroyed after it.
class ConversionCoordinatorTest : public ::testing::Test {
protected:
    // Creates a 1000-byte file only the first time a name is used, so later jobs on the same name
    // share that file.
    fs::path source(const std::string& name) {
        const fs::path path = dir / "in" / name;
        if (!fs::exists(path)) {
            quiltest::writeFile(path, std::string(1000, 's'));
        }
        return path;
    }

    // `count` video jobs to MP4, each from a file of its own.
    std::vector<MediaJob> videoJobs(int count) {
        std::vector<MediaJob> jobs;
        for (int i = 0; i < count; ++i) {
            jobs.push_back(jobFor(source("clip" + std::to_string(i) + ".mov"), MediaKind::video, TargetFormat::mp4H264));
        }
        return jobs;
    }

    quiltest::TempDir dir;
    FakeEngines engines;
    ConversionCoordinatorService coordinator{engines.collaborators()};
};

} // namespace

TEST(ConversionCoordinator, RecommendsAConcurrencyForTheMachine) {
    struct Case {
        unsigned cores;
        int expected;
    };
    // The cases fit half the cores, rounded down, kept between 2 and 4: 7 cores give 3, 3 give 2,
    // 64 give 4, and 0 still gives 2.
    for (const Case& c : std::vector<Case>{{64, 4}, {10, 4}, {8, 4}, {7, 3}, {6, 3}, {4, 2}, {3, 2}, {2, 2}, {1, 2}, {0, 2}}) {
        SCOPED_TRACE(c.cores);
        EXPECT_EQ(ConversionCoordinatorService::recommendedConcurrency(c.cores), c.expected);
    }
    // Without an argument the machine's own core count is used, so only the range can be checked.
    const int here = ConversionCoordinatorService::recommendedConcurrency();
    EXPECT_GE(here, 2);
    EXPECT_LE(here, 4);
}

TEST(ConversionCoordinator, SummaryTotalsTheResults) {
    auto result = [](std::int64_t original, std::int64_t output) {
        return ConversionResult{.jobID = Uuid::random(),
                                .sourceURL = "/in/a.jpg",
                                .outputURL = "/in/a.png",
                                .targetFormat = TargetFormat::png,
                                .originalBytes = original,
                                .outputBytes = output,
                                .durationElapsedSeconds = 0.1,
                                .engineName = "libvips",
                                .metadataStripped = true};
    };
    struct Case {
        std::vector<ConversionResult> results;
        std::int64_t original, output, savings;
        double percent;
    };
    // 1,000,000 bytes down to 250,000 saves 750,000, which is 75%; no results gives zeros; 200
    // bytes grown to 400 is -200, -100%; a zero-byte original gives 0% rather than a division by
    // zero.
    for (const Case& c : std::vector<Case>{{{result(1'000'000, 250'000)}, 1'000'000, 250'000, 750'000, 75.0},
                                           {{}, 0, 0, 0, 0.0},
                                           {{result(100, 300), result(100, 100)}, 200, 400, -200, -100.0},
                                           {{result(0, 10)}, 0, 10, -10, 0.0}}) {
        // The one failure entry counts toward failedCount but toward no byte total.
        BatchConversionSummary summary{.results = c.results, .failures = {{Uuid::random(), "failed"}}};
        EXPECT_EQ(summary.totalOriginalBytes(), c.original);
        EXPECT_EQ(summary.totalOutputBytes(), c.output);
        EXPECT_EQ(summary.totalSavingsBytes(), c.savings);
        EXPECT_DOUBLE_EQ(summary.totalSavingsPercent(), c.percent);
        EXPECT_EQ(summary.succeededCount(), static_cast<int>(c.results.size()));
        EXPECT_EQ(summary.failedCount(), 1);
    }
}

TEST_F(ConversionCoordinatorTest, RoutesEachJobToOneEngine) {
    struct Case {
        std::string name;
        MediaKind kind;
        TargetFormat target;
        std::string engine;
        std::string_view engineName;
        std::string outputName;
    };
    for (const Case& c : std::vector<Case>{
             {"photo.jpg", MediaKind::image, TargetFormat::gif, "image", ConversionResult::imageEngineName, "photo.gif"},
             {"photo.jpg", MediaKind::image, TargetFormat::webpFFmpeg, "ffmpeg", ConversionResult::ffmpegEngineName,
              "photo.webp"},
             {"clip.mov", MediaKind::video, TargetFormat::gif, "av", ConversionResult::gifEngineName, "clip.gif"},
             {"clip.mov", MediaKind::video, TargetFormat::mkvFFmpeg, "ffmpeg", ConversionResult::ffmpegEngineName,
              "clip.mkv"},
             {"clip.mov", MediaKind::video, TargetFormat::mp4HEVC, "av", ConversionResult::videoEngineName, "clip.mp4"},
             {"clip.mov", MediaKind::video, TargetFormat::movProRes, "av", ConversionResult::videoEngineName,
              "clip.mov"},
             {"clip.mov", MediaKind::video, TargetFormat::m4aAAC, "av", ConversionResult::audioEngineName, "clip.m4a"},
             {"song.flac", MediaKind::audio, TargetFormat::wav, "av", ConversionResult::audioEngineName, "song.wav"},
             {"song.flac", MediaKind::audio, TargetFormat::mp3FFmpeg, "ffmpeg", ConversionResult::ffmpegEngineName,
              "song.mp3"}}) {
        SCOPED_TRACE(c.outputName + " by " + c.engine);
        // Each target writes to its own folder, named after its raw value, so earlier cases' files
        // never change a later output name.
        const fs::path out = dir / ("out-" + c.target.rawValue());
        const MediaJob job = jobFor(source(c.name), c.kind, c.target,
                                    MediaMetadata{.fileSizeBytes = 1000, .durationSeconds = 7.5}, out);
        // Calls build up across cases, so the new call is the one after this count.
        const std::size_t before = engines.calls().size();
        const ConversionResult result = coordinator.convertSingle(job);

        const auto calls = engines.calls();
        ASSERT_EQ(calls.size(), before + 1);
        EXPECT_EQ(calls.back().engine, c.engine);
        EXPECT_EQ(calls.back().output, out / c.outputName);
        // Only the ffmpeg route receives a duration, taken from the job's facts.
        EXPECT_EQ(calls.back().duration, c.engine == "ffmpeg" ? std::optional<double>(7.5) : std::nullopt);
        EXPECT_EQ(result.engineName, c.engineName);
        EXPECT_EQ(result.jobID, job.id());
        EXPECT_EQ(result.sourceURL, job.sourceURL());
        EXPECT_EQ(result.outputURL, out / c.outputName);
        EXPECT_EQ(result.targetFormat, c.target);
        EXPECT_EQ(result.originalBytes, 1000);
        EXPECT_EQ(result.outputBytes, 250);
        EXPECT_GE(result.durationElapsedSeconds, 0.0);
        EXPECT_TRUE(result.metadataStripped);
    }
    // Every job here came with facts holding a size and a duration, so nothing was inspected.
    EXPECT_EQ(engines.inspections(), 0);
}

// A picture's facts hold nothing its conversion needs but its size: its engine opens it anyway,
// and the inspector's reading of its header and metadata (seconds for a large EXIF block) would
// be done twice.
TEST_F(ConversionCoordinatorTest, InspectsOnlyClipsAndSoundsWithoutUsableFacts) {
    struct Case {
        std::string name;
        std::string file;
        MediaKind kind;
        TargetFormat target;
        std::optional<MediaMetadata> metadata;
        int inspections;
        std::int64_t originalBytes;
        std::optional<double> duration;
    };
    // Missing facts, or facts with a zero size, are inspected and take the inspector's 12.5
    // seconds; facts with a size are used as given; pictures are never inspected and get no
    // duration, even on the ffmpeg route.
    for (const Case& c : std::vector<Case>{
             {"facts absent", "clip.mov", MediaKind::video, TargetFormat::webmFFmpeg, std::nullopt, 1, 1000, 12.5},
             {"empty facts", "clip.mov", MediaKind::video, TargetFormat::webmFFmpeg,
              MediaMetadata{.fileSizeBytes = 0, .durationSeconds = 3.0}, 1, 1000, 12.5},
             {"facts present", "clip.mov", MediaKind::video, TargetFormat::webmFFmpeg,
              MediaMetadata{.fileSizeBytes = 4321, .durationSeconds = 3.0}, 0, 4321, 3.0},
             {"a picture without facts", "photo.png", MediaKind::image, TargetFormat::jpg, std::nullopt, 0, 1000,
              std::nullopt},
             {"a picture for ffmpeg without facts", "photo.png", MediaKind::image, TargetFormat::webpFFmpeg,
              std::nullopt, 0, 1000, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        const int before = engines.inspections();
        // The inspector finds no size either, so the source is measured.
        const ConversionResult result = coordinator.convertSingle(jobFor(source(c.file), c.kind, c.target, c.metadata));
        EXPECT_EQ(engines.inspections() - before, c.inspections);
        EXPECT_EQ(result.originalBytes, c.originalBytes);
        // The duration the last engine call received, std::nullopt for both pictures.
        EXPECT_EQ(engines.calls().back().duration, c.duration);
    }
}

TEST_F(ConversionCoordinatorTest, RefusesATargetTheSourceCannotFeedBeforeAnythingRuns) {
    // A video sent to PNG with no facts: the refusal comes before any inspection, engine call or
    // output file.
    const MediaJob job = jobFor(source("clip.mov"), MediaKind::video, TargetFormat::png, std::nullopt);
    try {
        coordinator.convertSingle(job);
        FAIL() << "expected incompatibleFormat";
    } catch (const ConversionError& error) {
        EXPECT_EQ(error, ConversionError::incompatibleFormat(MediaKind::video, TargetFormat::png));
    }
    EXPECT_TRUE(engines.calls().empty());
    EXPECT_EQ(engines.inspections(), 0);
    EXPECT_FALSE(fs::exists(dir / "in" / "clip.png"));

    // A stop requested before the call makes it throw CancellationError without reaching an
    // engine.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(coordinator.convertSingle(jobFor(source("clip.mov"), MediaKind::video, TargetFormat::mp4H264), {},
                                           stop.get_token()),
                 quilkit::CancellationError);
    EXPECT_TRUE(engines.calls().empty());
}

TEST_F(ConversionCoordinatorTest, AnEmptyBatchReportsNothing) {
    EventLog log;
    // An empty job list returns a default summary and reports no event.
    EXPECT_EQ(coordinator.convertBatch({}, 3, log.callback()), BatchConversionSummary{});
    EXPECT_TRUE(log.events().empty());
}

TEST_F(ConversionCoordinatorTest, NeverRunsMoreJobsThanTheWindow) {
    struct Case {
        int jobs, maxConcurrency, window;
    };
    // Zero or negative concurrency runs one job at a time, and a window larger than the batch runs
    // every job at once: 10 jobs at 3 reach 3, 3 jobs at 0 or -2 reach 1, 2 jobs at 8 reach 2.
    for (const Case& c : std::vector<Case>{{10, 3, 3}, {3, 0, 1}, {3, -2, 1}, {2, 8, 2}}) {
        SCOPED_TRACE(std::to_string(c.jobs) + " jobs, window " + std::to_string(c.maxConcurrency));
        // A held engine set and a coordinator of its own for each case, so no permit or count
        // carries over.
        FakeEngines held;
        held.hold();
        const ConversionCoordinatorService gated(held.collaborators());
        const std::vector<MediaJob> jobs = videoJobs(c.jobs);
        EventLog log;
        BatchConversionSummary summary;
        std::jthread batch([&] { summary = gated.convertBatch(jobs, c.maxConcurrency, log.callback()); });
        const OpenGateOnExit guard{held};

        // Each time the window is full, one job may finish and make room for the next.
        for (int finished = 0; finished < c.jobs; ++finished) {
            // For 10 jobs in a window of 3, the gate holds 3 until 7 have finished, then 2, then
            // 1.
            ASSERT_TRUE(held.waitUntilRunning(std::min(c.window, c.jobs - finished))) << "after " << finished;
            held.releaseOne();
        }
        batch.join();

        // The gate must have seen the whole window at once, and never more.
        EXPECT_EQ(held.maxRunning(), c.window);
        EXPECT_EQ(summary.results.size(), static_cast<std::size_t>(c.jobs));
        EXPECT_TRUE(summary.failures.empty());
        EXPECT_TRUE(summary.cancelledIDs.empty());
        for (const MediaJob& job : jobs) {
            const auto events = log.of(job.id());
            // Each job reports Started, one progress report of 0.5 from progressSteps, then
            // Completed.
            ASSERT_EQ(events.size(), 3u);
            EXPECT_TRUE(is<ConversionEvent::Started>(events[0]));
            EXPECT_EQ(events[1], (ConversionEvent{ConversionEvent::Progress{job.id(), 0.5}}));
            EXPECT_TRUE(is<ConversionEvent::Completed>(events[2]));
        }
        if (c.window == 1) {
            std::vector<Uuid> started;
            for (const ConversionEvent& event : log.events()) {
                if (is<ConversionEvent::Started>(event)) {
                    started.push_back(event.jobID());
                }
            }
            std::vector<Uuid> expected;
            for (const MediaJob& job : jobs) {
                expected.push_back(job.id());
            }
            EXPECT_EQ(started, expected) << "one at a time, in list order";
        }
    }
}

TEST_F(ConversionCoordinatorTest, AFailingJobDoesNotStopTheOthers) {
    quilkit::QuilLanguage::setCurrent(quilkit::QuilLanguage::en);
    std::vector<MediaJob> jobs = videoJobs(2);
    // The list becomes clip0, still.mov to PNG, clip1 and other.mov to MKV, so indexes 1 and 3 are
    // the two that fail.
    jobs.insert(jobs.begin() + 1, jobFor(source("still.mov"), MediaKind::video, TargetFormat::png));
    // Every ffmpeg call throws this error; only other.mov goes to ffmpeg.
    engines.failures["ffmpeg"] = std::make_exception_ptr(ConversionError::ffmpegFailed(1, "Invalid data"));
    jobs.push_back(jobFor(source("other.mov"), MediaKind::video, TargetFormat::mkvFFmpeg));

    EventLog log;
    const BatchConversionSummary summary = coordinator.convertBatch(jobs, 2, log.callback());

    EXPECT_EQ(summary.results.size(), 2u);
    EXPECT_EQ(summary.failures, (std::unordered_map<Uuid, std::string>{
                                    {jobs[1].id(), "Cannot convert Video to PNG (.png)."},
                                    {jobs[3].id(), "FFmpeg failed (1): Invalid data"}}));
    EXPECT_TRUE(summary.cancelledIDs.empty());
    // The incompatible job still reports Started before its Failed event.
    EXPECT_EQ(log.of(jobs[1].id()), (std::vector<ConversionEvent>{
                                        {ConversionEvent::Started{jobs[1].id()}},
                                        {ConversionEvent::Failed{jobs[1].id(), "Cannot convert Video to PNG (.png)."}}}));
    for (const auto& call : engines.calls()) {
        EXPECT_NE(call.source.filename(), "still.mov") << "no engine runs for an incompatible job";
    }
}

TEST_F(ConversionCoordinatorTest, CancellingEndsTheRunningJobsAndStartsNoOther) {
    quilkit::QuilLanguage::setCurrent(quilkit::QuilLanguage::en);
    engines.hold();
    // Ten jobs, the second one for ffmpeg, whose stopped run ends as a failure.
    std::vector<MediaJob> jobs = videoJobs(10);
    // The second job is replaced by one for ffmpeg, which the fake stops with a process error.
    jobs[1] = jobFor(source("clip1.mov"), MediaKind::video, TargetFormat::webmFFmpeg);
    std::stop_source stop;
    EventLog log;
    BatchConversionSummary summary;
    std::jthread batch([&] { summary = coordinator.convertBatch(jobs, 2, log.callback(), stop.get_token()); });
    const OpenGateOnExit guard{engines};
    // Jobs 0 and 1 are both at the gate before the stop, so no third job has begun.
    ASSERT_TRUE(engines.waitUntilRunning(2));
    stop.request_stop();
    batch.join();

    EXPECT_TRUE(summary.results.empty());
    // Job 0, stopped at the gate with CancellationError, ends cancelled; job 1 on the ffmpeg route
    // ends as a failure with the cancellation message.
    EXPECT_EQ(summary.cancelledIDs, (std::vector<Uuid>{jobs[0].id()}));
    EXPECT_EQ(summary.failures, (std::unordered_map<Uuid, std::string>{{jobs[1].id(), "Operation cancelled."}}));
    EXPECT_EQ(log.of(jobs[0].id()), (std::vector<ConversionEvent>{{ConversionEvent::Started{jobs[0].id()}},
                                                                  {ConversionEvent::Cancelled{jobs[0].id()}}}));
    EXPECT_EQ(log.of(jobs[1].id()),
              (std::vector<ConversionEvent>{{ConversionEvent::Started{jobs[1].id()}},
                                            {ConversionEvent::Failed{jobs[1].id(), "Operation cancelled."}}}));
    for (std::size_t i = 2; i < jobs.size(); ++i) {
        EXPECT_TRUE(log.of(jobs[i].id()).empty()) << "job " << i << " never started";
    }
    // Only the two jobs that were running reached an engine.
    EXPECT_EQ(engines.calls().size(), 2u);
}

TEST_F(ConversionCoordinatorTest, AJobStoppedAloneEndsCancelledWhileTheOthersGoOn) {
    engines.hold();
    const std::vector<MediaJob> jobs = videoJobs(3);
    // The first job is stopped while it runs, the third before its turn comes.
    std::stop_source running, waiting;
    // Stops for single jobs, keyed by job id; job 1 has none and is never stopped.
    const ConversionCoordinatorService::JobStops jobStops{{jobs[0].id(), running.get_token()},
                                                         {jobs[2].id(), waiting.get_token()}};
    EventLog log;
    BatchConversionSummary summary;
    std::jthread batch([&] { summary = coordinator.convertBatch(jobs, 2, log.callback(), {}, jobStops); });
    const OpenGateOnExit guard{engines};
    ASSERT_TRUE(engines.waitUntilRunning(2));
    // The third job is stopped before the first, so it is already stopped when the first job's
    // slot frees up for it.
    waiting.request_stop();
    running.request_stop();
    // The first job's slot goes to the third, which ends at once; the second still converts.
    ASSERT_TRUE(engines.waitUntilRunning(1));
    // Lets the second job finish.
    engines.releaseOne();
    batch.join();

    ASSERT_EQ(summary.results.size(), 1u);
    EXPECT_EQ(summary.results[0].jobID, jobs[1].id());
    EXPECT_TRUE(summary.failures.empty());
    EXPECT_EQ(std::set<Uuid>(summary.cancelledIDs.begin(), summary.cancelledIDs.end()),
              (std::set<Uuid>{jobs[0].id(), jobs[2].id()}));
    EXPECT_EQ(log.of(jobs[0].id()), (std::vector<ConversionEvent>{{ConversionEvent::Started{jobs[0].id()}},
                                                                  {ConversionEvent::Cancelled{jobs[0].id()}}}));
    // The third job reports only Cancelled, with no Started, since it never ran.
    EXPECT_EQ(log.of(jobs[2].id()), (std::vector<ConversionEvent>{{ConversionEvent::Cancelled{jobs[2].id()}}}));
    EXPECT_EQ(engines.calls().size(), 2u) << "the third job never reached an engine";
}

TEST_F(ConversionCoordinatorTest, AnAlreadyCancelledBatchOnlyCancelsItsFirstWindow) {
    const std::vector<MediaJob> jobs = videoJobs(5);
    std::stop_source stop;
    stop.request_stop();
    EventLog log;
    // The stop is requested before the batch starts.
    const BatchConversionSummary summary = coordinator.convertBatch(jobs, 2, log.callback(), stop.get_token());

    EXPECT_TRUE(summary.results.empty());
    EXPECT_TRUE(summary.failures.empty());
    // Only the first two jobs, one window, are reported cancelled; the other three get no event
    // and no engine runs.
    EXPECT_EQ(std::set<Uuid>(summary.cancelledIDs.begin(), summary.cancelledIDs.end()),
              (std::set<Uuid>{jobs[0].id(), jobs[1].id()}));
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const auto events = log.of(jobs[i].id());
        if (i < 2) {
            EXPECT_EQ(events, (std::vector<ConversionEvent>{{ConversionEvent::Cancelled{jobs[i].id()}}}));
        } else {
            EXPECT_TRUE(events.empty());
        }
    }
    EXPECT_TRUE(engines.calls().empty());
}

TEST_F(ConversionCoordinatorTest, JobsRunningTogetherNeverShareAnOutputName) {
    engines.hold();
    // Two sources with the same file name in different folders, converted into the same output
    // folder.
    quiltest::writeFile(dir / "a" / "photo.jpg", "first");
    quiltest::writeFile(dir / "b" / "photo.jpg", "second");
    const fs::path out = dir / "out";
    const std::vector<MediaJob> jobs{
        jobFor(dir / "a" / "photo.jpg", MediaKind::image, TargetFormat::png, MediaMetadata{.fileSizeBytes = 5}, out),
        jobFor(dir / "b" / "photo.jpg", MediaKind::image, TargetFormat::png, MediaMetadata{.fileSizeBytes = 6}, out)};
    BatchConversionSummary summary;
    std::jthread batch([&] { summary = coordinator.convertBatch(jobs, 2); });
    const OpenGateOnExit guard{engines};
    // Both have chosen their names before either has written anything.
    ASSERT_TRUE(engines.waitUntilRunning(2));
    // Both jobs are at the gate, so neither output exists yet when the names are chosen.
    engines.releaseOne();
    engines.releaseOne();
    batch.join();

    ASSERT_EQ(summary.results.size(), 2u);
    std::set<fs::path> outputs;
    for (const ConversionResult& result : summary.results) {
        outputs.insert(result.outputURL);
    }
    // One keeps the plain name and the other gets a -1 suffix, which cannot have come from seeing
    // the first file on disk.
    EXPECT_EQ(outputs, (std::set<fs::path>{out / "photo.png", out / "photo-1.png"}));
}
