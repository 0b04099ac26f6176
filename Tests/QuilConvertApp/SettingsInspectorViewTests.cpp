/*
 * Exercises the settings inspector over a live ConverterViewModel: each test builds the view from
 * the model, shows it at 318 by 900, then drives either the model's setters or the widgets, found
 * by object name, and checks what the other side shows. Model-side changes must redraw cards,
 * chips, fields and labels without writing anything back. Real user input (activated signals,
 * clicks, key presses, Return) writes to the model and clears its selected preset. Several tests
 * read rendered pixels to check fill direction and leading-edge alignment in both layout
 * directions. One test checks that wheel events scroll the column instead of changing the controls
 * under the pointer.
 */
#include "WorkspaceViewFixture.hpp"

#include "QuilConvertApp/Views/CapsuleLabel.hpp"
#include "QuilConvertApp/Views/ElidedLabel.hpp"
#include "QuilConvertApp/Views/SettingsInspectorView.hpp"
#include "QuilConvertApp/Views/ToggleSwitch.hpp"
#include "QuilConvertApp/Views/WorkspaceLook.hpp"
#include "QuilConvertCore/Utilities/TargetBitrateCalculator.hpp"
#include "QuilKit/Design/QuilGlassButton.hpp"
#include "QuilKit/Design/QuilGlassCard.hpp"
#include "QuilKit/Localization/QuilLocalizationStore.hpp"

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSlider>
#include <QWheelEvent>

#include <algorithm>

namespace quiltest {
namespace {

using quilconvert::ConversionPreset;
using quilconvert::SettingsInspectorView;
using quilkit::QuilGlassButton;

// Builds a fresh model and inspector for each test; inspector is declared after model, so it is
// destroyed first while the model it was built from still exists.
class InspectorTest : public WorkspaceViewTest {
protected:
    void SetUp() override {
        model = makeModel();
        inspector = std::make_unique<SettingsInspectorView>(*model);
        show(*inspector, {318, 900});
    }

