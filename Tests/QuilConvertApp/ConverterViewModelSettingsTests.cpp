/*
 * Tests for the converter view model's settings: its launch defaults and log line, the per-kind
 * options it derives, how presets load, the custom pixel text kept in step with the maximum
 * dimension, toast replacement and timing, the live bitrate preview, and language switching. Each
 * test builds its own model through the fixture's makeModel, so no setting carries over from one
 * test to the next. The fixture's logger, temporary folder and helpers (file, toast, waitUntil)
 * let the tests read back what the model logged, showed or inspected. The preview tests check
 * results against TargetBitrateCalculator and NativeAVEngine::plannedBitrates instead of fixed
 * figures, so the shown rate and the encoded rate must agree.
 */
#include "ConverterViewModelFixture.hpp"

#include "QuilConvertCore/Engines/NativeAVEngine.hpp"
#include "QuilConvertCore/Utilities/TargetBitrateCalculator.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"

#include <QElapsedTimer>

namespace quiltest {
namespace {

using quilconvert::ConversionPreset;
using quilconvert::MediaKind;
using quilconvert::TargetFormat;
using quilconvert::TargetSizeSpec;

TEST_F(ConverterViewModelTest, StartsFromTheBuiltInSettingsAndLogsTheLaunch) {
    const auto model = makeModel();
    EXPECT_TRUE(model->jobs().empty());
    EXPECT_EQ(model->selectedJobID(), std::nullopt);
    EXPECT_EQ(model->selectedPreset(), ConversionPreset::webSEO);
    EXPECT_EQ(model->targetFormat(), TargetFormat::jpg);
    EXPECT_DOUBLE_EQ(model->quality(), 0.8);
    EXPECT_EQ(model->maxDimension(), 1920);
    EXPECT_EQ(model->customMaxDimensionText(), "1920");
    EXPECT_FALSE(model->targetSizeEnabled());
    EXPECT_DOUBLE_EQ(model->targetSizeMB(), 15.5);
    EXPECT_TRUE(model->stripMetadata());
    EXPECT_EQ(model->audioBitrateKbps(), 192);
    EXPECT_DOUBLE_EQ(model->gifFPS(), 12.0);
    EXPECT_DOUBLE_EQ(model->gifMaxDurationSeconds(), 15.0);
    EXPECT_EQ(model->outputDirectoryURL(), std::nullopt);
    EXPECT_EQ(model->watchFolderURL(), std::nullopt);
    EXPECT_FALSE(model->isWatchingFolder());
    EXPECT_FALSE(model->isConverting());
    EXPECT_EQ(model->language(), quilkit::QuilLanguage::current());
    EXPECT_TRUE(model->ffmpegAvailable());
    EXPECT_EQ(model->toastMessage(), std::nullopt);
    EXPECT_FALSE(model->toastIsError());
    EXPECT_FALSE(model->showVersionLogsSheet());

    // With the debug filter the log holds exactly one entry, so building the model writes the
    // launch line and nothing else.
    const auto entries = logger.recentEntries(10, quilkit::QuilLogLevel::debug);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].category, "lifecycle");
    // The ffmpeg flag in the message reads "true", matching ffmpegAvailable checked above.
    EXPECT_EQ(entries[0].message, "Launched QuilConvert " + model->appVersion().detailedDisplay() + " (ffmpeg: true)");
}

