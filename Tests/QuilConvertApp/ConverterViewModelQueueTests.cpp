/*
 * Exercises the converter view model's queue: adding files and folders, inspection off the GUI
 * thread, batches that are started, cancelled and drained, rows removed or cleared mid-batch,
 * summary toasts, output and watch folders, and shutdown. Each test builds a model with
 * makeModel(), drives it only through its public calls, and polls with waitUntil for anything that
 * comes back through the event loop, because inspection and conversion run on other threads. The
 * tests pick each job's outcome through its file name (prefixes such as hold-, stubborn-, fail-,
 * diskfull-, unreadable-, film- and song-). The runner, watch and logger objects record what the
 * model asked of them, and the assertions read those records back.
 */
#include "ConverterViewModelFixture.hpp"

#include "QuilKit/System/Process/QuilProcessError.hpp"
#include "QuilKit/Utilities/CancellationError.hpp"

#include <algorithm>
#include <set>
#include <unistd.h>

namespace quiltest {
namespace {

using quilconvert::ConversionPreset;
using quilconvert::MediaKind;
using quilconvert::TargetFormat;
using Kind = JobStatus::Kind;

// Collects the file names of the queued jobs as a multiset, so a comparison ignores queue order
// but still counts a file that was queued twice.
std::multiset<std::string> names(const ConverterViewModel& model) {
    std::multiset<std::string> result;
    for (const MediaJob& job : model.jobs()) {
        result.insert(job.sourceURL().filename().string());
    }
    return result;
}

// A dropped folder yields only its supported media: notes.txt is not media, .hidden.jpg is
// skipped, and sub/deep.jpg is below the first level, so three jobs remain.
TEST_F(ConverterViewModelTest, QueuesTheMediaOfAFolderOneLevelDeep) {
    for (const char* name : {"drop/a.jpg", "drop/b.png", "drop/c.heic", "drop/notes.txt", "drop/.hidden.jpg",
                             "drop/sub/deep.jpg"}) {
        file(name);
    }
    const auto model = makeModel();
    int insertedFirst = -1;
    int insertedLast = -1;
    // Keeps only the last jobsInserted range; the three files must arrive in one signal covering
    // rows 0 to 2, not in three single-row signals.
    QObject::connect(model.get(), &ConverterViewModel::jobsInserted, [&](int first, int last) {
        insertedFirst = first;
        insertedLast = last;
    });

    // The false argument leaves autoConvert off, so the files are only queued and the "Added"
    // toast is shown.
    model->addFiles({dir.path() / "drop"}, false, std::nullopt);

    EXPECT_EQ(names(*model), (std::multiset<std::string>{"a.jpg", "b.png", "c.heic"}));
    EXPECT_EQ(insertedFirst, 0);
    EXPECT_EQ(insertedLast, 2);
    EXPECT_EQ(toast(*model), "Added 3 file(s) to queue.");
    EXPECT_FALSE(model->toastIsError());
    // Adding to an empty queue selects its first job.
    EXPECT_EQ(model->selectedJobID(), model->jobs().front().id());
    EXPECT_EQ(statuses(*model), (std::vector{Kind::queued, Kind::queued, Kind::queued}));
    // Inspection fills in each job's facts, one after another, off the GUI thread.
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(model->jobs().begin(), model->jobs().end(),
                           [](const MediaJob& job) { return job.metadata.has_value(); });
    }));
    // Shows that the inspector's file size reaches the first job's metadata.
    EXPECT_EQ(model->jobs()[0].metadata->fileSizeBytes, 1234);
    EXPECT_EQ(runner->batches(), 0) << "adding alone converts nothing";
}

// A file of an unsupported type and a path that does not exist are both refused, so the queue
// stays empty and the toast is an error.
TEST_F(ConverterViewModelTest, RefusesUnsupportedFilesAndQueuesRepeatsTwice) {
    const auto model = makeModel();
    model->addFiles({file("bad.txt"), dir.path() / "missing.jpg"}, false, std::nullopt);
    EXPECT_TRUE(model->jobs().empty());
    EXPECT_EQ(toast(*model), "No supported image, video, or audio files found.");
    EXPECT_TRUE(model->toastIsError());

    const fs::path photo = file("photo.jpg");
    // The same path given twice is not merged: it makes two jobs with distinct IDs.
    model->addFiles({photo, photo}, false, std::nullopt);
    ASSERT_EQ(model->jobs().size(), 2U);
    EXPECT_NE(model->jobs()[0].id(), model->jobs()[1].id());
    EXPECT_EQ(toast(*model), "Added 2 file(s) to queue.");

    // A file the inspector cannot read stays queued without facts, and says why once its
    // inspection has ended.
    model->addFiles({file("unreadable-x.jpg")}, false, std::nullopt);
    const quilkit::Uuid unreadable = model->jobs()[2].id();
    // Waiting for job 1's metadata as well makes sure every inspection before the unreadable one
    // has also ended, since inspection runs one job after another.
    ASSERT_TRUE(waitUntil([&] {
        return model->inspectionFailure(unreadable).has_value() && model->jobs()[1].metadata.has_value();
    }));
    // The failure text names the file, and the streamed message prints the whole text if the check
    // fails.
    EXPECT_NE(model->inspectionFailure(unreadable)->find("unreadable-x.jpg"), std::string::npos)
        << *model->inspectionFailure(unreadable);
    EXPECT_FALSE(model->inspectionFailure(model->jobs()[1].id()).has_value());
    EXPECT_FALSE(model->jobs()[2].metadata.has_value());
    EXPECT_EQ(model->jobs()[2].status.kind(), Kind::queued);
    // Removing the job also forgets its inspection failure.
    model->removeJob(unreadable);
    EXPECT_FALSE(model->inspectionFailure(unreadable).has_value());
}

