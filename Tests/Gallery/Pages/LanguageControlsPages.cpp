// The language picker (with and without its title) and the menu button for a few languages,
// one of them right to left; and the menu button's open menu, taken from the X screen.

#include "QuilGalleryRegistry.hpp"

#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilGroundBackground.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/UI/Language/QuilLanguageEnvironment.hpp"
#include "QuilKit/UI/Language/QuilLanguageMenuButton.hpp"
#include "QuilKit/UI/Language/QuilLanguagePicker.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QVBoxLayout>

namespace {

using namespace quilkit;
using quilgallery::caption;

// Builds two gallery pages on a deep violet ground: a static sheet of language pickers and menu
// buttons, and a page that opens one menu button's menu and grabs the screen. The static page adds
// each control to layouts under the ground. The Arabic button sits in its own container with the
// Arabic layout direction, so only that part of the row is mirrored. The menu page has no layout.
// Its prepare and capture steps both find the button by object name: prepare opens the menu, and
// capture takes the window plus the menu, then hides the menu again.
quilgallery::GalleryShot makeLanguageControlsPage() {
    auto [ground, column] = quilgallery::groundColumn(QuilProductPalette::deepViolet, {24, 24, 24, 24}, 10);

    column->addWidget(caption(QStringLiteral("Picker with its title")));
    column->addWidget(new QuilLanguagePicker(std::nullopt, QuilLanguage::en, true, nullptr));
    column->addWidget(caption(QStringLiteral("Picker without a title (190 to 260 wide)")));
    auto* untitled = new QuilLanguagePicker(std::nullopt, QuilLanguage::de, false, nullptr);
    // Left alignment keeps the untitled picker at its own width instead of stretching it across
    // the column, so its width range can be judged.
    column->addWidget(untitled, 0, Qt::AlignLeft);

    column->addWidget(caption(QStringLiteral("Menu buttons: pt-BR, zh-Hant, de, and ar right to left")));
    auto* buttons = new QWidget;
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    for (const QuilLanguage language : {QuilLanguage::ptBR, QuilLanguage::zhHant, QuilLanguage::de}) {
        row->addWidget(new QuilLanguageMenuButton(language, nullptr));
    }
    auto* arabic = new QWidget;
    // Only this container gets the Arabic direction; the rest of the row stays left to right.
    quilContentLayoutDirection(arabic, QuilLanguage::ar);
    auto* arabicRow = new QHBoxLayout(arabic);
    arabicRow->setContentsMargins(0, 0, 0, 0);
    auto* arabicLabel = new QLabel(QString::fromUtf8("العربية"));
    QPalette palette = arabicLabel->palette();
    // The label takes the secondary text colour through its palette's WindowText role.
    palette.setColor(QPalette::WindowText, quilColor(QuilGlassTokens::textSecondary()));
    arabicLabel->setPalette(palette);
    arabicRow->addWidget(new QuilLanguageMenuButton(QuilLanguage::ar, nullptr));
    arabicRow->addWidget(arabicLabel);
    row->addWidget(arabic);
    row->addStretch();
    column->addWidget(buttons);
    column->addStretch();
    return {.widget = std::move(ground), .size = {520, 300}};
}

quilgallery::GalleryShot makeLanguageMenuPage() {
    auto ground = std::make_unique<QuilGroundBackground>(QuilProductPalette::deepViolet);
    // Parented straight to the ground, which has no layout, so the button is placed by hand at
    // 20,20 and sized to its size hint.
    auto* button = new QuilLanguageMenuButton(QuilLanguage::de, nullptr, ground.get());
    button->setObjectName(QStringLiteral("languageButton"));
    button->move(20, 20);
    button->resize(button->sizeHint());
    return {.widget = std::move(ground),
            .size = {420, 80},
            .capture =
                [](QWidget& window) {
                    // The menu is a window of its own: take the screen around both.
                    auto* menuButton = window.findChild<QuilLanguageMenuButton*>(QStringLiteral("languageButton"));
                    // The grab area starts as the window frame and grows to cover the menu only
                    // while the menu is visible; if the button isn't found, only the frame is
                    // taken.
                    QRect area = window.frameGeometry();
                    if (menuButton != nullptr && menuButton->menu()->isVisible()) {
                        area = area.united(menuButton->menu()->geometry());
                    }
                    QScreen* screen = window.screen();
                    // Window id 0 grabs from the whole screen, so the menu's separate window is
                    // included inside the area.
                    const QImage image = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
                    if (menuButton != nullptr) {
                        // Hiding the menu after the grab leaves no popup open once the shot is
                        // taken.
                        menuButton->menu()->hide();
                    }
                    return image;
                },
            .prepare =
                [](QWidget& window) {
                    if (auto* menuButton = window.findChild<QuilLanguageMenuButton*>(QStringLiteral("languageButton"))) {
                        // popup, not showMenu: that one blocks in the menu's own event loop.
                        menuButton->menu()->popup(menuButton->mapToGlobal(QPoint(0, menuButton->height() + 2)));
                    }
                },
            .needsScreen = true};
}

// One registration per page, both made when this file's statics are initialised.
const quilgallery::GalleryPageRegistration controls("language-controls", &makeLanguageControlsPage);
const quilgallery::GalleryPageRegistration menu("language-menu", &makeLanguageMenuPage);

} // namespace
