// The view model on the real conversion core and folder watcher, with real media.
#include "ConverterViewModelFixture.hpp"

#include "QuilConvertCore/External/FFmpegEngineAdapter.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/MediaProbe.hpp"

#include <QElapsedTimer>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace quiltest {
namespace {

using quilconvert::TargetFormat;
using Kind = JobStatus::Kind;

// The ffmpeg processes this test program started and that still run.
int runningFFmpegChildren() {
    // Counts processes by reading /proc. With the error_code form of the iterator, a /proc that
    // cannot be opened ends the loop at once and the result is 0 instead of an exception.
    int count = 0;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // Entries that are not processes, and processes that exit between listing and reading,
        // have no readable stat line, so they are skipped.
        if (!std::getline(stat, line)) {
            continue;
        }
        // "pid (comm) state ppid ..."; the name may hold blanks, so read from the last ")".
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        // After the last ")" come the state and then the parent pid. For example, "123 (ffmpeg) S
        // 456 ..." yields state 'S' and parent 456.
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        // Zombies are left out. A killed ffmpeg that has not been reaped yet still has a stat
        // entry with state Z, and counting it would keep the count above zero after the process
        // has really stopped.
        if (parent == getpid() && state != 'Z' && line.substr(open + 1, close - open - 1) == "ffmpeg") {
            ++count;
        }
    }
    return count;
}

// Collects the dot-named entries in a folder, which the tests expect to be empty once a job
// completes, is cancelled or its model is destroyed. This form of the iterator throws if the
// folder is missing.
std::vector<std::string> hiddenNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with('.')) {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}

class ConverterViewModelCoreTest : public ConverterViewModelTest {
protected:
    // The real core and watcher; the panels, reveal and logger stay the test's.
    std::unique_ptr<ConverterViewModel> makeRealModel() {
        auto collaborators = quilconvert::ConverterViewModelCollaborators::makeDefault();
        const auto stand = fakes();
        collaborators.chooseMedia = stand.chooseMedia;
        collaborators.chooseFolder = stand.chooseFolder;
        collaborators.reveal = stand.reveal;
        collaborators.saveBookmark = stand.saveBookmark;
        collaborators.logger = &logger;
        return std::make_unique<ConverterViewModel>(std::move(collaborators));
    }

    // Builds a fresh adapter on each call and asks it whether ffmpeg can be used. The tests skip
    // themselves when it cannot.
    static bool hasFFmpeg() { return quilconvert::FFmpegEngineAdapter().isAvailable(); }

    // A clip long enough that converting it to WebM outlasts the test's reaction.
    fs::path longClip() {
        // A 30-second clip at 640×360 and 25 fps is 750 frames, enough that a WebM encode is still
        // running when the test cancels it or destroys the model.
        ClipSpec spec;
        spec.seconds = 30;
        spec.width = 640;
        spec.height = 360;
        spec.fps = 25;
        return makeClip(dir.path() / "src" / "long.mp4", spec);
    }
};