TEST_F(ConverterViewModelTest, DerivesEachKindsOptionsFromTheSettings) {
    const fs::path override = dir.path() / "override";
    // Each row applies its settings to a fresh model, asks currentOptions for one media kind with
    // an optional override folder, and lists the fields expected back.
    struct Case {
        std::string name;
        std::function<void(ConverterViewModel&)> settings;
        MediaKind kind;
        std::optional<fs::path> overrideFolder;
        TargetFormat format;
        std::optional<int> maxDimension;
        std::optional<TargetSizeSpec> targetSize;
        int audioKbps;
        std::optional<fs::path> outputDirectory;
    };
    // Worked examples: 0.05 MB comes back as a spec of 0.1 MB; an audio rate of 500 comes back as
    // 320 in both the spec and the options; ProRes yields no size spec even with the mode on; an
    // audio job gets no maximum dimension.
    const std::vector<Case> cases{
        {"video with jpg falls back to H.264", [](auto&) {}, MediaKind::video, {}, TargetFormat::mp4H264, 1920, {}, 192, {}},
        {"video keeps gif", [](auto& m) { m.setTargetFormat(TargetFormat::gif); }, MediaKind::video, {},
         TargetFormat::gif, 1920, {}, 192, {}},
        {"audio with mp4H264 takes m4a without a size limit",
         [](auto& m) { m.setTargetFormat(TargetFormat::mp4H264); }, MediaKind::audio, {}, TargetFormat::m4aAAC,
         std::nullopt, {}, 192, {}},
        {"0.05 MB is raised to 0.1 MB",
         [](auto& m) {
             m.setTargetFormat(TargetFormat::mp4HEVC);
             m.setTargetSizeEnabled(true);
             m.setTargetSizeMB(0.05);
         },
         MediaKind::video, {}, TargetFormat::mp4HEVC, 1920, TargetSizeSpec{0.1, 192, 0.94}, 192, {}},
        {"audio 500 is limited to 320",
         [](auto& m) {
             m.setTargetFormat(TargetFormat::mp4HEVC);
             m.setTargetSizeEnabled(true);
             m.setAudioBitrateKbps(500);
         },
         MediaKind::video, {}, TargetFormat::mp4HEVC, 1920, TargetSizeSpec{15.5, 320, 0.94}, 320, {}},
        {"ProRes has no target size",
         [](auto& m) {
             m.setTargetFormat(TargetFormat::movProRes);
             m.setTargetSizeEnabled(true);
         },
         MediaKind::video, {}, TargetFormat::movProRes, 1920, {}, 192, {}},
        {"the override folder wins over the output folder",
         [&](auto& m) { m.setOutputDirectoryURL(dir.path() / "out"); }, MediaKind::image, override,
         TargetFormat::jpg, 1920, {}, 192, override},
        {"without an override the output folder applies",
         [&](auto& m) { m.setOutputDirectoryURL(dir.path() / "out"); }, MediaKind::image, {}, TargetFormat::jpg, 1920,
         {}, 192, dir.path() / "out"},
    };
    // A fresh model per case keeps one case's setters from leaking into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto model = makeModel();
        c.settings(*model);
        const auto options = model->currentOptions(c.kind, c.overrideFolder);
        EXPECT_EQ(options.targetFormat, c.format);
        EXPECT_EQ(options.maxDimension, c.maxDimension);
        EXPECT_EQ(options.targetSize, c.targetSize);
        EXPECT_EQ(options.audioBitrateKbps, c.audioKbps);
        EXPECT_EQ(options.outputDirectory, c.outputDirectory);
        // No case touches these two, so every case sees the defaults: 15 s GIFs and no
        // overwriting.
        EXPECT_EQ(options.gifMaxDurationSeconds, 15.0);
        EXPECT_FALSE(options.overwriteExisting);
    }
}

TEST_F(ConverterViewModelTest, LoadsAPresetIntoTheSettings) {
    const auto model = makeModel();
    // On an empty queue the preset is asked without a media kind: WhatsApp gives its video values.
    model->applyPreset(ConversionPreset::whatsappDiscord16MB);
    EXPECT_EQ(model->selectedPreset(), ConversionPreset::whatsappDiscord16MB);
    EXPECT_EQ(model->targetFormat(), TargetFormat::mp4H264);
    EXPECT_DOUBLE_EQ(model->quality(), 0.78);
    EXPECT_EQ(model->maxDimension(), 1280);
    EXPECT_EQ(model->customMaxDimensionText(), "1280");
    EXPECT_TRUE(model->targetSizeEnabled());
    EXPECT_DOUBLE_EQ(model->targetSizeMB(), 15.5);
    EXPECT_EQ(model->audioBitrateKbps(), 96);
    EXPECT_EQ(toast(*model), "Preset applied: WhatsApp / Discord <16MB");
    EXPECT_FALSE(model->toastIsError());

    // Without a target size the mode goes off and the size stays.
    model->setTargetSizeMB(20);
    // The size set just before is 20 MB, so the check below shows the preset turned the mode off
    // without resetting the size.
    model->applyPreset(ConversionPreset::podcastAudio);
    EXPECT_EQ(model->targetFormat(), TargetFormat::m4aAAC);
    EXPECT_DOUBLE_EQ(model->quality(), 0.9);
    EXPECT_EQ(model->maxDimension(), std::nullopt);
    EXPECT_EQ(model->customMaxDimensionText(), "");
    EXPECT_FALSE(model->targetSizeEnabled());
    EXPECT_DOUBLE_EQ(model->targetSizeMB(), 20);
    // The podcast preset also turns metadata stripping off, though it was on from the defaults.
    EXPECT_FALSE(model->stripMetadata());
    EXPECT_EQ(model->audioBitrateKbps(), 128);
    EXPECT_DOUBLE_EQ(model->gifMaxDurationSeconds(), 15.0);
    EXPECT_EQ(toast(*model), "Preset applied: Podcast Audio");
}

