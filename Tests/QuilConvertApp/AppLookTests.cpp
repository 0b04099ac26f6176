// How the app looks rather than what it does: disabled menu entries read as disabled, the tray
// icon shows on light and dark panels, every language name is drawn without a font warning, Qt's
// own texts and file dialogs follow the app's language and titles.

#include "ConverterViewModelFixture.hpp"

#include "QuilConvertApp/App/MainWindow.hpp"
#include "QuilConvertApp/App/MenuBarExtra.hpp"
#include "QuilConvertApp/App/QuilConvertApp.hpp"
#include "QuilConvertApp/Views/CapsuleLabel.hpp"
#include "QuilConvertApp/Views/MediaFileDialog.hpp"
#include "QuilConvertApp/Views/PresetStripView.hpp"
#include "QuilKit/Design/QuilFocusRing.hpp"
#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilProductPalette.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"
#include "QuilKit/UI/Language/QuilQtTranslations.hpp"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionComboBox>
#include <QTreeView>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace quiltest {
namespace {

using quilconvert::MainWindow;
using quilconvert::MediaFileDialog;
using quilconvert::QuilConvertApp;

class AppLookTest : public ConverterViewModelTest {
protected:
    std::unique_ptr<QuilConvertApp> makeApp() {
        return std::make_unique<QuilConvertApp>(fakes(), [] { return false; });
    }
};

// The lightest pixel of the menu's picture inside the entry's row.
int lightestIn(const QImage& image, const QRect& row) {
    int lightest = 0;
    for (int y = row.top(); y <= row.bottom(); ++y) {
        for (int x = row.left(); x <= row.right(); ++x) {
            lightest = std::max(lightest, image.pixelColor(x, y).lightness());
        }
    }
    return lightest;
}

// With an empty queue "Convert All" and "Clear Completed Jobs" are disabled; drawn as the app
// draws its menus (Fusion and the app's palette) they must be clearly dimmer than the enabled
// entries, not brighter with an etched copy.
TEST_F(AppLookTest, DisabledMenuEntriesAreDrawnDimmerThanEnabledOnes) {
    auto app = makeApp();
    MainWindow& window = app->window();
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    QMenu* menu = window.fileMenu();
    menu->setStyle(fusion.get());
    menu->setPalette(QuilConvertApp::darkPalette());
    menu->adjustSize();
    ASSERT_TRUE(window.addFilesAction()->isEnabled());
    ASSERT_FALSE(window.convertAllAction()->isEnabled());
    ASSERT_FALSE(window.clearCompletedAction()->isEnabled());
    const QImage image = menu->grab().toImage();
    const int enabled = std::min(lightestIn(image, menu->actionGeometry(window.addFilesAction())),
                                 lightestIn(image, menu->actionGeometry(window.quitAction())));
    for (QAction* disabled : {window.convertAllAction(), window.clearCompletedAction()}) {
        SCOPED_TRACE(disabled->text().toStdString());
        EXPECT_LT(lightestIn(image, menu->actionGeometry(disabled)), enabled - 60);
    }
    menu->setStyle(nullptr);
}

// The share of the tray icon's pixels that stand out from the panel by 3:1.
double standingOut(const QImage& icon, const QColor& panel) {
    QImage image(icon.size(), QImage::Format_RGB32);
    image.fill(panel);
    QPainter painter(&image);
    painter.drawImage(0, 0, icon);
    painter.end();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += quilkit::quilContrastRatio(image.pixelColor(x, y), panel) >= 3.0 ? 1 : 0;
        }
    }
    return static_cast<double>(count) / (image.width() * image.height());
}