// With autoConvert on, the batch starts by itself once the new files are inspected, and the
// "Added" toast is replaced by the batch's summary.
TEST_F(ConverterViewModelTest, ConvertsAutomaticallyOnceTheNewFilesAreInspected) {
    const auto model = makeModel();
    model->addFiles({file("a.jpg"), file("b.jpg")}, true, std::nullopt);
    EXPECT_NE(toast(*model), "Added 2 file(s) to queue.") << "no added toast with autoConvert";
    ASSERT_TRUE(waitUntil([&] { return runner->batches() == 1 && !model->isConverting(); }));
    EXPECT_EQ(statuses(*model), (std::vector{Kind::completed, Kind::completed}));
    EXPECT_TRUE(model->jobs()[0].metadata.has_value()) << "inspected before the batch started";
    // Two files at 50% saving give 1.5 MB in all, the same per-file figures traced in
    // EndsABatchWithOneSummaryToast.
    EXPECT_EQ(toast(*model), "Converted 2 file(s) • Saved 1.5 MB (50%)");
    // Each completed output is marked with the watcher, so it is not later picked up as a new file
    // in the watched folder.
    EXPECT_EQ(watch->marked().size(), 2U) << "every completed output is kept from the watched folder";
}

// The batch thread must run at a lower priority and under SCHED_BATCH, while the GUI thread keeps
// its own nice value and policy.
TEST_F(ConverterViewModelTest, BatchesRunBelowTheGuiThreadsPriority) {
    const auto model = makeModel();
    // Read before any batch so the expectation is relative to this GUI thread's own niceness.
    const int guiNice = quilkit::QuilThreadPriority::currentThreadNice();
    model->addFiles({file("a.jpg")}, false, std::nullopt);
    model->startConversion();
    ASSERT_TRUE(waitUntil([&] { return runner->batches() == 1 && !model->isConverting(); }));
    // The expected niceness is the GUI's plus the background increment, capped at 19, the highest
    // nice value; with a GUI nice of 12 and an increment of 10, for instance, it would be 19 and
    // not 22.
    EXPECT_EQ(runner->batchThreadNice(), std::min(19, guiNice + quilkit::QuilThreadPriority::backgroundNiceIncrement));
    EXPECT_EQ(runner->batchThreadPolicy(), SCHED_BATCH);
    EXPECT_EQ(quilkit::QuilThreadPriority::currentThreadNice(), guiNice) << "the GUI thread keeps its own";
    // sched_getscheduler(0) asks about the calling thread, so this shows the policy change stayed
    // on the batch thread.
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
}

// Freed memory is handed back only when nothing runs: once after inspection, never during a batch,
// and after a cancel only once the cancelled batch has actually ended.
TEST_F(ConverterViewModelTest, FreedMemoryGoesBackOnceNothingRuns) {
    const auto model = makeModel();
    model->addFiles({file("a.jpg"), file("hold-b.jpg")}, false, std::nullopt);
    // The first release follows the end of the inspection of both files.
    ASSERT_TRUE(waitUntil([&] { return memoryReleases == 1; })) << "after the inspection";

    model->startConversion();
    ASSERT_TRUE(waitUntil([&] { return runner->isHolding(); }));
    // Neither clearing the completed rows nor removing a row may release memory while the hold-
    // job keeps the batch running.
    model->clearCompleted();
    model->removeJob(model->jobs()[0].id());
    EXPECT_EQ(memoryReleases, 1) << "not while a batch runs";

    // Clearing cancels the running batch, but the release must wait for that batch to finish
    // stopping.
    model->clearAll();
    EXPECT_EQ(memoryReleases, 1) << "the cancelled batch is still stopping";
    ASSERT_TRUE(waitUntil([&] { return memoryReleases == 2; })) << "once it has ended";
    // With no batch left, a second clear releases at once, which makes three releases in all.
    model->clearAll();
    EXPECT_EQ(memoryReleases, 3);
}

// On an empty queue the first file of the call chooses the shared target format for its own kind;
// later files of the same call keep the setting and get a per-job format for their kind.
TEST_F(ConverterViewModelTest, TheFirstFileOfAnEmptyQueueChoosesAFormatItsKindTakes) {
    {
        const auto model = makeModel();
        model->addFiles({file("clip.mov"), file("song.mp3")}, false, std::nullopt);
        // A video first sets mp4H264 and clears the preset, which the second block's image does
        // not do.
        EXPECT_EQ(model->targetFormat(), TargetFormat::mp4H264);
        EXPECT_EQ(model->selectedPreset(), std::nullopt);
        EXPECT_EQ(model->jobs()[0].options.targetFormat, TargetFormat::mp4H264);
        // Later files of the call leave the setting alone and fall back per job.
        EXPECT_EQ(model->jobs()[1].options.targetFormat, TargetFormat::m4aAAC);
    }
    {
        // Here the queue is not empty when the video arrives, so the image's jpg target and its
        // webSEO preset stay while the video job gets mp4H264 on its own.
        const auto model = makeModel();
        model->addFiles({file("photo.jpg")}, false, std::nullopt);
        model->addFiles({file("clip.mov")}, false, std::nullopt);
        EXPECT_EQ(model->targetFormat(), TargetFormat::jpg);
        EXPECT_EQ(model->selectedPreset(), ConversionPreset::webSEO);
        EXPECT_EQ(model->jobs()[1].options.targetFormat, TargetFormat::mp4H264);
    }
}