TEST_F(ConverterViewModelTest, KeepsTheCustomPixelTextInStepOnEveryAssignment) {
    const auto model = makeModel();
    int textSignals = 0;
    QObject::connect(model.get(), &ConverterViewModel::customMaxDimensionTextChanged, [&] { ++textSignals; });

    model->setMaxDimension(std::nullopt);
    EXPECT_EQ(model->customMaxDimensionText(), "");
    model->setMaxDimension(1280);
    EXPECT_EQ(model->customMaxDimensionText(), "1280");
    // Two signals, because the text changed twice: "1920" became "", then "1280".
    EXPECT_EQ(textSignals, 2);

    // The same value again still repairs a text edited meanwhile.
    model->setCustomMaxDimensionText("12");
    model->setMaxDimension(1280);
    EXPECT_EQ(model->customMaxDimensionText(), "1280");
    // And leaves a text already equal alone.
    const int before = textSignals;
    model->setMaxDimension(1280);
    EXPECT_EQ(textSignals, before);
}

TEST_F(ConverterViewModelTest, ANewerToastReplacesTheOlderAndStaysItsFullTime) {
    // The toast delay is scaled down from 3.2 s; the second toast comes after 5/8 of it, as 2 s of 3.2 s.
    constexpr int delayMs = 1600;
    constexpr int gapMs = 1000;
    const auto model = makeModel(std::chrono::milliseconds(delayMs));
    QElapsedTimer clock;
    clock.start();
    model->showToast("First", false);
    QTest::qWait(gapMs);
    model->showToast("Second", true);
    const qint64 secondShown = clock.elapsed();
    EXPECT_EQ(toast(*model), "Second");
    EXPECT_TRUE(model->toastIsError());

    // Past the first toast's end the second is still up.
    QTest::qWait(static_cast<int>(delayMs - gapMs + 200));
    // The check runs only while the second toast's own 1600 ms have not yet passed, so a slow
    // machine that overshoots skips it instead of failing.
    if (clock.elapsed() < secondShown + delayMs) {
        EXPECT_EQ(toast(*model), "Second");
    }
    ASSERT_TRUE(waitUntil([&] { return !model->toastMessage(); }));
    // Qt lets a coarse timer fire up to 5 % early.
    EXPECT_GE(clock.elapsed() - secondShown, delayMs * 9 / 10);
    EXPECT_TRUE(model->toastIsError()) << "the styling keeps its last value";

    // Both went to the log, at their levels, in the "converter" category.
    const auto entries = logger.recentEntries(2, quilkit::QuilLogLevel::debug);
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].message, "Second");
    EXPECT_EQ(entries[0].level, quilkit::QuilLogLevel::error);
    EXPECT_EQ(entries[1].message, "First");
    EXPECT_EQ(entries[1].level, quilkit::QuilLogLevel::info);
    EXPECT_EQ(entries[1].category, "converter");
}

TEST_F(ConverterViewModelTest, PreviewsBitratesOnlyForSizeTargetsOverTheSelectedDuration) {
    const auto model = makeModel();
    model->setTargetFormat(TargetFormat::mp4H264);
    EXPECT_EQ(model->liveBitratePreview(), std::nullopt) << "target size off";
    model->setTargetSizeEnabled(true);
    model->setTargetFormat(TargetFormat::movProRes);
    EXPECT_EQ(model->liveBitratePreview(), std::nullopt) << "ProRes takes no size";

    model->setTargetFormat(TargetFormat::webmFFmpeg);
    using quilconvert::TargetBitrateCalculator;
    // With the mode on and no job, the preview uses a 60 s duration together with the 15.5 MB and
    // 192 kbps defaults.
    EXPECT_EQ(model->liveBitratePreview(), TargetBitrateCalculator::calculate(15.5, 60, 192, true, 0.94))
        << "no job: 60 s";

    model->addFiles({file("clip.mov")}, false, std::nullopt);
    EXPECT_EQ(model->liveBitratePreview(), TargetBitrateCalculator::calculate(15.5, 60, 192, true, 0.94))
        << "not inspected yet: 60 s";
    // Once the job's metadata arrives, its duration (120 s for this clip) replaces the 60 s
    // fallback.
    ASSERT_TRUE(waitUntil([&] { return model->jobs()[0].metadata.has_value(); }));
    EXPECT_EQ(model->liveBitratePreview(), TargetBitrateCalculator::calculate(15.5, 120, 192, true, 0.94));
}