    template <typename T = QWidget>
    T* find(const char* name) const {
        T* widget = inspector->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // isVisibleTo the inspector asks whether the widget would show if the inspector did, so a
    // hidden card hides the sections inside it, while scrolling and the window's own state play no
    // part.
    bool shown(const char* name) const { return find(name)->isVisibleTo(inspector.get()); }
    QLineEdit* pixels() const { return find<QLineEdit>("customDimensionField"); }

    std::unique_ptr<ConverterViewModel> model;
    std::unique_ptr<SettingsInspectorView> inspector;
};

TEST_F(InspectorTest, CardsFollowTheFormatAndTargetSizeMode) {
    // Each row gives a format, whether target-size mode is on, and which of five format-dependent
    // parts must show; the format, quality, privacy and watch cards must show in every row.
    struct Case {
        TargetFormat format;
        bool targetSize;
        bool quality, dimension, sizeCard, gif, audio;
    };
    // For mp4H264, for example, the quality and dimension sections and the size card show in both
    // modes, but the audio card only while target-size mode is off.
    for (const Case& c : std::vector<Case>{
             {TargetFormat::jpg, false, true, true, false, false, false},
             {TargetFormat::png, false, false, true, false, false, false},
             {TargetFormat::gif, false, false, true, false, true, false},
             {TargetFormat::movProRes, false, false, true, false, false, false},
             {TargetFormat::mp4H264, false, true, true, true, false, true},
             {TargetFormat::mp4H264, true, true, true, true, false, false},
             {TargetFormat::m4aAAC, false, false, false, false, false, true},
             {TargetFormat::m4aAAC, true, false, false, false, false, false},
             {TargetFormat::wav, false, false, false, false, false, false},
             {TargetFormat::mp3FFmpeg, false, false, false, false, false, true},
             {TargetFormat::webmFFmpeg, true, true, true, true, false, false},
             {TargetFormat::webpFFmpeg, false, true, true, false, false, false}}) {
        SCOPED_TRACE(c.format.rawValue() + (c.targetSize ? " target size" : ""));
        model->setTargetFormat(c.format);
        model->setTargetSizeEnabled(c.targetSize);
        EXPECT_TRUE(shown("formatCard"));
        EXPECT_TRUE(shown("qualityCard"));
        EXPECT_EQ(shown("qualitySection"), c.quality);
        EXPECT_EQ(shown("dimensionSection"), c.dimension);
        EXPECT_EQ(shown("targetSizeCard"), c.sizeCard);
        EXPECT_EQ(shown("gifCard"), c.gif);
        EXPECT_EQ(shown("audioCard"), c.audio);
        EXPECT_TRUE(shown("privacyCard"));
        EXPECT_TRUE(shown("watchCard"));
    }
    // Target-size mode on with an audio format, then back to a size-capable one: still on.
    model->setTargetFormat(TargetFormat::m4aAAC);
    model->setTargetSizeEnabled(true);
    model->setTargetFormat(TargetFormat::mp4HEVC);
    EXPECT_TRUE(shown("targetSizeCard"));
    EXPECT_TRUE(find<quilconvert::ToggleSwitch>("targetSizeSwitch")->isChecked());
}

TEST_F(InspectorTest, CustomPixelFieldAcceptsWholeNumbersFromSixteenOnly) {
    // limit is the model's maximum dimension after Return, field is the text left in the field,
    // and custom says the webSEO preset was cleared.
    struct Case {
        const char* typed;
        std::optional<int> limit;  // after Return, starting from 1920
        const char* field;
        bool custom;  // the preset was cleared
    };
    // Empty or blank text means no limit; whole numbers of 16 or more, with surrounding spaces or
    // a plus sign, are taken; anything else, including 15, a lone sign, decimals, grouping and a
    // number past int range, leaves 1920 in place, restores the field's text and keeps the preset.
    for (const Case& c : std::vector<Case>{{"", std::nullopt, "", true},
                                           {"  \n", std::nullopt, "", true},
                                           {"16", 16, "16", true},
                                           {" 2000 ", 2000, "2000", true},
                                           {"+1920", 1920, "1920", true},
                                           {"15", 1920, "1920", false},
                                           {"-20", 1920, "1920", false},
                                           {"abc", 1920, "1920", false},
                                           {"12.5", 1920, "1920", false},
                                           {"1,600", 1920, "1920", false},
                                           {"+", 1920, "1920", false},
                                           {"99999999999999999999", 1920, "1920", false}}) {
        SCOPED_TRACE(std::string("typed '") + c.typed + "'");
        // Each case resets the limit to 1920 and the preset to webSEO, then empties the field with
        // select-all and Backspace so typing starts from a blank field.
        model->setMaxDimension(1920);
        model->setSelectedPreset(ConversionPreset::webSEO);
        QLineEdit* field = pixels();
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        const QString typed = QString::fromUtf8(c.typed);
        if (typed.contains('\n')) {
            // A pasted line break; typing one would press Return.
            field->setText(typed);
            Q_EMIT field->textEdited(typed);
        } else {
            QTest::keyClicks(field, typed);
        }
        // The model holds the raw typed text before Return commits it.
        EXPECT_EQ(model->customMaxDimensionText(), c.typed);
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(model->maxDimension(), c.limit);
        EXPECT_EQ(field->text().toStdString(), c.field);
        EXPECT_EQ(model->selectedPreset() == std::nullopt, c.custom);
    }
    // The empty field made "Orig" the active chip; 1920 makes its chip active.
    model->setCustomMaxDimensionText("");
    QTest::mouseClick(find<QuilGlassButton>("applyDimensionButton"), Qt::LeftButton);
    EXPECT_TRUE(find<QuilGlassButton>("dimensionChip0")->isActive());
    EXPECT_EQ(find<QuilGlassButton>("dimensionChip0")->text(), "Orig");
    pixels()->setText("");
    QTest::keyClicks(pixels(), "1920");
    QTest::mouseClick(find<QuilGlassButton>("applyDimensionButton"), Qt::LeftButton);
    EXPECT_TRUE(find<QuilGlassButton>("dimensionChip1")->isActive());
    EXPECT_FALSE(find<QuilGlassButton>("dimensionChip0")->isActive());
}

TEST_F(InspectorTest, MegabyteFieldClampsAndReadsTheLocale) {
    // Clicking the switch turns target-size mode on as a user edit, so the preset is cleared; the
    // field starts at 15.5 and the chip labelled 16M is active.
    model->setTargetFormat(TargetFormat::mp4H264);
    QTest::mouseClick(find<quilconvert::ToggleSwitch>("targetSizeSwitch"), Qt::LeftButton);
    ASSERT_TRUE(model->targetSizeEnabled());
    EXPECT_EQ(model->selectedPreset(), std::nullopt);
    QLineEdit* field = find<QLineEdit>("megabytesField");
    EXPECT_EQ(field->text(), "15.5");
    EXPECT_TRUE(find<QuilGlassButton>("sizeChip1")->isActive());
    EXPECT_EQ(find<QuilGlassButton>("sizeChip1")->text(), "16M");
    EXPECT_EQ(find<QuilGlassButton>("sizeChip0")->text(), "8M");

    // Select-all before typing makes the keystrokes replace the whole field; Return commits it.
    const auto type = [&](const QString& text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    };
    // Commits are clamped: 0.1 becomes 0.5 and 5000 becomes 2048; nonsense leaves the last value
    // and redraws its text.
    type("0.1");
    EXPECT_DOUBLE_EQ(model->targetSizeMB(), 0.5);
    EXPECT_EQ(field->text(), "0.5");
    type("5000");
    EXPECT_DOUBLE_EQ(model->targetSizeMB(), 2048);
    EXPECT_EQ(field->text(), "2048");
    type("nonsense");
    EXPECT_DOUBLE_EQ(model->targetSizeMB(), 2048);
    EXPECT_EQ(field->text(), "2048");
    // A commit of 15.45 is expected to highlight the same 16M chip that 15.5 did.
    type("15.45");
    EXPECT_TRUE(find<QuilGlassButton>("sizeChip1")->isActive());

    // With a German locale the field reads a decimal comma and writes one back; 12.5 matches no
    // chip, so the 16M chip loses its highlight.
    field->setLocale(QLocale(QLocale::German, QLocale::Germany));
    type("12,5");
    EXPECT_DOUBLE_EQ(model->targetSizeMB(), 12.5);
    EXPECT_EQ(field->text(), "12,5");
    EXPECT_FALSE(find<QuilGlassButton>("sizeChip1")->isActive());

    // A chip writes its size exactly.
    model->setSelectedPreset(ConversionPreset::whatsappDiscord16MB);
    QTest::mouseClick(find<QuilGlassButton>("sizeChip2"), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(model->targetSizeMB(), 25.0);
    EXPECT_EQ(model->selectedPreset(), std::nullopt);
}

TEST_F(InspectorTest, NumbersAreParsedStrictlyAndWrittenWithoutGrouping) {
    // readMegabytes trims spaces, clamps like the field (0.1 to 0.5) and refuses inf and empty
    // text; megabytesText writes 2048 without a group separator even in US English and uses the
    // comma in German; sizeChipLabel turns 15.5 into 16M.
    EXPECT_EQ(SettingsInspectorView::readMegabytes("0.1", QLocale::c()), 0.5);
    EXPECT_EQ(SettingsInspectorView::readMegabytes(" 7 ", QLocale::c()), 7.0);
    EXPECT_EQ(SettingsInspectorView::readMegabytes("inf", QLocale::c()), std::nullopt);
    EXPECT_EQ(SettingsInspectorView::readMegabytes("", QLocale::c()), std::nullopt);
    EXPECT_EQ(SettingsInspectorView::megabytesText(2048, QLocale(QLocale::English, QLocale::UnitedStates)), "2048");
    EXPECT_EQ(SettingsInspectorView::megabytesText(15.5, QLocale(QLocale::German)), "15,5");
    EXPECT_EQ(SettingsInspectorView::sizeChipLabel(15.5), "16M");
    EXPECT_EQ(SettingsInspectorView::sizeChipLabel(25), "25M");
}

TEST_F(InspectorTest, ChipsHighlightTheCurrentValueAndEveryPressIsACustomEdit) {
    model->setTargetFormat(TargetFormat::mp4H264);
    // For mp4H264 the model's audio bitrate highlights chip 2, labelled 192k.
    EXPECT_TRUE(find<QuilGlassButton>("audioChip2")->isActive());  // 192k
    EXPECT_EQ(find<QuilGlassButton>("audioChip2")->text(), "192k");
    model->setSelectedPreset(ConversionPreset::youtube1080p);
    // Pressing the chip that is already active still counts as a custom edit and clears the
    // youtube1080p preset.
    QTest::mouseClick(find<QuilGlassButton>("audioChip2"), Qt::LeftButton);
    EXPECT_EQ(model->selectedPreset(), std::nullopt) << "pressing the active chip still makes the settings custom";
    QTest::mouseClick(find<QuilGlassButton>("audioChip4"), Qt::LeftButton);
    EXPECT_EQ(model->audioBitrateKbps(), 320);
    EXPECT_TRUE(find<QuilGlassButton>("audioChip4")->isActive());
    EXPECT_FALSE(find<QuilGlassButton>("audioChip2")->isActive());

    // Chip 3 writes 720 into both the model and the pixel field; chip 0 clears the limit and
    // empties the field.
    QTest::mouseClick(find<QuilGlassButton>("dimensionChip3"), Qt::LeftButton);
    EXPECT_EQ(model->maxDimension(), 720);
    EXPECT_EQ(pixels()->text(), "720");
    QTest::mouseClick(find<QuilGlassButton>("dimensionChip0"), Qt::LeftButton);
    EXPECT_EQ(model->maxDimension(), std::nullopt);
    EXPECT_EQ(pixels()->text(), "");

    auto* strip = find<quilconvert::ToggleSwitch>("stripSwitch");
    EXPECT_TRUE(strip->isChecked());
    // Turning metadata stripping off with the switch clears the stripExifCopy preset.
    model->setSelectedPreset(ConversionPreset::stripExifCopy);
    QTest::mouseClick(strip, Qt::LeftButton);
    EXPECT_FALSE(model->stripMetadata());
    EXPECT_EQ(model->selectedPreset(), std::nullopt);
}

TEST_F(InspectorTest, TheQualityFillRunsFromTheMinimumsEndInEitherDirection) {
    auto* slider = find<QSlider>("qualitySlider");
    const QColor accent = quilconvert::WorkspaceLook::accent();
    // Whether the track is filled at `share` of the way from the minimum's end.
    const auto filledAt = [&](double share) {
        const QImage image = slider->grab().toImage();
        const double fromLeft = slider->layoutDirection() == Qt::RightToLeft ? 1.0 - share : share;
        const QColor seen = image.pixelColor(static_cast<int>(fromLeft * (image.width() - 1)), image.height() / 2);
        return std::abs(seen.red() - accent.red()) + std::abs(seen.green() - accent.green()) +
                   std::abs(seen.blue() - accent.blue()) <
               24;
    };
    struct Case {
        double quality;
        std::vector<double> filled, empty;
    };
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        inspector->setLayoutDirection(direction);
        // 80 % is step 16 of 3...20: the handle's centre three quarters of the way along.
        for (const Case& c : std::vector<Case>{{0.8, {0.05, 0.4, 0.65}, {0.85, 0.97}}, {1.0, {0.05, 0.5, 0.9}, {}},
                                               {0.15, {}, {0.1, 0.5, 0.9}}}) {
            SCOPED_TRACE(::testing::Message() << (direction == Qt::RightToLeft ? "right to left " : "left to right ")
                                              << c.quality);
            // At 0.8 the handle sits (16 − 3) / (20 − 3), about 0.76, along the track, so 0.65
            // must be filled and 0.85 empty; at 1.0 the whole track fills; 0.15 is step 3, the
            // minimum, so nothing fills.
            model->setQuality(c.quality);
            QApplication::processEvents();
            for (const double share : c.filled) {
                EXPECT_TRUE(filledAt(share)) << share;
            }
            for (const double share : c.empty) {
                EXPECT_FALSE(filledAt(share)) << share;
            }
        }
    }
}

TEST_F(InspectorTest, APresetsQualityStaysWhileTheSliderShowsItsNearestStep) {
    // Applying webSEO and then setting 0.78 is a model-side change, so the preset stays; the label
    // shows 78% while the slider rounds 0.78 × 20 = 15.6 to step 16.
    model->applyPreset(ConversionPreset::webSEO);
    model->setQuality(0.78);
    auto* slider = find<QSlider>("qualitySlider");
    EXPECT_EQ(find<QLabel>("qualityValue")->text(), "78%");
    EXPECT_EQ(slider->value(), 16);  // 0.80, the nearest twentieth
    EXPECT_DOUBLE_EQ(model->quality(), 0.78) << "showing it must not write it back";
    EXPECT_EQ(model->selectedPreset(), ConversionPreset::webSEO);

    // The user's own moves write exact twentieths.
    slider->setFocus();
    // Home goes to step 3, 0.15; End goes to step 20, 1.0; Left then steps to 19/20, compared
    // exactly because slider moves write whole twentieths.
    QTest::keyClick(slider, Qt::Key_Home);
    EXPECT_DOUBLE_EQ(model->quality(), 0.15);
    EXPECT_EQ(find<QLabel>("qualityValue")->text(), "15%");
    EXPECT_EQ(model->selectedPreset(), std::nullopt);
    QTest::keyClick(slider, Qt::Key_End);
    EXPECT_DOUBLE_EQ(model->quality(), 1.0);
    EXPECT_EQ(find<QLabel>("qualityValue")->text(), "100%");
    QTest::keyClick(slider, Qt::Key_Left);
    EXPECT_EQ(model->quality(), 19.0 / 20);

    // One Right press on the GIF FPS slider is expected to give 13 FPS, with the duration label
    // reading 15s.
    model->setTargetFormat(TargetFormat::gif);
    auto* fps = find<QSlider>("gifFPSSlider");
    fps->setFocus();
    QTest::keyClick(fps, Qt::Key_Right);
    EXPECT_DOUBLE_EQ(model->gifFPS(), 13);
    EXPECT_EQ(find<QLabel>("gifFPSValue")->text(), "13 FPS");
    EXPECT_EQ(find<QLabel>("gifDurationValue")->text(), "15s");
}

TEST_F(InspectorTest, FormatMenuIsACustomEditAndNamesTheEngine) {
    auto* picker = find<QComboBox>("formatPicker");
    auto* engine = find<QLabel>("engineText");
    EXPECT_EQ(engine->text(), "Native Engine • libavcodec / libvips");
    // Item 0 is the Native group heading and cannot be chosen; item 11 heads the external FFmpeg
    // group and names its detection state.
    EXPECT_EQ(picker->itemText(0), "Native");
    EXPECT_FALSE(picker->model()->flags(picker->model()->index(0, 0)).testFlag(Qt::ItemIsSelectable));
    EXPECT_EQ(picker->itemText(11), "External FFmpeg (Detected)");
    // findData locates webm by the format index stored as each item's data.
    const int webm = picker->findData(TargetFormat(TargetFormat::webmFFmpeg).index());
    ASSERT_GE(webm, 0);
    // setCurrentIndex alone emits no activated signal, so the model keeps jpg; only the emitted
    // activated writes the format and clears the preset.
    picker->setCurrentIndex(webm);
    EXPECT_EQ(model->targetFormat(), TargetFormat::jpg) << "only the user's choice (activated) writes";
    Q_EMIT picker->activated(webm);
    EXPECT_EQ(model->targetFormat(), TargetFormat::webmFFmpeg);
    EXPECT_EQ(model->selectedPreset(), std::nullopt);
    EXPECT_EQ(engine->text(), "External FFmpeg ready");

    // When FFmpeg goes missing, the heading and engine text change but the picker keeps its
    // current row.
    model->setFfmpegAvailable(false);
    EXPECT_EQ(engine->text(), "Optional FFmpeg missing — run: sudo apt install ffmpeg");
    EXPECT_EQ(picker->itemText(11), "External FFmpeg (Not Installed)");
    EXPECT_EQ(picker->currentIndex(), webm);
    model->setLanguage(quilkit::QuilLanguage::tr);
    EXPECT_EQ(engine->text(), "İsteğe bağlı FFmpeg yok — kurulum: sudo apt install ffmpeg");
    EXPECT_EQ(picker->itemText(0), "Yerel");
}

TEST_F(InspectorTest, BitrateLineShowsThePlanOnlyInTargetSizeMode) {
    model->setTargetFormat(TargetFormat::mp4H264);
    EXPECT_FALSE(shown("bitrateLine"));
    model->setTargetSizeEnabled(true);
    ASSERT_TRUE(shown("bitrateLine"));
    // The expected text is built from the model's live plan, dividing bits per second by 1000 with
    // integer division.
    const quilconvert::BitratePlan plan = *model->liveBitratePreview();
    EXPECT_EQ(find<quilconvert::CapsuleLabel>("bitrateLine")->text(),
              QStringLiteral("Video: %1 kbps • Audio: %2 kbps")
                  .arg(plan.videoBitrateBps / 1000)
                  .arg(plan.audioBitrateBps / 1000));
    model->setTargetFormat(TargetFormat::png);
    EXPECT_FALSE(shown("bitrateLine"));
}

TEST_F(InspectorTest, BitrateLineSpeaksTheInterfaceLanguage) {
    // Another language reads the line from its catalog, whose patterns carry the figures.
    const TempDir catalogs;
    // The catalog maps the English patterns to German ones for de; Turkish comes from catalogs the
    // store already has.
    writeFile(catalogs / "de.json", R"({"templates":{"Video: {0} kbps":"Video: {0} kbit/s","Audio: {0} kbps":"Ton: {0} kbit/s"}})");
    auto& store = quilkit::QuilLocalizationStore::shared();
    store.registerSearchDirectory(catalogs.path());
    // Reloading on exit drops the temporary catalog, so later tests see the store as before.
    const auto forget = qScopeGuard([&] { store.reloadCatalogs(); });
    model->setTargetFormat(TargetFormat::mp4H264);
    model->setTargetSizeEnabled(true);
    const quilconvert::BitratePlan plan = *model->liveBitratePreview();
    const struct {
        quilkit::QuilLanguage language;
        const char* line;
    } cases[] = {
        {quilkit::QuilLanguage::tr, "Video: %1 kbps • Ses: %2 kbps"},
        {quilkit::QuilLanguage::de, "Video: %1 kbit/s • Ton: %2 kbit/s"},
        {quilkit::QuilLanguage::en, "Video: %1 kbps • Audio: %2 kbps"},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.language.rawValue());
        model->setLanguage(example.language);
        EXPECT_EQ(find<quilconvert::CapsuleLabel>("bitrateLine")->text().toStdString(),
                  QString::fromUtf8(example.line).arg(plan.videoBitrateBps / 1000).arg(plan.audioBitrateBps / 1000).toStdString());
    }
}

TEST_F(InspectorTest, FolderNamesAreShownAsTyped) {
    // A folder name that looks like rich-text markup must be shown literally, in both the label's
    // text and its elided shown text.
    const fs::path folder = dir.path() / "<b>x";
    fs::create_directories(folder);
    nextFolder = folder;
    QTest::mouseClick(find<QuilGlassButton>("chooseOutputButton"), Qt::LeftButton);
    ASSERT_EQ(model->outputDirectoryURL(), folder);
    auto* label = find<quilconvert::ElidedLabel>("outputFolderLabel");
    EXPECT_EQ(label->text(), "<b>x");
    EXPECT_EQ(label->shownText(), "<b>x");
    ASSERT_TRUE(shown("resetOutputButton"));
    // Resetting the output folder is not a preset edit: webSEO stays selected and the label falls
    // back to Same as Source.
    model->setSelectedPreset(ConversionPreset::webSEO);
    QTest::mouseClick(find<QuilGlassButton>("resetOutputButton"), Qt::LeftButton);
    EXPECT_EQ(model->outputDirectoryURL(), std::nullopt);
    EXPECT_EQ(model->selectedPreset(), ConversionPreset::webSEO);
    EXPECT_FALSE(shown("resetOutputButton"));
    EXPECT_EQ(label->text(), "Same as Source");

    // The watch-folder button receives the same nextFolder; the toggle's title and highlight must
    // follow whatever watching state the model reports.
    QTest::mouseClick(find<QuilGlassButton>("selectWatchButton"), Qt::LeftButton);
    ASSERT_EQ(model->watchFolderURL(), folder);
    EXPECT_EQ(find<quilconvert::ElidedLabel>("watchText")->text().toStdString(), folder.string());
    EXPECT_EQ(find<QuilGlassButton>("toggleWatchButton")->text(),
              model->isWatchingFolder() ? "Pause Watch" : "Start Watch");
    EXPECT_EQ(find<QuilGlassButton>("toggleWatchButton")->isActive(), model->isWatchingFolder());
}

// The column is taller than a small window, so the wheel is how it is read: anywhere over it, a
// menu and a slider included, the wheel scrolls the column and changes no setting.
TEST_F(InspectorTest, TheWheelScrollsTheColumnOverEveryKindOfControl) {
    model->setTargetFormat(TargetFormat::jpg);
    // 318 by 360 is short enough that the column has to scroll.
    inspector->resize(318, 360);
    QApplication::processEvents();
    QScrollBar* bar = inspector->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the column must overflow for this test";
    const double quality = model->quality();
    const TargetFormat format = model->targetFormat();

    // Builds a plain vertical wheel event at the widget's centre; -120 is one notch down and 120
    // one notch up.
    const auto wheel = [](QWidget* target, int dy) {
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, dy), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
    };
    for (const char* name : {"formatPicker", "qualitySlider"}) {
        SCOPED_TRACE(name);
        QWidget* target = find(name);
        // Starting from the middle leaves room both ways; one notch down must move the bar down,
        // and two notches up must end above where it started.
        bar->setValue(bar->maximum() / 2);
        const int middle = bar->value();
        wheel(target, -120);
        EXPECT_GT(bar->value(), middle) << "down";
        wheel(target, 120);
        wheel(target, 120);
        EXPECT_LT(bar->value(), middle) << "up";
    }
    // The viewport and the scroll bar itself must also scroll, here from the top.
    for (QWidget* target : {static_cast<QWidget*>(inspector->viewport()), static_cast<QWidget*>(bar)}) {
        bar->setValue(0);
        wheel(target, -120);
        EXPECT_GT(bar->value(), 0);
    }
    // Neither the menu nor the slider may have taken the wheel as a value change.
    EXPECT_EQ(model->quality(), quality);
    EXPECT_EQ(model->targetFormat(), format);
}

// Mirrored for Arabic, the column kept its English titles, the metadata toggle's words and the
// chosen format on the left, away from their symbols on the right. Every text sits at the leading
// edge of its room, in either direction.
TEST_F(InspectorTest, TextsSitAtTheLeadingEdgeInEitherDirection) {
    // The columns of `widget` that hold strong ink, drawn on nothing.
    const auto inkColumns = [](QWidget& widget) {
        // Renders onto a transparent image and marks each column where any pixel has alpha above
        // 128, so faint antialiasing does not count as ink.
        QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            // Through a painter of the widget's direction, as a mirrored window's are.
            QPainter painter(&image);
            painter.setLayoutDirection(widget.layoutDirection());
            widget.render(&painter, QPoint(), QRegion(), QWidget::RenderFlags());
        }
        std::vector<bool> ink(static_cast<std::size_t>(image.width()), false);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (qAlpha(image.pixel(x, y)) > 128) {
                    ink[static_cast<std::size_t>(x)] = true;
                }
            }
        }
        return ink;
    };
    // Checks the half-open range of columns [from, to).
    const auto inkWithin = [](const std::vector<bool>& ink, int from, int to) {
        return std::any_of(ink.begin() + from, ink.begin() + to, [](bool column) { return column; });
    };
    model->setTargetFormat(TargetFormat::mp4H264);
    model->setTargetSizeEnabled(true);
    // The application direction is reset on exit so later tests start left to right.
    const auto restore = qScopeGuard([] { QApplication::setLayoutDirection(Qt::LeftToRight); });
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        const bool mirrored = direction == Qt::RightToLeft;
        SCOPED_TRACE(mirrored ? "right to left" : "left to right");
        // As the app mirrors: the whole application, so painters start mirrored too.
        QApplication::setLayoutDirection(direction);
        inspector->setLayoutDirection(direction);
        QApplication::processEvents();
        int checked = 0;
        for (QLabel* label : inspector->findChildren<QLabel*>()) {
            const int room = label->contentsRect().width();
            const int textWidth = label->fontMetrics().horizontalAdvance(label->text());
            // Labels that are hidden, empty, wrapped, or have less than 24 pixels to spare are
            // skipped, since only spare room shows which edge the text hugs.
            if (!label->isVisibleTo(inspector.get()) || label->text().isEmpty() || label->wordWrap() ||
                room < textWidth + 24) {
                continue;
            }
            SCOPED_TRACE(label->text().toStdString());
            const std::vector<bool> ink = inkColumns(*label);
            // The far side, past the text and some slack, is empty.
            const int slack = textWidth + 12;
            EXPECT_FALSE(mirrored ? inkWithin(ink, 0, room - slack) : inkWithin(ink, slack, room));
            ++checked;
        }
        EXPECT_GE(checked, 3) << "titles with room to spare";
        auto* picker = find<QComboBox>("formatPicker");
        const std::vector<bool> ink = inkColumns(*picker);
        // The chosen format's text must put ink in the leading quarter of the picker.
        const int quarter = picker->width() / 4;
        EXPECT_TRUE(mirrored ? inkWithin(ink, picker->width() - quarter, picker->width()) : inkWithin(ink, 0, quarter))
            << "the chosen format at the leading edge";
        // Digits have no direction: the fields kept them on the left of a mirrored column.
        for (const char* name : {"customDimensionField", "megabytesField"}) {
            auto* field = find<QLineEdit>(name);
            SCOPED_TRACE(name);
            ASSERT_TRUE(field->isVisibleTo(inspector.get()));
            ASSERT_FALSE(field->text().isEmpty());
            const std::vector<bool> digits = inkColumns(*field);
            const int half = field->width() / 2;
            // Inside the outline, whose faint stroke is no text.
            const int edge = 3;
            EXPECT_TRUE(mirrored ? inkWithin(digits, half, field->width() - edge) : inkWithin(digits, edge, half))
                << "digits at the leading edge";
            // The far third of the field, inside its outline, must stay empty.
            const int third = field->width() / 3;
            EXPECT_FALSE(mirrored ? inkWithin(digits, edge, third) : inkWithin(digits, field->width() - third, field->width() - edge))
                << "nothing at the far edge of a field " << field->width() << " wide";
        }
    }
}

TEST_F(InspectorTest, TextFieldsLetDropsThrough) {
    // Neither field accepts drops itself.
    EXPECT_FALSE(pixels()->acceptDrops());
    EXPECT_FALSE(find<QLineEdit>("megabytesField")->acceptDrops());
}

} // namespace
} // namespace quiltest