// An .ogg may be a sound or a film: on an empty queue the target waits for the inspection, and
// then goes straight to what the file's kind takes, never first to a sound's target for a film.
TEST_F(ConverterViewModelTest, AnOggOnAnEmptyQueueChoosesItsTargetOnceInspected) {
    // pickedMeanwhile means the person sets a target before the inspection's answer arrives;
    // expected is the only target the settings may ever show.
    struct Case {
        const char* name;
        bool pickedMeanwhile;
        TargetFormat expected;
    };
    // An .ogg that cannot be inspected ends with the sound target, and a target picked in the
    // meantime (the gif case) wins over the inspection.
    for (const Case& c : {Case{"film-a.ogg", false, TargetFormat::mp4H264}, Case{"song.ogg", false, TargetFormat::m4aAAC},
                          Case{"unreadable-a.ogg", false, TargetFormat::m4aAAC},
                          Case{"film-b.ogg", true, TargetFormat::gif}}) {
        SCOPED_TRACE(c.name);
        const auto model = makeModel();
        std::vector<TargetFormat> shown;
        // Records every target the settings show, so a passing interim target, such as a sound's
        // for a film, would show up as a second entry.
        QObject::connect(model.get(), &ConverterViewModel::targetFormatChanged,
                         [&] { shown.push_back(model->targetFormat()); });
        model->addFiles({file(c.name)}, false, std::nullopt);
        if (c.pickedMeanwhile) {
            // The inspection's answer comes through the event loop, so this is before it.
            model->setTargetFormat(TargetFormat::gif);
            // Marking the settings as custom is what makes the gif choice the person's own, which
            // the late inspection then leaves alone.
            model->markCustomSettings();
        }
        // The wait ends on either answer, because the unreadable case never gets metadata, only a
        // failure.
        ASSERT_TRUE(waitUntil([&] {
            const MediaJob job = model->jobs().front();
            return job.metadata.has_value() || model->inspectionFailure(job.id()).has_value();
        }));
        EXPECT_EQ(model->targetFormat(), c.expected);
        // Exactly one change, straight to the final target, whether it came from the inspection or
        // from the person.
        EXPECT_EQ(shown, std::vector<TargetFormat>{c.expected});
        EXPECT_EQ(model->jobs().front().options.targetFormat, c.expected);
    }
}

// A preset chosen while the selected .ogg may still be a film or a sound applies to what the
// file turns out to be: a film's row and the settings both take a film's target, once, with one
// toast. A setting edited in between is the person's own and stays.
TEST_F(ConverterViewModelTest, APresetChosenWhileAnOggsKindIsOpenFollowsTheKindItTurnsOutToBe) {
    // behindAPicture puts an inspected picture ahead of the .ogg, so the queue is not empty and
    // the .ogg is not the first file; editedMeanwhile sets gif after the preset and before the
    // kind is known.
    struct Case {
        const char* name;
        ConversionPreset preset;
        bool behindAPicture;
        bool editedMeanwhile;
        TargetFormat expected;
    };
    for (const Case& c : {Case{"film-a.ogg", ConversionPreset::stripExifCopy, false, false, TargetFormat::mp4H264},
                          Case{"film-b.ogg", ConversionPreset::webSEO, false, false, TargetFormat::mp4H264},
                          Case{"film-c.ogg", ConversionPreset::stripExifCopy, true, false, TargetFormat::mp4H264},
                          Case{"song.ogg", ConversionPreset::stripExifCopy, false, false, TargetFormat::m4aAAC},
                          Case{"unreadable-d.ogg", ConversionPreset::stripExifCopy, false, false, TargetFormat::m4aAAC},
                          Case{"film-e.ogg", ConversionPreset::stripExifCopy, false, true, TargetFormat::gif}}) {
        SCOPED_TRACE(c.name);
        const auto model = makeModel();
        if (c.behindAPicture) {
            model->addFiles({file("picture.jpg")}, false, std::nullopt);
            ASSERT_TRUE(waitUntil([&] { return model->jobs().front().metadata.has_value(); }));
        }
        model->addFiles({file(c.name)}, false, std::nullopt);
        const quilkit::Uuid ogg = model->jobs().back().id();
        // Selecting the .ogg makes it the job whose undecided kind the preset has to follow.
        model->setSelectedJobID(ogg);
        // The inspection's answer comes through the event loop, so this is before it.
        ASSERT_TRUE(model->isKindPending(ogg));
        model->applyPreset(c.preset);
        if (c.editedMeanwhile) {
            model->setTargetFormat(TargetFormat::gif);
            model->markCustomSettings();
        }
        // isKindPending turns false once the inspection has either answered or failed.
        ASSERT_TRUE(waitUntil([&] { return !model->isKindPending(ogg); }));
        EXPECT_EQ(model->targetFormat(), c.expected);
        EXPECT_EQ(model->jobs().back().options.targetFormat, c.expected);
        // The preset stays selected unless a setting was edited in between, which turns the
        // settings custom and clears it.
        EXPECT_EQ(model->selectedPreset(), c.editedMeanwhile ? std::nullopt : std::optional(c.preset));
        int presetToasts = 0;
        // Counts "Preset applied" messages among the last 50 log entries: applying the preset
        // again for the found kind must not log a second toast.
        for (const quilkit::QuilLogEntry& entry : logger.recentEntries(50, quilkit::QuilLogLevel::debug)) {
            presetToasts += entry.message.starts_with("Preset applied") ? 1 : 0;
        }
        EXPECT_EQ(presetToasts, 1);
        // Clears the log so the next case counts only its own toasts.
        logger.clear();
    }
}