// The photo's output is a JPEG beside its source. The clip's output keeps .mp4, so it is written
// under a -converted name instead of over its source.
TEST_F(ConverterViewModelCoreTest, ConvertsAnImageAndAClip) {
    if (!hasFFmpeg()) {
        GTEST_SKIP() << "the clip is made with ffmpeg";
    }
    const fs::path photo = makeImage(dir.path() / "src" / "photo.png", ImageSpec{.width = 96, .height = 64});
    ClipSpec spec;
    spec.seconds = 2;
    const fs::path clip = makeClip(dir.path() / "src" / "clip.mp4", spec);
    const auto model = makeRealModel();
    model->addFiles({photo, clip}, false, std::nullopt);
    model->startConversion();
    // Five minutes is the bound, because here the core encodes real media.
    ASSERT_TRUE(waitUntil([&] { return !model->isConverting(); }, 300'000));

    // If a row did not complete, the failure prints both rows' messages.
    ASSERT_EQ(statuses(*model), (std::vector{Kind::completed, Kind::completed}))
        << model->jobs()[0].status.message().value_or("") << model->jobs()[1].status.message().value_or("");
    const auto results = model->completedResults();
    EXPECT_EQ(results[0].outputURL, dir.path() / "src" / "photo.jpg");
    EXPECT_EQ(results[1].outputURL, dir.path() / "src" / "clip-converted.mp4");
    for (const ConversionResult& result : results) {
        EXPECT_GT(fs::file_size(result.outputURL), 0U);
    }
    // Tiny sources may grow; the toast then gives the growth rather than what was saved.
    EXPECT_TRUE(toast(*model).starts_with("Converted 2 file(s) • ")) << toast(*model);
    EXPECT_TRUE(hiddenNames(dir.path() / "src").empty());
}

// Ogg takes a sound's name, and older films are kept in it: what the file holds decides what it
// can become, whether GIF was chosen before the files came (a video already queued) or after.
TEST_F(ConverterViewModelCoreTest, AFilmUnderASoundsNameBecomesAGifAndSoundStaysSound) {
    if (!hasFFmpeg()) {
        GTEST_SKIP() << "the clips are made with ffmpeg";
    }
    struct Case {
        const char* name;
        bool gifChosenFirst;
    };
    // Each case works in its own subfolder with its own model, so the outputs of one case cannot
    // meet those of the other.
    for (const Case& c : {Case{"chosen after", false}, Case{"chosen before", true}}) {
        SCOPED_TRACE(c.name);
        const fs::path source = dir.path() / "src" / (c.gifChosenFirst ? "before" : "after");
        const fs::path clip = makeClip(source / "clip.mp4");
        const fs::path film = makeClip(source / "film.ogg", {.videoCodec = "libtheora", .audioCodec = "libvorbis"});
        // A Vorbis track with width 0, which the test expects inspection to classify as audio.
        const fs::path song = makeClip(source / "song.ogg", {.width = 0, .audioCodec = "libvorbis"});
        const auto model = makeRealModel();
        if (c.gifChosenFirst) {
            model->addFiles({clip}, false, std::nullopt);
            model->setTargetFormat(TargetFormat::gif);
            model->markCustomSettings();
        }
        model->addFiles({film, song}, false, std::nullopt);
        // Inspection is what sets each job's media kind and metadata. The target is therefore
        // checked only after every job has metadata.
        ASSERT_TRUE(waitUntil([&] {
            const auto jobs = model->jobs();
            return std::all_of(jobs.begin(), jobs.end(), [](const MediaJob& job) { return job.metadata.has_value(); });
        }, 60'000));
        if (!c.gifChosenFirst) {
            model->setTargetFormat(TargetFormat::gif);
            model->markCustomSettings();
        }
        const auto jobs = model->jobs();
        // The "before" case also holds the mp4 clip, giving three jobs instead of two. Film and
        // song are always the last two, so they are indexed from the end.
        ASSERT_EQ(jobs.size(), c.gifChosenFirst ? 3U : 2U);
        const MediaJob& filmJob = jobs[jobs.size() - 2];
        const MediaJob& songJob = jobs.back();
        EXPECT_EQ(filmJob.mediaKind, quilconvert::MediaKind::video);
        EXPECT_EQ(filmJob.options.targetFormat, TargetFormat::gif);
        EXPECT_EQ(songJob.mediaKind, quilconvert::MediaKind::audio);
        // GIF applies only to the video. The sound gets m4aAAC in both orders.
        EXPECT_EQ(songJob.options.targetFormat, TargetFormat::m4aAAC);

        model->startConversion();
        ASSERT_TRUE(waitUntil([&] { return !model->isConverting(); }, 300'000));
        for (const MediaJob& job : model->jobs()) {
            EXPECT_EQ(job.status.kind(), Kind::completed) << job.fileName() << ": " << job.status.message().value_or("");
        }
        // The output must begin with the GIF89a signature, not merely exist.
        EXPECT_TRUE(readFile(source / "film.gif").starts_with("GIF89a"));
        EXPECT_TRUE(fs::exists(source / "song.m4a"));
    }
}

TEST_F(ConverterViewModelCoreTest, CutOffAndCorruptPicturesFailTheirRowsWithWhatIsWrong) {
    const fs::path source = dir.path() / "src";
    makeDamagedImage(source / "cut.jpg", Damage::cutOff);
    makeDamagedImage(source / "corrupt.png", Damage::corrupt);
    makeDamagedImage(source / "cut.heic", Damage::cutOff);
    const auto model = makeRealModel();
    // The same model serves every target. clearAll at the end of each round means each round
    // starts with exactly three jobs. The WebP round is skipped without ffmpeg.
    for (const TargetFormat target : {TargetFormat::jpg, TargetFormat::png, TargetFormat::webpFFmpeg}) {
        if (target.requiresFFmpeg() && !hasFFmpeg()) {
            continue;
        }
        SCOPED_TRACE(target.rawValue());
        model->setTargetFormat(target);
        model->addFiles({source / "cut.jpg", source / "corrupt.png", source / "cut.heic"}, false, std::nullopt);
        model->startConversion();
        ASSERT_TRUE(waitUntil([&] { return !model->isConverting(); }, 120'000));
        const auto jobs = model->jobs();
        ASSERT_EQ(jobs.size(), 3u);
        for (const auto& job : jobs) {
            EXPECT_EQ(job.status.kind(), Kind::failed);
        }
        // Each message names the file and how it is damaged. The cut-off HEIC reads the same as
        // the cut-off JPEG.
        EXPECT_EQ(jobs[0].status.message(), "Could not read image data: cut.jpg is cut off and ends before its last row.");
        EXPECT_EQ(jobs[1].status.message(),
                  "Could not read image data: corrupt.png is damaged; its picture data does not decode.");
        EXPECT_EQ(jobs[2].status.message(),
                  "Could not read image data: cut.heic is cut off and ends before its last row.");
        EXPECT_EQ(toast(*model), "Completed 0, failed 3.");
        // Failed rows must leave no output or partial file. Only the three sources remain, in the
        // sorted order folderEntries gives.
        EXPECT_EQ(quiltest::folderEntries(source), (std::vector<std::string>{"corrupt.png", "cut.heic", "cut.jpg"}));
        model->clearAll();
    }
}

TEST_F(ConverterViewModelCoreTest, AnOutputWrittenIntoTheWatchedFolderIsNeverQueuedAgain) {
    const fs::path watched = dir.path() / "inbox";
    fs::create_directories(watched);
    const fs::path photo = makeImage(dir.path() / "src" / "photo.png");
    const auto model = makeRealModel();
    model->setOutputDirectoryURL(watched);
    nextFolder = watched;
    model->chooseWatchFolderPanel();
    ASSERT_TRUE(model->isWatchingFolder());

    model->addFiles({photo}, false, std::nullopt);
    model->startConversion();
    // The GUI thread is busy while the output takes its name and the watcher rescans: nothing it
    // would learn from the completed event could reach the watcher in time.
    const fs::path output = watched / "photo.jpg";
    QElapsedTimer clock;
    clock.start();
    // A plain sleep, unlike waitUntil, processes no Qt events, so the model cannot handle the
    // completion while the output appears.
    while (!fs::exists(output) && clock.elapsed() < 60'000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(fs::exists(output));
    // The extra 1.5 seconds gives the watcher time to rescan and see the new output before the GUI
    // thread resumes.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    ASSERT_TRUE(waitUntil([&] { return !model->isConverting(); }));
    // Processing events for a second lets any late report from the watcher add a job before the
    // count is checked.
    QTest::qWait(1000);
    EXPECT_EQ(model->jobs().size(), 1U);
    EXPECT_EQ(model->jobs()[0].status.kind(), Kind::completed);
    // None of the last 50 log entries at debug level may mention a watch detection.
    for (const auto& entry : logger.recentEntries(50, quilkit::QuilLogLevel::debug)) {
        EXPECT_EQ(entry.message.find("Watch Folder detected"), std::string::npos);
    }

    // A file someone else puts there is still picked up.
    makeImage(dir.path() / "staging.png");
    // Made elsewhere and then renamed within the same test folder, the image appears in the
    // watched folder whole, in one step.
    fs::rename(dir.path() / "staging.png", watched / "dropped.png");
    ASSERT_TRUE(waitUntil([&] { return model->jobs().size() == 2; }));
    // A job picked up from the watched folder writes its output back into that folder.
    EXPECT_EQ(model->jobs()[1].options.outputDirectory, watched);
    ASSERT_TRUE(waitUntil([&] {
        return !model->isConverting() && model->jobs()[1].status.kind() == Kind::completed;
    }));
    // Once the dropped file completes, its own output in the watched folder must not be queued
    // either, so there are still two jobs.
    QTest::qWait(1000);
    EXPECT_EQ(model->jobs().size(), 2U);
}

TEST_F(ConverterViewModelCoreTest, ACancelledFFmpegJobEndsCancelledAtOnceAndLeavesNothingBehind) {
    if (!hasFFmpeg()) {
        GTEST_SKIP() << "no ffmpeg installed";
    }
    const fs::path clip = longClip();
    const auto model = makeRealModel();
    model->setTargetFormat(TargetFormat::webmFFmpeg);
    model->addFiles({clip}, false, std::nullopt);
    model->startConversion();
    // Waits until exactly one ffmpeg child of this process is running, so the cancel reaches an
    // encode that is actually in progress.
    ASSERT_TRUE(waitUntil([] { return runningFFmpegChildren() == 1; }, 60'000));

    model->cancelConversion();
    // ffmpeg is told to stop and killed after a short grace: half a second, ten times that here.
    EXPECT_TRUE(waitUntil([] { return runningFFmpegChildren() == 0; }, 5'000));
    // The row's status may settle later than the process stops, so it gets its own 30-second
    // bound.
    ASSERT_TRUE(waitUntil([&] { return model->jobs()[0].status.kind() == Kind::cancelled; }, 30'000));
    // Nothing completed before the cancel, so no summary replaces the cancel's own toast.
    QTest::qWait(500);
    EXPECT_EQ(toast(*model), "Conversion cancelled.");
    // A cancelled encode leaves neither dot-named files nor a long.webm behind.
    EXPECT_TRUE(hiddenNames(clip.parent_path()).empty());
    EXPECT_FALSE(fs::exists(clip.parent_path() / "long.webm"));
}

TEST_F(ConverterViewModelCoreTest, DestroyingTheModelMidFFmpegStopsItWithinSeconds) {
    if (!hasFFmpeg()) {
        GTEST_SKIP() << "no ffmpeg installed";
    }
    const fs::path clip = longClip();
    auto model = makeRealModel();
    model->setTargetFormat(TargetFormat::webmFFmpeg);
    model->addFiles({clip}, false, std::nullopt);
    model->startConversion();
    ASSERT_TRUE(waitUntil([] { return runningFFmpegChildren() == 1; }, 60'000));

    QElapsedTimer clock;
    clock.start();
    // reset runs the destructor on this thread, which must return within 30 seconds. The child
    // count is checked right afterwards, with no wait, so the destructor itself must have stopped
    // ffmpeg.
    model.reset();
    EXPECT_LT(clock.elapsed(), 30'000);
    EXPECT_EQ(runningFFmpegChildren(), 0);
    EXPECT_TRUE(hiddenNames(clip.parent_path()).empty());
    // The checks come straight after the destructor, so it must already have removed any partial
    // output.
    EXPECT_FALSE(fs::exists(clip.parent_path() / "long.webm"));
}

} // namespace
} // namespace quiltest
