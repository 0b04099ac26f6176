// The tray's quick panel offscreen: drops, hover look, presets, savings, language, buttons.

#include "ConverterViewModelFixture.hpp"

#include "QuilConvertApp/Views/MenuBarQuickView.hpp"
#include "QuilKit/Design/QuilGlassButton.hpp"
#include "QuilKit/Design/QuilPrimaryButton.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilProductPalette.hpp"
#include "QuilKit/UI/Feedback/QuilFeedbackButton.hpp"

#include <QApplication>
#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QUrl>

namespace quiltest {
namespace {

using quilconvert::ConversionPreset;
using quilconvert::MenuBarQuickView;

// Builds the quick panel over a fresh model from the converter fixture and shows it, so the tests
// can find children by object name, drive them with real events and read back both the model and
// the rendered pixels.
class MenuBarQuickViewTest : public ConverterViewModelTest {
protected:
    // Member order matters: model is declared before view, so it exists when the view is built
    // from it, and openedWindow is declared before view, so the open-studio callback counts from
    // zero; processEvents lets the shown panel lay out before tests read sizes or pixels.
    MenuBarQuickViewTest() : model(makeModel()), view(*model, [this] { ++openedWindow; }) {
        view.show();
        QApplication::processEvents();
    }

    // Looks a child up by object name and records a failure naming it when absent; callers
    // dereference the result, so every name passed here must exist.
    template <typename T = QLabel>
    T* child(const char* name) {
        T* found = view.findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString labelText(const char* name) { return child(name)->text(); }

    // Drags `urls` into the drop zone; answers whether the zone accepted the drag.
    bool dragEnter(const QList<QUrl>& urls) {
        QWidget* zone = child<QWidget>("dropZone");
        // mime is a member so that drop() delivers the same URLs the preceding dragEnter set.
        mime.setUrls(urls);
        // The accepted flag is whatever the zone's drag-enter handling leaves on the event, so the
        // return value reports the zone's decision.
        QDragEnterEvent enter(zone->rect().center(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(zone, &enter);
        return enter.isAccepted();
    }
    bool drop() {
        QWidget* zone = child<QWidget>("dropZone");
        QDropEvent event(QPointF(zone->rect().center()), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(zone, &event);
        return event.isAccepted();
    }
    // The drop zone's fill, away from its border and its content.
    QColor zoneFill() {
        QWidget* zone = child<QWidget>("dropZone");
        // x = 6 at half the height picks a pixel a few pixels in from the left edge, matching the
        // comment above.
        return zone->grab().toImage().pixelColor(6, zone->height() / 2);
    }

    std::unique_ptr<ConverterViewModel> model;
    int openedWindow = 0;
    MenuBarQuickView view;
    QMimeData mime;
};

// Walks a drop end to end: refusals first, then a local file that is targeted, dropped, queued and
// converted without any start press.
TEST_F(MenuBarQuickViewTest, DropsQueueFilesForAnAutomaticConversion) {
    // handleDrop is called directly with no URLs; the remote URL goes through a real drag-enter,
    // and neither may leave the zone highlighted.
    EXPECT_FALSE(view.handleDrop({})) << "an empty drop is refused";
    EXPECT_FALSE(dragEnter({QUrl("https://example.invalid/a.jpg")})) << "no local file, no drag";
    EXPECT_FALSE(view.isDropTargeted());

    const fs::path a = file("a.jpg");
    ASSERT_TRUE(dragEnter({QUrl::fromLocalFile(QString::fromStdString(a.string()))}));
    EXPECT_TRUE(view.isDropTargeted());
    EXPECT_TRUE(drop());
    EXPECT_FALSE(view.isDropTargeted());
    ASSERT_EQ(model->jobs().size(), 1U);
    // Conversion runs asynchronously on the fixture's runner, so the test polls until one batch
    // has run and the model reports it is idle.
    ASSERT_TRUE(waitUntil([&] { return runner->batches() == 1 && !model->isConverting(); }));
    EXPECT_EQ(runner->started(), std::vector<std::string>{"a.jpg"});
    EXPECT_EQ(model->completedCount(), 1);
    // Searching the toast for Added checks that a quick drop does not announce how many files it
    // queued.
    EXPECT_EQ(toast(*model).find("Added"), std::string::npos) << "no toast counts the dropped files";
}

// Compares the hovered and resting fills by their summed RGB distance to the deep cobalt accent,
// so the check holds whatever exact blend the zone paints.
TEST_F(MenuBarQuickViewTest, AHoveringDragLightsTheZoneInTheAccent) {
    QLabel* symbol = child("dropSymbol");
    const QColor restingFill = zoneFill();
    EXPECT_EQ(symbol->property("symbolName").toString(), "tray.and.arrow.down.fill");

    ASSERT_TRUE(dragEnter({QUrl::fromLocalFile(QString::fromStdString(file("a.jpg").string()))}));
    EXPECT_EQ(symbol->property("symbolName").toString(), "arrow.down.circle.fill");
    const QColor hoverFill = zoneFill();
    const QColor accent = quilkit::quilColor(quilkit::QuilProductPalette(quilkit::QuilProductPalette::deepCobalt).accentColor());
    // The accent at 0.18 tints the ground: closer to the accent than the resting fill is.
    const auto distance = [&](const QColor& c) {
        return std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green()) + std::abs(c.blue() - accent.blue());
    };
    EXPECT_LT(distance(hoverFill), distance(restingFill));

    // A drag-leave must undo both the symbol and the tint; the fill is compared for equality, not
    // nearness.
    QDragLeaveEvent leave;
    QApplication::sendEvent(child<QWidget>("dropZone"), &leave);
    EXPECT_EQ(symbol->property("symbolName").toString(), "tray.and.arrow.down.fill");
    EXPECT_EQ(zoneFill(), restingFill);
}

TEST_F(MenuBarQuickViewTest, PresetButtonsShowAndSetTheModelsPreset) {
    // Collects the ids of every preset button drawn as active, so a check catches both a wrong
    // highlight and a missing one.
    const auto active = [&] {
        std::vector<std::string> ids;
        for (const ConversionPreset preset : ConversionPreset::allCases()) {
            if (child<quilkit::QuilGlassButton>(("preset-" + preset.id()).c_str())->isActive()) {
                ids.push_back(preset.id());
            }
        }
        return ids;
    };
    EXPECT_EQ(active(), std::vector<std::string>{"webSEO"});
    EXPECT_EQ(child<quilkit::QuilGlassButton>("preset-youtube1080p")->text(), "YouTube 1080p");

    // Custom edits clear the model's preset, and the panel must then highlight no button at all.
    model->markCustomSettings();
    EXPECT_TRUE(active().empty()) << "no preset after custom edits";

    // A real click goes through the button into the model; the format badge is compared with
    // whatever target format the model holds after the preset is applied.
    QTest::mouseClick(child<quilkit::QuilGlassButton>("preset-podcastAudio"), Qt::LeftButton);
    EXPECT_EQ(model->selectedPreset(), ConversionPreset::podcastAudio);
    EXPECT_EQ(active(), std::vector<std::string>{"podcastAudio"});
    EXPECT_EQ(labelText("formatBadge"), QString::fromStdString(model->targetFormat().shortBadge()));
}

// The preset buttons centred their labels, so the titles of the two columns started wherever
// their lengths put them; symbol and title start at each cell's leading edge, in either direction.
TEST_F(MenuBarQuickViewTest, PresetLabelsStartAtTheLeadingEdge) {
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        SCOPED_TRACE(direction == Qt::LeftToRight ? "left to right" : "right to left");
        view.setLayoutDirection(direction);
        QApplication::processEvents();
        for (const ConversionPreset preset : ConversionPreset::allCases()) {
            auto* button = child<quilkit::QuilGlassButton>(("preset-" + preset.id()).c_str());
            SCOPED_TRACE(preset.id());
            // On the panel's dark ground, where the light label stands out from the glass.
            const qreal scale = button->devicePixelRatioF();
            QImage image((QSizeF(button->size()) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(scale);
            image.fill(QColor(20, 30, 60));
            button->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            // The columns the bright label covers, away from the border.
            int first = -1;
            int last = -1;
            // Skipping 3 columns at each edge and the top and bottom quarters keeps the border
            // out; a column counts as ink when any of its pixels has lightness above 170, and the
            // first and last such columns bound the label.
            for (int x = 3; x < image.width() - 3; ++x) {
                for (int y = image.height() / 4; y < image.height() * 3 / 4; ++y) {
                    if (image.pixelColor(x, y).lightness() > 170) {
                        first = first < 0 ? x : first;
                        last = x;
                        break;
                    }
                }
            }
            ASSERT_GE(first, 0) << "a label is drawn";
            // With a ratio of 2, for example, the label must start within twice the button's
            // padding plus 6 pixels of its leading edge; right to left, the last ink column is
            // measured from the right.
            const int padding = static_cast<int>(quilkit::QuilGlassButton::horizontalPadding * scale);
            const int slack = static_cast<int>(3 * scale);
            if (direction == Qt::LeftToRight) {
                EXPECT_LE(first, padding + slack) << "starts at the left edge";
            } else {
                EXPECT_GE(last, image.width() - 1 - padding - slack) << "starts at the right edge";
            }
        }
    }
}

TEST_F(MenuBarQuickViewTest, TheSavingsRowAppearsWithTheFirstCompletedJobAndIsNeverNegative) {
    QWidget* row = child<QWidget>("savingsRow");
    EXPECT_FALSE(row->isVisible());

    // The runner reports 2,000,000 bytes in and 500,000 out, so 1,500,000 bytes are saved: 1.5 MB,
    // 75 % of the original.
    runner->originalBytes = 2'000'000;
    runner->outputBytes = 500'000;
    model->addFiles({file("a.jpg")}, false, std::nullopt);
    model->startConversion();
    ASSERT_TRUE(waitUntil([&] { return model->completedCount() == 1 && !model->isConverting(); }));
    EXPECT_TRUE(row->isVisible());
    EXPECT_EQ(labelText("savingsFigure"), "1.5 MB (75%)");

    // Larger outputs: 0 B and 0%, never a negative figure.
    runner->outputBytes = 9'000'000;
    model->addFiles({file("b.jpg")}, false, std::nullopt);
    model->startConversion();
    // Only the completed count is awaited; the figure is read once the second job is done.
    ASSERT_TRUE(waitUntil([&] { return model->completedCount() == 2; }));
    EXPECT_EQ(labelText("savingsFigure"), "0 B (0%)");
}

// Checks the translated labels by object name, and that the title keeps the product name when the
// language changes; the feedback button is checked for its fixed settings and for following the
// model's language.
TEST_F(MenuBarQuickViewTest, EveryTextButTheTitleFollowsTheLanguage) {
    const std::vector<const char*> names{"dropTitle", "dropSubtitle", "presetsCaption", "savingsCaption"};
    EXPECT_EQ(labelText("dropTitle"), "Drop files here to auto-convert");
    EXPECT_EQ(child<quilkit::QuilGlassButton>("addFilesButton")->text(), "Add Files");
    EXPECT_EQ(child<quilkit::QuilPrimaryButton>("openStudioButton")->text(), "Open Studio");

    auto* feedback = child<quilkit::QuilFeedbackButton>("feedbackButton");
    EXPECT_EQ(feedback->appName(), "QuilConvert");
    EXPECT_EQ(feedback->kind(), quilkit::QuilFeedbackKind::feature);
    EXPECT_EQ(feedback->style(), quilkit::QuilFeedbackButtonStyle::compactIcon);
    EXPECT_FALSE(feedback->baseURL().has_value());
    EXPECT_EQ(feedback->language(), quilkit::QuilLanguage::en);

    model->setLanguage(quilkit::QuilLanguage::tr);
    EXPECT_EQ(feedback->language(), quilkit::QuilLanguage::tr);
    EXPECT_EQ(labelText("title"), "QuilConvert");
    EXPECT_EQ(labelText("dropTitle"), QString::fromUtf8("Otomatik dönüştürmek için dosya bırakın"));
    EXPECT_EQ(labelText("dropSubtitle"), QString::fromUtf8("Aktif hazır ayar ve seçenekleri kullanır"));
    EXPECT_EQ(labelText("presetsCaption"), QString::fromUtf8("Hızlı Ayarlar"));
    EXPECT_EQ(labelText("savingsCaption"), QString::fromUtf8("Oturum Tasarrufu"));
    EXPECT_EQ(child<quilkit::QuilGlassButton>("addFilesButton")->text(), "Dosya Ekle");
    EXPECT_EQ(child<quilkit::QuilPrimaryButton>("openStudioButton")->text(), QString::fromUtf8("Stüdyoyu Aç"));
    // The expected title comes from the preset itself, so the check follows its Turkish title
    // rather than a copied string.
    EXPECT_EQ(child<quilkit::QuilGlassButton>("preset-webSEO")->text(),
              QString::fromStdString(ConversionPreset(ConversionPreset::webSEO).title(quilkit::QuilLanguage::tr)));
}

TEST_F(MenuBarQuickViewTest, ButtonsAddFilesOpenTheStudioAndEscapeHides) {
    // The panel is laid out at its declared width.
    EXPECT_EQ(view.width(), MenuBarQuickView::panelWidth);
    // nextMedia is set before the click, and one queued job is then expected from the add-files
    // button.
    nextMedia = {file("a.jpg")};
    QTest::mouseClick(child<quilkit::QuilGlassButton>("addFilesButton"), Qt::LeftButton);
    EXPECT_EQ(model->jobs().size(), 1U);
    // A short wait gives any queued start a chance to run, so zero batches shows that adding from
    // the panel does not start a conversion.
    QTest::qWait(50);
    EXPECT_EQ(runner->batches(), 0) << "added, not converted";

    QTest::mouseClick(child<quilkit::QuilPrimaryButton>("openStudioButton"), Qt::LeftButton);
    EXPECT_EQ(openedWindow, 1);

    // Escape pressed on the panel itself must hide it.
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_FALSE(view.isVisible());
}

} // namespace
} // namespace quiltest