TEST_F(ConverterViewModelTest, EndsABatchWithOneSummaryToast) {
    struct Case {
        std::string name;
        std::vector<std::string> files;
        std::int64_t original;
        std::int64_t output;
        std::optional<std::string> toast;
        bool isError;
    };
    // The runner's byte counts apply to each file: two files shrinking from 1,500,000 to 750,000
    // bytes save 1,500,000 bytes, shown in decimal units as 1.5 MB (50%). A saving of 0 B still
    // reads "Saved", growth reads "+50%" for 1,000,000 to 1,500,000, and an empty source shows +0%
    // instead of dividing by zero.
    const std::vector<Case> cases{
        {"two done, one failed", {"a.jpg", "fail-b.jpg", "c.jpg"}, 1000, 500, "Completed 2, failed 1.", true},
        {"half the size", {"a.jpg", "b.jpg"}, 1'500'000, 750'000, "Converted 2 file(s) • Saved 1.5 MB (50%)", false},
        // Nothing was saved, so the toast gives the growth the way the status bar does.
        {"outputs grew", {"a.jpg", "b.jpg"}, 1'000'000, 1'500'000, "Converted 2 file(s) • +50%", false},
        {"empty sources", {"a.jpg"}, 0, 10, "Converted 1 file(s) • +0%", false},
        {"same size", {"a.jpg"}, 1000, 1000, "Converted 1 file(s) • Saved 0 B (0%)", false},
        {"everything cancelled", {}, 0, 0, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runner->originalBytes = c.original;
        runner->outputBytes = c.output;
        const auto model = makeModel();
        std::vector<fs::path> files;
        for (const std::string& name : c.files) {
            // Each case's files sit in a folder named after the case, so paths never repeat
            // between cases.
            files.push_back(file(c.name + "/" + name));
        }
        // The all-cancelled case needs one job that holds the batch so there is something to
        // cancel.
        if (files.empty()) {
            files.push_back(file(c.name + "/hold-a.jpg"));
        }
        model->addFiles(files, false, std::nullopt);
        // Clears the "Added" toast so the wait below sees only the batch's own toast.
        model->setToastMessage(std::nullopt);
        model->startConversion();
        EXPECT_TRUE(model->isConverting());
        if (c.files.empty()) {
            ASSERT_TRUE(waitUntil([&] { return runner->isHolding(); }));
            model->cancelConversion();
            // Clears the "Conversion cancelled." toast, so only a summary from the batch's end
            // could set a new one.
            model->setToastMessage(std::nullopt);
            ASSERT_TRUE(waitUntil([&] { return model->jobs()[0].status.kind() == Kind::cancelled; }));
            // Gives a late summary time to arrive; none may come, because nothing completed.
            QTest::qWait(100);
        } else {
            ASSERT_TRUE(waitUntil([&] { return model->toastMessage().has_value(); }));
        }
        EXPECT_FALSE(model->isConverting());
        EXPECT_EQ(model->toastMessage(), c.toast);
        // The error flag only means something when a toast is expected.
        if (c.toast) {
            EXPECT_EQ(model->toastIsError(), c.isError);
        }
    }
}

// A second start reruns only the failed job, so the runner's start log reads a.jpg once and
// fail-b.jpg twice.
TEST_F(ConverterViewModelTest, RunsFailedJobsAgainButNeverCompletedOnes) {
    const auto model = makeModel();
    model->addFiles({file("a.jpg"), file("fail-b.jpg")}, false, std::nullopt);
    model->startConversion();
    ASSERT_TRUE(waitUntil([&] { return !model->isConverting(); }));
    EXPECT_EQ(statuses(*model), (std::vector{Kind::completed, Kind::failed}));
    EXPECT_EQ(model->jobs()[1].status.message(), "Broken file");
    EXPECT_EQ(model->failedCount(), 1);
    EXPECT_EQ(model->completedCount(), 1);

    model->startConversion();
    ASSERT_TRUE(waitUntil([&] { return runner->batches() == 2 && !model->isConverting(); }));
    EXPECT_EQ(runner->started(), (std::vector<std::string>{"a.jpg", "fail-b.jpg", "fail-b.jpg"}));

    // With the failed row removed, only a completed job remains, so starting gives an error toast
    // and no batch.
    model->removeJob(model->jobs()[1].id());
    model->startConversion();
    EXPECT_EQ(toast(*model), "No pending jobs in the queue.");
    EXPECT_TRUE(model->toastIsError());
    EXPECT_FALSE(model->isConverting());
}

// Cancelling ends isConverting and shows the cancel toast at once, stops the running job, never
// hands out c.jpg, and the batch's later end still reports what completed.
TEST_F(ConverterViewModelTest, CancellingStopsHandingOutJobsAndStillReportsTheBatch) {
    const auto model = makeModel();
    model->addFiles({file("a.jpg"), file("hold-b.jpg"), file("c.jpg")}, false, std::nullopt);
    model->startConversion();
    // Waiting for a.jpg to complete as well ensures the summary has exactly one file to report.
    ASSERT_TRUE(waitUntil([&] { return runner->isHolding() && model->jobs()[0].status.kind() == Kind::completed; }));

    model->cancelConversion();
    EXPECT_FALSE(model->isConverting());
    EXPECT_EQ(toast(*model), "Conversion cancelled.");
    EXPECT_TRUE(model->toastIsError());

    // The batch's own end follows with the summary of what completed before.
    ASSERT_TRUE(waitUntil([&] { return toast(*model) != "Conversion cancelled."; }));
    // One file at the runner's per-file figures saves 750,000 bytes, which reads 750.0 KB (50%).
    EXPECT_EQ(toast(*model), "Converted 1 file(s) • Saved 750.0 KB (50%)");
    // The held job becomes cancelled, while c.jpg was never started and goes back to queued.
    EXPECT_EQ(statuses(*model), (std::vector{Kind::completed, Kind::cancelled, Kind::queued}));
    EXPECT_FALSE(model->isConverting());
    EXPECT_EQ(runner->started(), (std::vector<std::string>{"a.jpg", "hold-b.jpg"}));
}

// The diskfull job's own error arrives just after the cancel; it must still count as failed rather
// than cancelled, keep its message, and be run again by the next batch.
TEST_F(ConverterViewModelTest, AFailureOfItsOwnJustAfterACancelStillFails) {
    const auto model = makeModel();
    model->addFiles({file("a.jpg"), file("diskfull-b.jpg"), file("c.jpg")}, false, std::nullopt);
    model->startConversion();
    ASSERT_TRUE(waitUntil([&] { return runner->isHolding(); }));
    model->cancelConversion();
    EXPECT_EQ(toast(*model), "Conversion cancelled.");

    // The row says why, the summary counts it, and the next batch runs it again.
    ASSERT_TRUE(waitUntil([&] { return toast(*model) != "Conversion cancelled."; }));
    EXPECT_EQ(toast(*model), "Completed 1, failed 1.");
    EXPECT_TRUE(model->toastIsError());
    EXPECT_EQ(statuses(*model), (std::vector{Kind::completed, Kind::failed, Kind::queued}));
    EXPECT_EQ(model->jobs()[1].status.message(), "No space left on device");
    EXPECT_EQ(model->failedCount(), 1);
}

// The app's batch over the core's coordinator, with engines that wait for the stop and then end
// the way the real ones can: only an end that comes from the stop itself is a cancellation.
TEST_F(ConverterViewModelTest, OnlyTheStopItselfEndsAJobCancelled) {
    // afterStop is what the engine throws once it has seen the stop; expected and message are the
    // job's resulting status.
    struct Case {
        const char* name;
        std::exception_ptr afterStop;
        Kind expected;
        std::optional<std::string> message;
    };
    for (const Case& c : std::vector<Case>{
             {"ffmpeg ended by the runner", std::make_exception_ptr(quilkit::QuilProcessError::cancelled()),
              Kind::cancelled, std::nullopt},
             {"engine at a cancellation point", std::make_exception_ptr(quilkit::CancellationError()),
              Kind::cancelled, std::nullopt},
             {"ffmpeg out of disk space",
              std::make_exception_ptr(quilkit::QuilProcessError::nonZeroExit(1, "No space left on device")),
              Kind::failed, "No space left on device"},
             {"a broken file", std::make_exception_ptr(quilconvert::ConversionError::ffmpegFailed(1, "Invalid data")),
              Kind::failed, "FFmpeg failed (1): Invalid data"}}) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> running = false;
        // Polls the stop token every 5 ms, after setting running so the test knows the engine has
        // really started before it cancels.
        const auto waitForTheStop = [&](std::stop_token stop) -> fs::path {
            running = true;
            while (!stop.stop_requested()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            std::rethrow_exception(c.afterStop);
        };
        // Replaces the fake batch with the coordinator-backed one; only inspect and convertFFmpeg
        // are given, and inspection answers a 10-byte file.
        auto collaborators = fakes();
        collaborators.convertBatch = ConverterViewModel::Collaborators::coordinatorBatch({
            .inspect = [](const fs::path&, std::stop_token) { return quilconvert::MediaMetadata{.fileSizeBytes = 10}; },
            .convertImage = {},
            .convertAudioVideo = {},
            .convertFFmpeg = [&](const fs::path&, const fs::path&, const quilconvert::ConversionOptions&,
                                 std::optional<double>, const quilconvert::ProgressCallback&,
                                 std::stop_token stop) { return waitForTheStop(stop); },
        });
        ConverterViewModel model(std::move(collaborators));
        // The webmFFmpeg target sends clip.mp4 through convertFFmpeg, which is the only converter
        // given here.
        model.setTargetFormat(TargetFormat::webmFFmpeg);
        model.addFiles({file("clip.mp4")}, false, std::nullopt);
        // The batch is started only once inspection is done, so the engine and not the inspector
        // sees the stop.
        ASSERT_TRUE(waitUntil([&] { return model.jobs()[0].metadata.has_value(); }));
        model.startConversion();
        ASSERT_TRUE(waitUntil([&] { return running.load(); }));
        model.cancelConversion();
        ASSERT_TRUE(waitUntil([&] { return model.jobs()[0].status.kind() == c.expected; }));
        EXPECT_EQ(model.jobs()[0].status.message(), c.message);
        // Shuts the model down before it goes out of scope at the end of each case.
        model.shutdown();
    }
}

TEST_F(ConverterViewModelTest, RemovingAConvertingRowStopsItsJobAndLeavesItOutOfTheCounts) {
    // hold-: the engine stops at once; stubborn-: it finishes all the same (its output was on the
    // way when the click came). Either way the toast counts what the queue shows.
    for (const std::string converting : {"hold-a.jpg", "stubborn-a.jpg"}) {
        SCOPED_TRACE(converting);
        // Rearms the shared runner before each case, because the loop reuses it.
        runner->rearm();
        const auto model = makeModel();
        model->addFiles({file(converting), file("hold-b.jpg"), file("c.jpg")}, false, std::nullopt);
        model->startConversion();
        ASSERT_TRUE(waitUntil([&] { return runner->isHolding(); }));
        const quilkit::Uuid a = model->jobs()[0].id();
        const quilkit::Uuid b = model->jobs()[1].id();
        model->removeJob(b); // handed to the batch, not started: it never starts
        model->removeJob(a); // converting
        runner->release(converting);
        // The wait also needs the "Converted" summary, since the first toast after the removals
        // may be another one.
        ASSERT_TRUE(waitUntil([&] { return !model->isConverting() && toast(*model).starts_with("Converted"); }));
        EXPECT_EQ(toast(*model), "Converted 1 file(s) • Saved 750.0 KB (50%)");
        // Only c.jpg is left in the queue; a row removed while converting counts neither as
        // completed nor in the saved bytes, even in the stubborn case where its output was
        // finished.
        EXPECT_EQ(statuses(*model), std::vector{Kind::completed});
        EXPECT_EQ(model->completedCount(), 1);
        EXPECT_EQ(model->totalSavedBytes(), 750'000);
        const std::vector<std::string> started = runner->started();
        EXPECT_EQ(std::count(started.begin(), started.end(), "hold-b.jpg"), 0) << "the removed job never started";
    }
}

// Rows handed to a running batch keep the options they are converted with, while rows outside the
// batch follow new settings; the handed rows follow again once the batch has ended.
TEST_F(ConverterViewModelTest, RowsHandedToABatchKeepTheOptionsTheyAreConvertedWith) {
    const auto model = makeModel();
    model->addFiles({file("stubborn-a.jpg"), file("b.jpg")}, false, std::nullopt);
    // Precondition: the first image set jpg as the shared target.
    ASSERT_EQ(model->targetFormat(), TargetFormat::jpg);
    model->startConversion();
    ASSERT_TRUE(waitUntil([&] { return runner->isHolding(); }));
    // d.jpg arrives after the batch was formed, so it is not part of it.
    model->addFiles({file("d.jpg")}, false, std::nullopt);

    // A new format, mid-batch: the batch's rows keep theirs; the row added since follows it.
    model->setTargetFormat(TargetFormat::png);
    model->markCustomSettings();
    const auto formats = [&] {
        std::vector<TargetFormat> found;
        for (const MediaJob& job : model->jobs()) {
            found.push_back(job.options.targetFormat);
        }
        return found;
    };
    EXPECT_EQ(formats(), (std::vector<TargetFormat>{TargetFormat::jpg, TargetFormat::jpg, TargetFormat::png}));

    // Cancelled, the batch never reaches b.jpg; b keeps its options until the batch has ended,
    // then follows the settings again. The finished row keeps what it was written as.
    model->cancelConversion();
    model->setQuality(0.5);
    model->markCustomSettings();
    // After the cancel the batch has not ended yet, so b.jpg still holds jpg and the quality
    // change has not reached it.
    EXPECT_EQ(formats(), (std::vector<TargetFormat>{TargetFormat::jpg, TargetFormat::jpg, TargetFormat::png}));
    runner->release("stubborn-a.jpg");
    ASSERT_TRUE(waitUntil([&] { return model->jobs()[0].status.kind() == Kind::completed; }));
    // Once the stubborn job finishes and the batch ends, b.jpg takes the current settings, png at
    // quality 0.5.
    ASSERT_TRUE(waitUntil([&] { return formats()[1] == TargetFormat::png; }));
    EXPECT_EQ(formats(), (std::vector<TargetFormat>{TargetFormat::jpg, TargetFormat::png, TargetFormat::png}));
    // The finished row's result keeps the jpg format it was written with.
    EXPECT_EQ(model->jobs()[0].status.result()->targetFormat, TargetFormat::jpg);
    EXPECT_EQ(model->jobs()[1].options.quality, 0.5);
}

// A cancel is shown as an error toast but logged at info level under the converter category.
TEST_F(ConverterViewModelTest, ACancelIsLoggedAsInformation) {
    const auto model = makeModel();
    model->addFiles({file("hold-a.jpg")}, false, std::nullopt);
    model->startConversion();
    ASSERT_TRUE(waitUntil([&] { return runner->isHolding(); }));
    model->cancelConversion();
    EXPECT_TRUE(model->toastIsError()) << "the toast keeps its look";
    std::optional<quilkit::QuilLogEntry> logged;
    // Rescans the recent log on each poll, because the entry is written asynchronously.
    ASSERT_TRUE(waitUntil([&] {
        for (const quilkit::QuilLogEntry& entry : logger.recentEntries(20, quilkit::QuilLogLevel::debug)) {
            if (entry.message == "Conversion cancelled.") {
                logged = entry;
            }
        }
        return logged.has_value();
    }));
    EXPECT_EQ(logged->level, quilkit::QuilLogLevel::info);
    EXPECT_EQ(logged->category, "converter");
}

// A new batch started while a cancelled one drains must not take over the old batch's unstarted
// job, and the old batch's end must not clear the new batch's running flag or handle.
TEST_F(ConverterViewModelTest, ARestartWhileTheOldBatchDrainsKeepsBothApart) {
    const auto model = makeModel();
    // The first batch's engine notices the cancellation only when released; c.jpg is never handed over.
    model->addFiles({file("stubborn-a.jpg"), file("c.jpg")}, false, std::nullopt);
    model->startConversion();
    ASSERT_TRUE(waitUntil([&] { return runner->isHolding(); }));
    model->cancelConversion();

    // The restart is accepted even though the old batch has not ended yet.
    model->addFiles({file("hold-b.jpg")}, false, std::nullopt);
    model->startConversion();
    EXPECT_TRUE(model->isConverting());
    ASSERT_TRUE(waitUntil([&] { return runner->started().size() == 2; }));
    EXPECT_EQ(runner->started(), (std::vector<std::string>{"stubborn-a.jpg", "hold-b.jpg"}))
        << "c.jpg still belongs to the draining batch";

    // The old batch ends first: its end must leave the new batch's flag and handle alone.
    const auto summariesLogged = [&] {
        const auto entries = logger.recentEntries(20, quilkit::QuilLogLevel::debug);
        return std::count_if(entries.begin(), entries.end(), [](const quilkit::QuilLogEntry& entry) {
            return entry.message.starts_with("Converted 1 file(s)");
        });
    };
    runner->release("stubborn-a.jpg");
    // After the old batch ends: a.jpg completed, c.jpg is back to queued, and hold-b.jpg is still
    // converting in the new batch.
    ASSERT_TRUE(waitUntil([&] {
        return summariesLogged() == 1 &&
               statuses(*model) == std::vector{Kind::completed, Kind::queued, Kind::converting};
    }));
    EXPECT_TRUE(model->isConverting());
    // A start while a batch runs starts nothing, so the batch count stays at 2.
    model->startConversion();
    EXPECT_EQ(runner->batches(), 2) << "the new batch is still the running one";

    // Once the old batch has ended, its unstarted job is pending again, and runs once.
    runner->release("hold-b.jpg");
    ASSERT_TRUE(waitUntil([&] {
        return summariesLogged() == 2 && !model->isConverting() &&
               statuses(*model) == std::vector{Kind::completed, Kind::queued, Kind::completed};
    }));
    // The third batch picks up c.jpg alone, so it runs exactly once.
    runner->rearm();
    model->startConversion();
    ASSERT_TRUE(waitUntil([&] { return runner->batches() == 3 && !model->isConverting(); }));
    EXPECT_EQ(runner->started(), (std::vector<std::string>{"stubborn-a.jpg", "hold-b.jpg", "c.jpg"}));
}

// Removing the selected row selects the first remaining job and emits jobRemoved with the removed
// row; emptying the queue clears the selection.
TEST_F(ConverterViewModelTest, RemovingMovesTheSelectionToTheFirstRemainingJob) {
    const auto model = makeModel();
    model->addFiles({file("a.jpg"), file("b.jpg"), file("c.jpg")}, false, std::nullopt);
    const auto ids = std::vector{model->jobs()[0].id(), model->jobs()[1].id(), model->jobs()[2].id()};
    std::vector<int> removedRows;
    QObject::connect(model.get(), &ConverterViewModel::jobRemoved, [&](int row) { removedRows.push_back(row); });

    model->setSelectedJobID(ids[1]);
    model->removeJob(ids[1]);
    EXPECT_EQ(model->selectedJobID(), ids[0]);
    EXPECT_EQ(removedRows, std::vector<int>{1});
    model->removeJob(ids[0]);
    model->removeJob(ids[2]);
    EXPECT_TRUE(model->jobs().empty());
    EXPECT_EQ(model->selectedJobID(), std::nullopt);
}

// Clearing mid-batch empties the queue, cancels the batch at once, and events the stopping batch
// sends afterwards must not recreate rows.
TEST_F(ConverterViewModelTest, ClearingDuringABatchCancelsIt) {
    const auto model = makeModel();
    model->addFiles({file("hold-a.jpg"), file("b.jpg")}, false, std::nullopt);
    model->startConversion();
    ASSERT_TRUE(waitUntil([&] { return runner->isHolding(); }));
    model->clearAll();
    EXPECT_TRUE(model->jobs().empty());
    EXPECT_EQ(model->selectedJobID(), std::nullopt);
    EXPECT_FALSE(model->isConverting());
    EXPECT_EQ(toast(*model), "Conversion cancelled.");
    // Waits for the runner to let go, then gives late events 50 ms to arrive before checking the
    // queue is still empty.
    ASSERT_TRUE(waitUntil([&] { return !runner->isHolding(); }));
    QTest::qWait(50);
    EXPECT_TRUE(model->jobs().empty()) << "late events find no job";
}

TEST_F(ConverterViewModelTest, PanelsAddMediaAndSetTheOutputFolder) {
    const auto model = makeModel();
    // No media set up for the panel: it acts as cancelled and adds nothing.
    model->chooseFilesPanel();
    EXPECT_TRUE(model->jobs().empty()) << "cancelled panel";
    // One file and one folder; the folder is expanded to its media as in
    // QueuesTheMediaOfAFolderOneLevelDeep.
    nextMedia = {file("a.jpg"), dir.path()};
    model->chooseFilesPanel();
    EXPECT_EQ(prompts, (std::vector<std::string>{"Add Media", "Add Media"}));
    EXPECT_EQ(model->jobs().size(), 2U) << "the file, and the folder's one media file";

    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    nextFolder = out;
    model->chooseOutputFolderPanel();
    EXPECT_EQ(prompts.back(), "Choose Output Folder");
    EXPECT_EQ(model->outputDirectoryURL(), out);
    // The chosen output folder is also kept as a bookmark.
    EXPECT_EQ(bookmarks, std::vector<fs::path>{out});
    EXPECT_EQ(toast(*model), "Output folder: out");
    EXPECT_EQ(model->jobs()[0].options.outputDirectory, out) << "queued jobs follow";

    // Resetting writes output next to each source again, for the setting and for the queued job.
    model->resetOutputFolderToSource();
    EXPECT_EQ(model->outputDirectoryURL(), std::nullopt);
    EXPECT_EQ(model->jobs()[0].options.outputDirectory, std::nullopt);

    model->revealInFileManager(dir.path() / "a.jpg");
    EXPECT_EQ(revealed, std::vector<fs::path>{dir.path() / "a.jpg"});
}

// A watch folder that does not exist is still stored as the choice, but watching stays off and an
// error toast names the path.
TEST_F(ConverterViewModelTest, ReportsAWatchFolderThatCannotBeWatched) {
    const auto model = makeModel();
    nextFolder = dir.path() / "missing";
    model->chooseWatchFolderPanel();
    EXPECT_EQ(prompts, std::vector<std::string>{"Select Watch Folder"});
    EXPECT_EQ(model->watchFolderURL(), dir.path() / "missing");
    EXPECT_FALSE(model->isWatchingFolder());
    EXPECT_EQ(toast(*model), "Cannot watch " + (dir.path() / "missing").string() + ": there is no such folder.");
    EXPECT_TRUE(model->toastIsError());

    // In Turkish too, with no English left in it; a file of that name is no folder either.
    model->setLanguage(quilkit::QuilLanguage::tr);
    model->toggleWatchFolder();
    EXPECT_FALSE(model->isWatchingFolder());
    EXPECT_EQ(toast(*model), (dir.path() / "missing").string() + " izlenemiyor: böyle bir klasör yok.");
    // A regular file now has the folder's name, and it is refused with the same reason.
    writeFile(dir.path() / "missing", "x");
    model->toggleWatchFolder();
    EXPECT_FALSE(model->isWatchingFolder());
    EXPECT_EQ(toast(*model), (dir.path() / "missing").string() + " izlenemiyor: böyle bir klasör yok.");
}

namespace {
// While alive (and `lend` holds), the process's real user is "nobody"; the effective and saved
// users stay the superuser, so it keeps every right it had and takes its real user back after.
class RealUserLent {
public:
    // lent_ is true only when lending was asked for and setresuid succeeded; when lend is false no
    // call is made, and the check flags a lend that was asked for and failed.
    explicit RealUserLent(bool lend) : lent_(lend && ::setresuid(65534, 0, 0) == 0) {
        EXPECT_EQ(lent_, lend) << "the superuser could not change its real user";
    }
    // Takes the real user back only if it was lent, so a failed lend leaves nothing to undo.
    ~RealUserLent() {
        if (lent_) {
            EXPECT_EQ(::setresuid(0, 0, 0), 0);
        }
    }
    // Not copyable, so the real user is taken back exactly once.
    RealUserLent(const RealUserLent&) = delete;
    RealUserLent& operator=(const RealUserLent&) = delete;

private:
    bool lent_;
};
} // namespace

TEST_F(ConverterViewModelTest, SaysWhyAnExistingFolderCannotBeWatchedInTheInterfaceLanguage) {
    // The watcher's refusal is English and names no reason; the toast says the likely one in the
    // language shown, with no English left in a Turkish one.
    struct Case {
        std::string folder;
        std::string english, turkish;
        fs::perms permissions;
    };
    // The unwatchable folder keeps every permission and must still be refused with the limit
    // reason; the locked folder, with no permissions, gives the permission reason.
    std::vector<Case> cases{
        {"unwatchable",
         ": the system would not watch it, most likely because too many folders are watched already.",
         " izlenemiyor: sistem bu klasörü izlemedi; büyük olasılıkla zaten çok fazla klasör izleniyor.", fs::perms::all},
    };
    cases.push_back({"locked", ": you have no permission to read this folder.",
                     " izlenemiyor: bu klasörü okuma izniniz yok.", fs::perms::none});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const fs::path folder = dir.path() / c.folder;
        fs::create_directories(folder);
        fs::permissions(folder, c.permissions);
        // The superuser reads every folder. Run as it (as CI does), the test lends the process
        // an ordinary real user for the row: the kernel asks the real user whether it may read
        // the folder, and every file the model writes is still written as the superuser.
        const RealUserLent asSomeoneElse(c.permissions == fs::perms::none && geteuid() == 0);
        const auto model = makeModel();
        model->setLanguage(quilkit::QuilLanguage::en); // the case before left Turkish stored
        nextFolder = folder;
        model->chooseWatchFolderPanel();
        EXPECT_FALSE(model->isWatchingFolder());
        EXPECT_EQ(toast(*model), "Cannot watch " + folder.string() + c.english);
        EXPECT_TRUE(model->toastIsError());
        model->setLanguage(quilkit::QuilLanguage::tr);
        // Toggling retries the stored folder, now with Turkish text.
        model->toggleWatchFolder();
        EXPECT_FALSE(model->isWatchingFolder());
        EXPECT_EQ(toast(*model), folder.string() + c.turkish);
        // Gives the folder its permissions back so the test directory can be removed.
        fs::permissions(folder, fs::perms::all);
    }
}

// A file reported by the watcher is queued with the watched folder's Converted subfolder as its
// output, is inspected, waits for the next start while a batch runs, and keeps that output folder
// when the output setting changes.
TEST_F(ConverterViewModelTest, QueuesWatchedFilesIntoConvertedAndKeepsThatFolder) {
    const fs::path watched = dir.path() / "inbox";
    fs::create_directories(watched);
    const auto model = makeModel();
    nextFolder = watched;
    model->chooseWatchFolderPanel();
    EXPECT_TRUE(model->isWatchingFolder());
    EXPECT_EQ(toast(*model), "Watching 'inbox' for new media.");

    // A batch is running, so the detected file is inspected and waits for the next start.
    model->addFiles({file("hold-a.jpg"), file("b.jpg")}, false, std::nullopt);
    model->startConversion();
    ASSERT_TRUE(waitUntil([&] { return runner->isHolding(); }));
    // Stands in for the watcher's detection of a new file in the inbox.
    watch->report({file("inbox/new.jpg")});
    ASSERT_TRUE(waitUntil([&] { return model->jobs().size() == 3; }));
    EXPECT_EQ(toast(*model), "Watch Folder detected 1 new file(s) — converting...");
    ASSERT_TRUE(waitUntil([&] { return model->jobs()[2].metadata.has_value(); }));
    // Gives the detected job time to start if it wrongly would; it must stay queued because a
    // batch is running.
    QTest::qWait(50);
    EXPECT_EQ(model->jobs()[2].status.kind(), Kind::queued);
    EXPECT_EQ(model->jobs()[2].options.outputDirectory, watched / "Converted");

    // A re-sync keeps the watched job's folder, and the options a running batch converts b.jpg
    // with; b.jpg follows the new folder once that batch has ended.
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    nextFolder = out;
    model->chooseOutputFolderPanel();
    EXPECT_EQ(model->jobs()[2].options.outputDirectory, watched / "Converted");
    // b.jpg was handed to the running batch, so it keeps having no output folder.
    EXPECT_EQ(model->jobs()[1].options.outputDirectory, std::nullopt) << "handed to the running batch";

    runner->release();
    ASSERT_TRUE(waitUntil([&] { return !model->isConverting(); }));
    // The batch ending does not start the watched job by itself; it waits for the next start.
    EXPECT_EQ(model->jobs()[2].status.kind(), Kind::queued);
    model->startConversion();
    ASSERT_TRUE(waitUntil([&] { return runner->batches() == 2 && !model->isConverting(); }));
    EXPECT_EQ(model->jobs()[2].status.kind(), Kind::completed);
    EXPECT_EQ(runner->started().back(), "new.jpg");
}

// Toggling with no folder opens the panel once; later toggles pause and resume the same folder
// without a panel.
TEST_F(ConverterViewModelTest, PausesAndResumesTheWatchWithoutAPanel) {
    const fs::path watched = dir.path() / "inbox";
    fs::create_directories(watched);
    const auto model = makeModel();
    nextFolder = watched;
    model->toggleWatchFolder();
    EXPECT_EQ(prompts.size(), 1U) << "no folder yet: the panel";
    EXPECT_TRUE(model->isWatchingFolder());

    model->toggleWatchFolder();
    EXPECT_FALSE(model->isWatchingFolder());
    EXPECT_EQ(watch->stops(), 1);
    EXPECT_EQ(toast(*model), "Watch Folder paused.");
    EXPECT_EQ(model->watchFolderURL(), watched);

    model->toggleWatchFolder();
    EXPECT_TRUE(model->isWatchingFolder());
    EXPECT_EQ(watch->starts(), 2);
    EXPECT_EQ(prompts.size(), 1U);
    EXPECT_EQ(toast(*model), "Watching 'inbox' for new media.");

    // The folder goes away while paused: resuming reports it and leaves watching off.
    model->toggleWatchFolder();
    // The folder is deleted while paused, so resuming fails with an error toast and opens no
    // panel.
    fs::remove_all(watched);
    model->toggleWatchFolder();
    EXPECT_FALSE(model->isWatchingFolder());
    EXPECT_TRUE(model->toastIsError());
    EXPECT_EQ(prompts.size(), 1U);
}

// Shutdown stops and joins the batch before it returns, stops the watch once, and status reports
// arriving afterwards change no row.
TEST_F(ConverterViewModelTest, ShutdownStopsEveryThreadAndDropsLateReports) {
    const auto model = makeModel();
    nextFolder = dir.path();
    model->chooseWatchFolderPanel();
    model->addFiles({file("hold-a.jpg"), file("b.jpg")}, false, std::nullopt);
    model->startConversion();
    ASSERT_TRUE(waitUntil([&] { return runner->isHolding(); }));

    model->shutdown();
    EXPECT_FALSE(runner->isHolding()) << "the batch was stopped and joined";
    EXPECT_EQ(watch->stops(), 1);
    QTest::qWait(50);
    // b.jpg was never started, and no late report may change its row.
    EXPECT_EQ(model->jobs()[1].status.kind(), Kind::queued);
    // Calls shutdown a second time on a model that is already shut down.
    model->shutdown();
}

} // namespace
} // namespace quiltest