// The white glyph alone was nearly invisible on a light panel.
TEST(TrayIcon, StandsOutOnLightAndDarkPanels) {
    struct Case { QColor panel; double share; };
    for (const int size : {16, 22, 24}) {
        const QImage icon = quilconvert::MenuBarExtra::trayIconImage(size);
        ASSERT_EQ(icon.size(), QSize(size, size));
        for (const Case& c : {Case{QColor(255, 255, 255), 0.6}, Case{QColor(236, 238, 242), 0.6},
                              Case{QColor(46, 52, 64), 0.15}, Case{QColor(0, 0, 0), 0.15}}) {
            SCOPED_TRACE(::testing::Message() << size << " px on " << c.panel.name().toStdString());
            EXPECT_GE(standingOut(icon, c.panel), c.share);
        }
    }
}

// Qt warns on stderr for each font it tries and finds without the shaping a script needs; with
// the fonts the app depends on, none is tried in vain.
std::mutex fontWarningsLock;
QStringList fontWarnings;

void collectFontWarnings(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (message.contains(QStringLiteral("OpenType"), Qt::CaseInsensitive) ||
        message.contains(QStringLiteral("font"), Qt::CaseInsensitive)) {
        std::lock_guard lock(fontWarningsLock);
        fontWarnings.push_back(message);
    }
}

TEST_F(AppLookTest, LaunchAndLanguageSwitchesPrintNoFontWarning) {
    const QtMessageHandler previous = qInstallMessageHandler(&collectFontWarnings);
    {
        auto app = makeApp();
        MainWindow& window = app->window();
        window.showAndRaise();
        QCoreApplication::processEvents();
        // Every language's name is laid out when the menu is drawn.
        (void)window.languageMenu()->grab();
        for (const quilkit::QuilLanguage language :
             {quilkit::QuilLanguage::tr, quilkit::QuilLanguage::hi, quilkit::QuilLanguage::th, quilkit::QuilLanguage::ar,
              quilkit::QuilLanguage::zhHant, quilkit::QuilLanguage::en}) {
            app->viewModel().setLanguage(language);
            QCoreApplication::processEvents();
            (void)window.grab();
            (void)window.languageMenu()->grab();
        }
    }
    qInstallMessageHandler(previous);
    std::lock_guard lock(fontWarningsLock);
    EXPECT_TRUE(fontWarnings.isEmpty()) << fontWarnings.join(QLatin1Char('\n')).toStdString();
}

TEST_F(AppLookTest, QtsOwnTextsFollowTheAppsLanguage) {
    auto app = makeApp();
    const QString english = QCoreApplication::translate("QFileDialog", "Look in:");
    app->viewModel().setLanguage(quilkit::QuilLanguage::tr);
    EXPECT_EQ(quilkit::QuilQtTranslations::installed(), quilkit::QuilLanguage::tr);
    EXPECT_NE(QCoreApplication::translate("QFileDialog", "Look in:"), english);
    app->viewModel().setLanguage(quilkit::QuilLanguage::en);
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), english);
}

// Qt names its accept button "Open" while a folder is selected, as its own accept would enter
// the folder; the app's panel takes the folder, so the button keeps the app's text.
TEST_F(AppLookTest, MediaPanelKeepsItsTitleAndButtonTextWhenAFolderIsSelected) {
    fs::create_directories(dir.path() / "Holidays");
    file("photo.jpg");
    QWidget owner;
    owner.show();
    QApplication::setActiveWindow(&owner);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&owner));
    {
        const MediaFileDialog unparented(MediaFileDialog::Mode::folder, QStringLiteral("Select Watch Folder"));
        EXPECT_EQ(unparented.parentWidget(), &owner) << "the active window owns the panel";
    }
    for (const char* text : {"Add Media", "Medya Ekle"}) {
        SCOPED_TRACE(text);
        MediaFileDialog dialog(MediaFileDialog::Mode::media, QString::fromUtf8(text), &owner);
        EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8(text));
        dialog.setDirectory(QString::fromStdString(dir.path().string()));
        dialog.show();
        QCoreApplication::processEvents();
        // Typing or clicking a name puts it in the name field, where Qt judges it.
        auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        ASSERT_NE(dialog.acceptButton(), nullptr);
        name->setText(QStringLiteral("Holidays"));
        QCoreApplication::processEvents();
        EXPECT_EQ(dialog.acceptButton()->text(), QString::fromUtf8(text)) << "a folder";
        name->setText(QStringLiteral("photo.jpg"));
        QCoreApplication::processEvents();
        EXPECT_EQ(dialog.acceptButton()->text(), QString::fromUtf8(text)) << "a file";
        dialog.hide();
    }
}

