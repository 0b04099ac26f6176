// A window with the suite's declarative main menu, its Edit menu open (with a Duplicate
// override), taken from the X screen.

#include "QuilGalleryRegistry.hpp"

#include "QuilKit/Design/QuilGroundBackground.hpp"
#include "QuilKit/UI/Menu/QuilAppMenuController.hpp"

#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>

namespace {

using namespace quilkit;

// Builds a main window whose menus come from a QuilAppMenuController configuration, then opens its
// Edit menu and grabs the screen around the window and the menu. After attach, the factory tags
// the controller's Edit menu with an object name. editMenu finds that menu again through the menu
// bar's actions, so prepare and capture both reach the same menu; it returns null when no menu bar
// action carries the name. prepare focuses and selects the text field before opening the menu, so
// Edit commands that depend on a text field have one to act on.
QMenu* editMenu(QMainWindow& window) {
    for (QAction* action : window.menuBar()->actions()) {
        if (action->menu() != nullptr && action->menu()->objectName() == QLatin1String("galleryEdit")) {
            return action->menu();
        }
    }
    return nullptr;
}

quilgallery::GalleryShot makeMainMenuPage() {
    auto window = std::make_unique<QMainWindow>();
    window->setWindowTitle(QStringLiteral("QuilConvert"));
    auto* ground = new QuilGroundBackground(QuilProductPalette::deepCobalt);
    // A focused text field answers the standard Edit commands, so they show enabled.
    auto* field = new QLineEdit(QStringLiteral("holiday-photos"), ground);
    field->setObjectName(QStringLiteral("galleryField"));
    // Placed by hand on the ground, which has no layout, at 300,40 and 200 by 28.
    field->setGeometry(300, 40, 200, 28);
    window->setCentralWidget(ground);

    QuilAppMenuController::Configuration configuration;
    configuration.appName = "QuilConvert";
    // The language callback always returns English, so the menu titles match the English "Edit"
    // looked for below.
    configuration.language = [] { return QuilLanguage(QuilLanguage::en); };
    configuration.onOpenSettings = [] {};
    configuration.fileMenuItems = {
        QuilMenuItem{.title = [] { return std::string("Add Files…"); }, .keyEquivalent = "o",
                     .modifiers = QuilModifierFlags::command, .action = [] {}},
        QuilMenuDivider{},
        QuilMenuItem{.title = [] { return std::string("Convert All"); }, .keyEquivalent = "r",
                     .modifiers = QuilModifierFlags::command, .skipWhenEditingText = true, .action = [] {}},
    };
    // Only duplicate is overridden, with an empty action, giving the Duplicate override the shot
    // is meant to show.
    configuration.editOverrides = QuilEditMenuOverrides{.duplicate = [] {}};
    // A custom View menu holding only the language submenu, whose callback also reports English.
    configuration.customMenus.emplace_back(
        "View", std::vector<QuilMenuElement>{QuilMenuElement::languageSubmenu([] { return QuilLanguage(QuilLanguage::en); },
                                                                               nullptr)});
    configuration.closeWindowKeyEquivalent = "w";
    configuration.closeWindowModifiers = QuilModifierFlags::command;
    // The window owns the controller; the menus go with it.
    auto* controller = new QuilAppMenuController(std::move(configuration), window.get());
    controller->attach(window.get());
    for (QMenu* menu : controller->menus()) {
        // The Edit menu is found by its title, which works because the language is English; the
        // object name set here is what editMenu later matches.
        if (menu->title() == QLatin1String("Edit")) {
            menu->setObjectName(QStringLiteral("galleryEdit"));
        }
    }
    return {.widget = std::move(window),
            .size = {520, 300},
            .capture =
                [](QWidget& root) {
                    // The cast holds because the shot's widget is the QMainWindow made above.
                    auto& window = static_cast<QMainWindow&>(root);
                    // The area grows to take in the open menu, whose own window lies outside the
                    // main window's frame.
                    QRect area = window.frameGeometry();
                    QMenu* edit = editMenu(window);
                    if (edit != nullptr && edit->isVisible()) {
                        area = area.united(edit->geometry());
                    }
                    const QImage image =
                        window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
                    if (edit != nullptr) {
                        edit->hide();
                    }
                    return image;
                },
            .prepare =
                [](QWidget& root) {
                    auto& window = static_cast<QMainWindow&>(root);
                    window.activateWindow();
                    if (auto* field = window.findChild<QLineEdit*>(QStringLiteral("galleryField"))) {
                        field->setFocus();
                        field->selectAll();
                    }
                    // settle(100) runs between focusing the field and opening the menu, so
                    // activation and focus are in place first.
                    quilgallery::settle(100);
                    if (QMenu* edit = editMenu(window)) {
                        // Opened through the menu bar, as a click would, so its title shows pressed.
                        window.menuBar()->setActiveAction(edit->menuAction());
                    }
                },
            .needsScreen = true};
}

// Registered as "main-menu" when this file's statics are initialised.
const quilgallery::GalleryPageRegistration mainMenu("main-menu", &makeMainMenuPage);

} // namespace