// The rate the settings show is the rate the engine encodes the selected clip with, at the
// video maximum too: a 2 s clip with room for 58 Mbit/s shows and gets 50000 kbps, no more.
TEST_F(ConverterViewModelTest, ThePreviewIsTheRateTheEngineUsesForTheSelectedClip) {
    using quilconvert::NativeAVEngine;
    struct Case {
        double seconds;
        double megabytes;
        std::optional<std::int64_t> videoBps;
    };
    // The maximum, a rate inside the limits, the minimum.
    for (const Case& c : {Case{2, 15.5, 50'000'000}, Case{120, 15.5, std::nullopt}, Case{600, 1, 150'000}}) {
        SCOPED_TRACE(std::to_string(c.seconds) + " s, " + std::to_string(c.megabytes) + " MB");
        const auto model = makeModel();
        model->applyPreset(ConversionPreset::whatsappDiscord16MB);
        // The size is set after the preset, because the preset would otherwise put 15.5 MB back.
        model->setTargetSizeMB(c.megabytes);
        model->markCustomSettings();
        const quilconvert::MediaMetadata metadata{
            .fileSizeBytes = 1'000'000, .width = 1280, .height = 720, .durationSeconds = c.seconds};
        // The job takes the options currentOptions gives at this moment, so the preview and the
        // engine start from the same settings.
        model->setJobs({MediaJob(quilkit::Uuid::random(), dir.path() / "clip.mp4", MediaKind::video, metadata,
                                 model->currentOptions(MediaKind::video, std::nullopt), JobStatus::queued(),
                                 std::chrono::system_clock::now())});
        const auto shown = model->liveBitratePreview();
        ASSERT_TRUE(shown.has_value());
        // The same 1280×720 frame size and duration as the job's metadata go to the engine's
        // planner.
        const NativeAVEngine::Bitrates used =
            NativeAVEngine::plannedBitrates(model->jobs()[0].options, 1280, 720, 30, c.seconds, true);
        // Only the maximum and minimum cases have a fixed figure; the middle case is checked only
        // against the engine.
        if (c.videoBps) {
            EXPECT_EQ(shown->videoBitrateBps, *c.videoBps);
        }
        EXPECT_EQ(shown->videoBitrateBps, used.videoBitrateBps);
        EXPECT_EQ(shown->audioBitrateBps, used.audioBitrateBps);
    }
}

TEST_F(ConverterViewModelTest, SwitchesTheLanguageOfItsTextsAndStoresIt) {
    const auto model = makeModel();
    model->setLanguage(quilkit::QuilLanguage::de);
    EXPECT_EQ(model->language(), quilkit::QuilLanguage::de);
    // Setting a language directly shows that language's name as the toast.
    EXPECT_EQ(toast(*model), "Deutsch (German)");
    // The choice is stored as a preference code as well as applied to the model.
    EXPECT_EQ(quilkit::QuilLanguage::storedPreferenceCode(), "de");

    // From a third language the toggle goes to English, not Turkish.
    model->toggleLanguage();
    EXPECT_EQ(model->language(), quilkit::QuilLanguage::en);
    EXPECT_EQ(toast(*model), "Language switched to English");
    model->toggleLanguage();
    // From English the toggle goes to Turkish, and the toast is then written in Turkish.
    EXPECT_EQ(model->language(), quilkit::QuilLanguage::tr);
    EXPECT_EQ(toast(*model), "Dil Türkçe olarak değiştirildi");
    // text picks the argument that matches the current language, which here is the Turkish one.
    EXPECT_EQ(model->text("Add Media", "Medya Ekle"), "Medya Ekle");
    // This puts the stored preference back to English so later tests do not start in Turkish.
    model->setLanguage(quilkit::QuilLanguage::en);
}

} // namespace
} // namespace quiltest