// Desktop themes put icons on a panel's buttons; right to left, Fusion then set the label on the
// frame at the button's far edge, and the Arabic "Cancel" read as cut off there.
TEST_F(AppLookTest, PanelButtonsShowTheirWholeLabelRightToLeft) {
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    const auto restore = qScopeGuard([] { QGuiApplication::setLayoutDirection(Qt::LeftToRight); });
    // Where the label's ink lies: the button as the screen shows it, with its text and without.
    const auto inkColumns = [](QPushButton* button) {
        const auto draw = [button] {
            button->repaint();
            return button->grab().toImage();
        };
        const QImage withText = draw();
        const QString text = button->text();
        button->setText(QString());
        const QImage without = draw();
        button->setText(text);
        int first = withText.width();
        int last = -1;
        for (int y = 0; y < withText.height(); ++y) {
            for (int x = 0; x < withText.width(); ++x) {
                if (withText.pixel(x, y) != without.pixel(x, y)) {
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
            }
        }
        return std::pair{first, last};
    };
    MediaFileDialog dialog(MediaFileDialog::Mode::media, QStringLiteral("Add Media"));
    auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_NE(buttons, nullptr);
    for (QAbstractButton* button : buttons->buttons()) {
        button->setIcon(dialog.style()->standardIcon(QStyle::SP_DialogCancelButton));
    }
    dialog.show();
    QCoreApplication::processEvents();
    QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
    ASSERT_NE(cancel, nullptr);
    cancel->setText(QString::fromUtf8("إلغاء"));
    // The box gives its buttons one width, the longest label's.
    cancel->resize(cancel->sizeHint().width() + 60, cancel->sizeHint().height());
    const auto [first, last] = inkColumns(cancel);
    ASSERT_LE(first, last) << "the label drew nothing";
    // Centred, the label keeps well clear of both edges of the frame.
    EXPECT_GE(first, 20);
    EXPECT_LE(last, cancel->width() - 21);
}

// A panel opened where the app happened to be started from (a build or install folder) rather
// than where the person last took files from, or their pictures.
TEST_F(AppLookTest, PanelsOpenInTheLastFolderUsedElseInPicturesOrHome) {
    const fs::path holidays = dir.path() / "Holidays";
    const fs::path work = dir.path() / "Work";
    fs::create_directories(holidays);
    fs::create_directories(work / "out");
    file("Holidays/beach.jpg");
    QWidget owner;
    owner.show();
    QApplication::setActiveWindow(&owner);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&owner));
    const auto shown = [](const MediaFileDialog& dialog) { return fs::path(dialog.directory().absolutePath().toStdString()); };
    const auto at = [](const fs::path& folder) { return QString::fromStdString(folder.string()); };

    MediaFileDialog::forgetLastFolder();
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    const fs::path fresh = QDir(QFileInfo(pictures).isDir() ? pictures : QDir::homePath()).absolutePath().toStdString();
    {
        const MediaFileDialog first(MediaFileDialog::Mode::media, QStringLiteral("Add Media"), &owner);
        EXPECT_EQ(shown(first), fresh) << "nothing used yet";
    }

    struct Step {
        MediaFileDialog::Mode mode;
        fs::path showing;
        std::string pick;  // typed into the name field; empty: cancel
        fs::path nextOpensIn;
    };
    for (const Step& step : std::vector<Step>{
             {MediaFileDialog::Mode::media, holidays, "beach.jpg", holidays},
             {MediaFileDialog::Mode::media, work, "", holidays},  // cancelled: nothing used
             {MediaFileDialog::Mode::folder, work, "out", work},
             {MediaFileDialog::Mode::media, work, "out", work},  // a folder taken as media
             {MediaFileDialog::Mode::media, work, (holidays / "beach.jpg").string(), holidays},  // typed whole
         }) {
        SCOPED_TRACE(step.showing.string() + " / " + step.pick);
        MediaFileDialog dialog(step.mode, QStringLiteral("Choose"), &owner);
        dialog.setDirectory(at(step.showing));
        dialog.show();
        QCoreApplication::processEvents();
        if (step.pick.empty()) {
            dialog.reject();
        } else {
            auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setText(QString::fromStdString(step.pick));
            dialog.accept();
            EXPECT_FALSE(dialog.chosen().empty());
        }
        const MediaFileDialog next(MediaFileDialog::Mode::media, QStringLiteral("Add Media"), &owner);
        EXPECT_EQ(shown(next), step.nextOpensIn);
    }

    fs::remove_all(holidays);
    const MediaFileDialog gone(MediaFileDialog::Mode::folder, QStringLiteral("Choose"), &owner);
    EXPECT_EQ(shown(gone), fresh) << "the last folder was deleted";
    MediaFileDialog::forgetLastFolder();
}

