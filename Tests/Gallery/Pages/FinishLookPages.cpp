// States and icons at a glance: every kind of control enabled beside disabled; the app's File
// menu with its disabled entries, taken from the X screen; and the app's icons and tray icon on
// light and dark grounds, at the sizes desktops ask for.

#include "QuilGalleryRegistry.hpp"

#include "QuilConvertApp/App/MenuBarExtra.hpp"
#include "QuilConvertApp/App/QuilConvertApp.hpp"
#include "QuilKit/Design/Emblems/QuilAppTileIcon.hpp"
#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilGlassButton.hpp"
#include "QuilKit/Design/QuilGlassComboBox.hpp"
#include "QuilKit/Design/QuilGlassInputField.hpp"
#include "QuilKit/Design/QuilGroundBackground.hpp"
#include "QuilKit/Design/QuilPrimaryButton.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/UI/Credits/QuilBusyPrimaryButton.hpp"
#include "QuilKit/UI/Credits/QuilSymbolButton.hpp"
#include "QuilKit/UI/Feedback/QuilFeedbackButton.hpp"
#include "QuilKit/UI/Language/QuilLanguageMenuButton.hpp"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QVBoxLayout>

#include <functional>
#include <vector>

namespace {

using namespace quilkit;
using quilgallery::caption;

// Each row shows one control twice, both made by the same factory: column 0 as built, column 1
// after setEnabled(false). Row 0 holds the two captions.
quilgallery::GalleryShot makeDisabledStatesPage() {
    auto [ground, column] = quilgallery::groundColumn(QuilProductPalette::deepCobalt, {24, 20, 24, 20}, 10);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(28);
    grid->setVerticalSpacing(12);
    grid->addWidget(caption(QStringLiteral("Enabled")), 0, 0);
    grid->addWidget(caption(QStringLiteral("Disabled")), 0, 1);
    // Factories rather than widgets, because each control is needed twice and one widget can sit
    // in only one layout cell.
    const std::vector<std::function<QWidget*()>> makers = {
        [] { return new QuilPrimaryButton(QStringLiteral("Save Key")); },
        [] { return new QuilBusyPrimaryButton(QStringLiteral("Sign In via Browser"), QStringLiteral("safari"), 6); },
        [] { return new QuilGlassButton(QStringLiteral("Device Code"), QStringLiteral("qrcode"), false); },
        [] { return new QuilGlassButton(QStringLiteral("Refresh"), QStringLiteral("arrow.clockwise"), true); },
        [] {
            return new QuilSymbolButton(QStringLiteral("arrow.clockwise"), quilColor(QuilGlassTokens::textSecondary()), 14);
        },
        [] {
            return new QuilFeedbackButton("QuilConvert", QuilAppVersion{"1.0.0", "100"}, QuilFeedbackKind::feature, QuilLanguage::en,
                                          QuilFeedbackButtonStyle::compactIcon, std::nullopt);
        },
        [] { return new QuilLanguageMenuButton(QuilLanguage::tr, nullptr); },
        [] {
            auto* combo = new QuilGlassComboBox;
            combo->addItems({QStringLiteral("Türkçe (Turkish)"), QStringLiteral("English")});
            combo->setFixedWidth(200);
            return combo;
        },
        [] {
            auto* field = new QLineEdit(QStringLiteral("50"));
            quilGlassInputField(field, 8, 10, 6);
            field->setFixedWidth(200);
            return field;
        },
        [] {
            auto* field = new QPlainTextEdit(QStringLiteral("Details of the request\nsecond line"));
            quilGlassInputField(field, 9, 10, 7);
            field->setFixedSize(200, 64);
            return field;
        },
    };
    int row = 1;
    for (const auto& make : makers) {
        // Each call to make() gives a separate instance, so the enabled and disabled copies share
        // no state.
        grid->addWidget(make(), row, 0, Qt::AlignLeft | Qt::AlignVCenter);
        QWidget* disabled = make();
        disabled->setEnabled(false);
        grid->addWidget(disabled, row, 1, Qt::AlignLeft | Qt::AlignVCenter);
        ++row;
    }
    column->addLayout(grid);
    column->addStretch();
    return {.widget = std::move(ground), .size = {520, 560}};
}

// The app's File menu as the app draws it (Fusion, the app's dark palette), with an empty queue:
// "Convert All" and "Clear Completed Jobs" are disabled.
quilgallery::GalleryShot makeDisabledMenuPage() {
    // QWidget::setStyle does not take ownership, so the Fusion style is created once and kept in a
    // static that outlives every menu built here.
    static QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    auto ground = std::make_unique<QuilGroundBackground>(QuilProductPalette::deepCobalt);
    // Parenting the menu to the ground means it is deleted with the ground, and capture and
    // prepare can find it by the object name set next.
    auto* menu = new QMenu(ground.get());
    menu->setObjectName(QStringLiteral("fileMenu"));
    menu->setStyle(fusion);
    menu->setPalette(quilconvert::QuilConvertApp::darkPalette());
    menu->addAction(QStringLiteral("Add Media Files..."))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    QAction* convert = menu->addAction(QStringLiteral("Convert All"));
    convert->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    // Both queue actions are disabled by hand to match an empty queue.
    convert->setEnabled(false);
    menu->addSeparator();
    QAction* clear = menu->addAction(QStringLiteral("Clear Completed Jobs"));
    clear->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K));
    clear->setEnabled(false);
    menu->addMenu(QStringLiteral("Language"));
    menu->addSeparator();
    menu->addAction(QStringLiteral("Quit"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // The capture is custom because the popup menu is a separate window, and a grab of the ground
    // alone would leave it out.
    return {.widget = std::move(ground),
            .size = {360, 260},
            .capture =
                [](QWidget& window) {
                    auto* fileMenu = window.findChild<QMenu*>(QStringLiteral("fileMenu"));
                    // Starts from the window frame and adds the menu's geometry only while the
                    // menu is visible, so the grabbed rectangle covers both.
                    QRect area = window.frameGeometry();
                    if (fileMenu != nullptr && fileMenu->isVisible()) {
                        area = area.united(fileMenu->geometry());
                    }
                    // Window id 0 grabs that rectangle of the whole screen, which is why the shot
                    // sets needsScreen.
                    const QImage image =
                        window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
                    if (fileMenu != nullptr) {
                        // Hides the popup after the grab so it does not stay open once this shot
                        // is taken.
                        fileMenu->hide();
                    }
                    return image;
                },
            .prepare =
                [](QWidget& window) {
                    if (auto* fileMenu = window.findChild<QMenu*>(QStringLiteral("fileMenu"))) {
                        // Pops the menu 20 pixels in from the window's top-left corner, converted
                        // to global coordinates.
                        fileMenu->popup(window.mapToGlobal(QPoint(20, 20)));
                    }
                },
            .needsScreen = true};
}

// Draws the app's icons on one ground: the tile at every size, then the tray icon at its sizes.
class IconStrip final : public QWidget {
public:
    // Fixed at 1000 by 300; four strips stacked with no spacing make the 1000 by 1200 shot.
    IconStrip(QColor ground, QString title) : ground_(ground), title_(std::move(title)) { setFixedSize(1000, 300); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), ground_);
        // The title colour is chosen from the ground, so it stays readable from white through
        // black.
        painter.setPen(quilReadableTextColor(ground_));
        painter.setFont(quilFont(12, QuilFontWeight::semibold));
        painter.drawText(QPointF(16, 22), title_);
        int x = 16;
        // Every icon starts at 280 − size, so all sit on one bottom line at y = 280. The eight
        // tiles take 590 pixels plus 8 × 14 gaps, leaving x at 718.
        for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
            painter.drawImage(QPoint(x, 280 - size),
                              QuilAppTileIcon::image(QuilAppIdentity::quilConvert, QuilProductPalette::deepCobalt, size));
            x += size + 14;
        }
        x += 20;
        // After the extra 20-pixel gap the tray icons start at 738 and end at 738 + 94 + 4 × 12 =
        // 880, inside the 1000-pixel strip.
        for (const int size : {16, 22, 24, 32}) {
            painter.drawImage(QPoint(x, 280 - size), quilconvert::MenuBarExtra::trayIconImage(size));
            x += size + 12;
        }
    }

private:
    QColor ground_;
    QString title_;
};

// Four strips run from white to black, so the tile and tray icons can be judged on both light and
// dark grounds.
quilgallery::GalleryShot makeAppIconsPage() {
    auto root = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(root.get());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new IconStrip(QColor(255, 255, 255), QStringLiteral("On white: icons 16 to 256 px, then the tray icon")));
    column->addWidget(new IconStrip(QColor(236, 238, 242), QStringLiteral("On a light grey panel")));
    column->addWidget(new IconStrip(QColor(46, 52, 64), QStringLiteral("On a dark panel")));
    column->addWidget(new IconStrip(QColor(0, 0, 0), QStringLiteral("On black")));
    return {.widget = std::move(root), .size = {1000, 1200}};
}

const quilgallery::GalleryPageRegistration disabledStates("disabled-states", &makeDisabledStatesPage);
const quilgallery::GalleryPageRegistration disabledMenu("disabled-menu", &makeDisabledMenuPage);
const quilgallery::GalleryPageRegistration appIcons("app-icons", &makeAppIconsPage);

} // namespace