// Qt sized the size, type and date columns on short samples and opened the panel at its
// smallest, so "10.8 MiB", "JPEG Image" and the dates showed cut off.
TEST_F(AppLookTest, MediaPanelShowsTheDetailColumnsWhole) {
    const fs::path photo = file("a photo with a fairly long name taken on a summer holiday.jpg");
    fs::resize_file(photo, 123'456'789);
    QWidget owner;
    owner.resize(1140, 730);
    owner.show();
    QApplication::setActiveWindow(&owner);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&owner));
    MediaFileDialog dialog(MediaFileDialog::Mode::media, QStringLiteral("Add Media"), &owner);
    dialog.setDirectory(QString::fromStdString(dir.path().string()));
    dialog.show();
    auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(tree, nullptr);
    dialog.setViewMode(QFileDialog::Detail);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tree->model()->rowCount(tree->rootIndex()) > 0; }, 10000));
    QCoreApplication::processEvents();
    const QSize room = owner.screen()->availableGeometry().size() * 0.9;
    EXPECT_GE(dialog.width(), std::min(MediaFileDialog::preferredWidth, room.width()))
        << "room for the columns beside a readable name";
    // QTreeView hides the measure its base class offers.
    const QAbstractItemView* view = tree;
    QHeaderView* header = tree->header();
    for (int column = 1; column < header->count(); ++column) {
        SCOPED_TRACE(header->model()->headerData(column, Qt::Horizontal).toString().toStdString());
        EXPECT_FALSE(header->isSectionHidden(column));
        EXPECT_GE(header->sectionSize(column), view->sizeHintForColumn(column)) << "the column shows what it holds";
    }
    EXPECT_LE(header->sectionPosition(header->count() - 1) + view->sizeHintForColumn(header->count() - 1),
              tree->viewport()->width())
        << "the date fits inside the panel";
    dialog.hide();
}

// The type field held the filter's hundred-odd patterns on one line: cut off in either
// direction, and right to left only its tail ("*.wmv *.WMV)") showed, never the name.
TEST_F(AppLookTest, MediaPanelNamesItsFilterWholeAndStillFiltersByIt) {
    file("beach.jpg");
    file("notes.txt");
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        SCOPED_TRACE(direction == Qt::RightToLeft ? "right to left" : "left to right");
        QGuiApplication::setLayoutDirection(direction);
        const auto restore = qScopeGuard([] { QGuiApplication::setLayoutDirection(Qt::LeftToRight); });
        MediaFileDialog dialog(MediaFileDialog::Mode::media, QStringLiteral("Add Media"));
        dialog.setDirectory(QString::fromStdString(dir.path().string()));
        dialog.show();
        auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(types, nullptr);
        QStyleOptionComboBox option;
        option.initFrom(types);
        const QRect field = types->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, types);
        EXPECT_EQ(types->currentText().toStdString(), "Media");
        EXPECT_LE(types->fontMetrics().horizontalAdvance(types->currentText()), field.width()) << "the name shows whole";
        auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
        ASSERT_NE(tree, nullptr);
        const auto shownNames = [&] {
            QStringList names;
            for (int row = 0; row < tree->model()->rowCount(tree->rootIndex()); ++row) {
                names << tree->model()->index(row, 0, tree->rootIndex()).data().toString();
            }
            return names;
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return shownNames().contains(QStringLiteral("beach.jpg")); }, 10000));
        EXPECT_FALSE(shownNames().contains(QStringLiteral("notes.txt"))) << "the patterns still filter";
        dialog.hide();
    }
}

// The glass controls draw no focus of their own: a person moving with Tab must see where Space
// will act, and focus given by a click leaves no ring behind.
TEST_F(AppLookTest, KeyboardFocusShowsARingAndAClickShowsNone) {
    auto app = makeApp();
    MainWindow& window = app->window();
    window.resize(1140, 730);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const auto ringPixel = [&window](QWidget* widget) {
        QCoreApplication::processEvents();
        const QPoint outside = widget->mapTo(&window, QPoint(-quilkit::QuilFocusRing::gap - 1, widget->height() / 2));
        return window.grab(QRect(outside, QSize(1, 1))).toImage().pixelColor(0, 0);
    };
    const QColor accent = quilkit::quilColor(
        quilkit::QuilProductPalette(quilkit::QuilProductPalette::deepCobalt).accentColor());
    for (int step = 0; step < 4; ++step) {
        QWidget* from = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : &window;
        QTest::keyClick(from, Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        SCOPED_TRACE(focused->metaObject()->className());
        ASSERT_NE(quilkit::QuilFocusRing::shown(), nullptr);
        EXPECT_EQ(quilkit::QuilFocusRing::shown()->target(), focused);
        const QColor seen = ringPixel(focused);
        EXPECT_LT(std::abs(seen.red() - accent.red()) + std::abs(seen.green() - accent.green()) +
                      std::abs(seen.blue() - accent.blue()),
                  40)
            << seen.name().toStdString();
    }
    QWidget* focused = QApplication::focusWidget();
    const QColor withRing = ringPixel(focused);
    focused->clearFocus();
    focused->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(quilkit::QuilFocusRing::shown(), nullptr);
    EXPECT_NE(ringPixel(focused), withRing);
}

// The selected preset chip wears an accent border: a ring drawn along its inner edge ran over that
// border and the keyboard's focus could hardly be told from the selection. Every chip, selected
// or not, gets its ring a gap outside it, where the strip's ground shows nothing else.
TEST_F(AppLookTest, APresetChipsFocusRingStandsClearOfTheChip) {
    auto app = makeApp();
    MainWindow& window = app->window();
    window.resize(1140, 730);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const QList<quilconvert::PresetChip*> chips = window.findChildren<quilconvert::PresetChip*>();
    ASSERT_GE(chips.size(), 2);
    const auto selected = std::find_if(chips.begin(), chips.end(), [](auto* chip) { return chip->isHighlighted(); });
    ASSERT_NE(selected, chips.end());
    const auto unselected = std::find_if(chips.begin(), chips.end(), [](auto* chip) { return !chip->isHighlighted(); });
    const QColor accent = quilkit::quilColor(
        quilkit::QuilProductPalette(quilkit::QuilProductPalette::deepCobalt).accentColor());
    for (quilconvert::PresetChip* chip : {*selected, *unselected}) {
        SCOPED_TRACE(chip->objectName().toStdString());
        chip->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        ASSERT_NE(quilkit::QuilFocusRing::shown(), nullptr);
        ASSERT_EQ(quilkit::QuilFocusRing::shown()->target(), chip);
        for (const QPoint outside : {QPoint(chip->width() / 2, -quilkit::QuilFocusRing::gap - 1),
                                     QPoint(chip->width() / 2, chip->height() + quilkit::QuilFocusRing::gap)}) {
            const QPoint at = chip->mapTo(&window, outside);
            const QColor seen = window.grab(QRect(at, QSize(1, 1))).toImage().pixelColor(0, 0);
            EXPECT_LT(std::abs(seen.red() - accent.red()) + std::abs(seen.green() - accent.green()) +
                          std::abs(seen.blue() - accent.blue()),
                      40)
                << "at " << outside.y() << ": " << seen.name().toStdString();
        }
    }
}

// Six chips do not fit a small window; the strip shows which end hides more of them.
TEST_F(AppLookTest, PresetStripShowsACueAtEachEndThatHidesChips) {
    auto model = makeModel();
    quilconvert::PresetStripView strip(*model);
    strip.resize(420, strip.sizeHint().height());
    strip.show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(strip.leftCue()->isVisible()) << "nothing hides at the start";
    EXPECT_TRUE(strip.rightCue()->isVisible());

    strip.rightCue()->click();
    QCoreApplication::processEvents();
    EXPECT_GT(strip.horizontalScrollBar()->value(), 0);
    EXPECT_TRUE(strip.leftCue()->isVisible());

    strip.horizontalScrollBar()->setValue(strip.horizontalScrollBar()->maximum());
    QCoreApplication::processEvents();
    EXPECT_FALSE(strip.rightCue()->isVisible()) << "the last chip shows whole";
    EXPECT_TRUE(strip.leftCue()->isVisible());

    strip.resize(2000, strip.height());
    QCoreApplication::processEvents();
    EXPECT_FALSE(strip.leftCue()->isVisible());
    EXPECT_FALSE(strip.rightCue()->isVisible()) << "all six fit";

    // Turned right to left while shown (a language chosen from the menu): the chips start at the
    // right, so the hidden ones are at the left. The cue stayed at the right, over the first chip.
    strip.resize(420, strip.height());
    strip.horizontalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    ASSERT_TRUE(strip.rightCue()->isVisible());
    strip.setLayoutDirection(Qt::RightToLeft);
    QTest::qWait(20);
    QCoreApplication::processEvents();
    EXPECT_TRUE(strip.leftCue()->isVisible());
    EXPECT_FALSE(strip.rightCue()->isVisible()) << "the first chip shows whole at the right";
    strip.setLayoutDirection(Qt::LeftToRight);
    QTest::qWait(20);
    QCoreApplication::processEvents();
    EXPECT_FALSE(strip.leftCue()->isVisible());
    EXPECT_TRUE(strip.rightCue()->isVisible());
}

// A format badge reads "JPG → HEIC" in a right-to-left window too; mirrored piece by piece it said
// "HEIC → JPG", the conversion the other way round.
TEST(CapsuleLabelDirection, LeftToRightPiecesKeepTheirOrderRightToLeft) {
    const auto draw = [](Qt::LayoutDirection direction) {
        QGuiApplication::setLayoutDirection(direction);
        quilconvert::CapsuleLabel label;
        label.setLayoutDirection(direction);
        const QFont font = quilkit::quilFont(11, quilkit::QuilFontWeight::semibold);
        label.setPieces({quilconvert::CapsuleLabel::textPiece(QStringLiteral("JPG"), font, Qt::white),
                         quilconvert::CapsuleLabel::symbolPiece(QStringLiteral("arrow.right"), font, Qt::white),
                         quilconvert::CapsuleLabel::textPiece(QStringLiteral("HEIC"), font, Qt::white)});
        label.resize(label.sizeHint());
        QImage image(label.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        label.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
        return image;
    };
    EXPECT_EQ(draw(Qt::RightToLeft), draw(Qt::LeftToRight));
}

} // namespace
} // namespace quiltest
