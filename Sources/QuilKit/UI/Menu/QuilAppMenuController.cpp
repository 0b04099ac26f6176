/*
 * Builds a main menu described as data and keeps it in step with the application. The constructor
 * creates the application, File, Edit, custom and Window menus under one owning QMenu. It
 * registers each entry in maps keyed by action: item bindings with their rules, title updaters,
 * standard actions and hidden checks. When a menu is about to show, menuNeedsUpdate retitles and
 * validates its entries, rebuilding dynamic submenus and the window list. When it hides,
 * armEntries re-enables the entries so shortcuts reach handleMenuAction, which applies the rules
 * at trigger time. attach adds the same menus to each main window's bar, and a language
 * notification retitles the menus.
 */
#include "QuilKit/UI/Menu/QuilAppMenuController.hpp"

#include "QuilKit/Cloud/Feedback/QuilFeedbackService.hpp"
#include "QuilKit/Design/QuilQueuedInvoke.hpp"
#include "QuilKit/Localization/QuilText.hpp"
#include "QuilKit/Utilities/QuilAppVersion.hpp"
#include "QuilKit/Utilities/QuilBundle.hpp"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <array>

namespace quilkit {
namespace {

// Menu texts are shown as given: "&" is a mnemonic marker to Qt, so it is doubled.
QString menuText(const std::string& text) {
    // Example: "Save & Quit" becomes "Save && Quit", which Qt displays with a single "&".
    return QString::fromStdString(text).replace(QLatin1Char('&'), QLatin1String("&&"));
}

struct ModifierKey {
    QuilModifierFlags flag;
    Qt::KeyboardModifier modifier;
};
// command maps to Control, option to Alt and control to Meta; keySequence ORs in the Qt modifier
// of every flag that is set.
constexpr std::array<ModifierKey, 4> modifierKeys{{
    {QuilModifierFlags::command, Qt::ControlModifier},
    {QuilModifierFlags::shift, Qt::ShiftModifier},
    {QuilModifierFlags::option, Qt::AltModifier},
    {QuilModifierFlags::control, Qt::MetaModifier},
}};

// Characters that stand for keys rather than for themselves in a key equivalent: the control
// characters, the private-use function-key characters and the arrows.
struct SpecialKey {
    char32_t character;
    Qt::Key key;
};
// keySequence searches this table linearly; a character found here takes its mapped key and gets
// no automatic Shift.
constexpr std::array<SpecialKey, 18> specialKeys{{
    {U'\r', Qt::Key_Return},      {U'\n', Qt::Key_Return},     {0x03, Qt::Key_Enter},
    {0x1b, Qt::Key_Escape},       {0x7f, Qt::Key_Backspace},   {0x08, Qt::Key_Backspace},
    {0xf728, Qt::Key_Delete},     {U'\t', Qt::Key_Tab},        {U' ', Qt::Key_Space},
    {0xf700, Qt::Key_Up},         {0xf701, Qt::Key_Down},      {0xf702, Qt::Key_Left},
    {0xf703, Qt::Key_Right},      {U'↑', Qt::Key_Up},          {U'↓', Qt::Key_Down},
    {U'←', Qt::Key_Left},         {U'→', Qt::Key_Right},       {0xf729, Qt::Key_Home},
}};

// The application's own windows that a person can see in the taskbar (no menus, tooltips or
// the desktop).
std::vector<QWidget*> applicationWindows() {
    std::vector<QWidget*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = widget->windowType();
        // Only plain windows and dialogs count. A minimised window counts even though it is not
        // visible, so Show All and the window list can still reach it.
        if (widget->isWindow() && (type == Qt::Window || type == Qt::Dialog) &&
            (widget->isVisible() || widget->isMinimized())) {
            windows.push_back(widget);
        }
    }
    return windows;
}

// The widget that receives text-editing commands: the focused text field, or the line edit of a
// focused editable combo or spin box.
QWidget* textInputWidget() {
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr) {
        return nullptr;
    }
    if (qobject_cast<QLineEdit*>(focus) != nullptr || qobject_cast<QTextEdit*>(focus) != nullptr ||
        qobject_cast<QPlainTextEdit*>(focus) != nullptr) {
        return focus;
    }
    // A non-editable combo yields no text input, so responderFor then starts from the focus widget
    // itself.
    if (auto* combo = qobject_cast<QComboBox*>(focus); combo != nullptr && combo->isEditable()) {
        return combo->lineEdit();
    }
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(focus)) {
        // The spin box's inner line edit is looked up as a child; the result is null if there is
        // none.
        return spin->findChild<QLineEdit*>();
    }
    return nullptr;
}

// The first widget from the focus upwards that has the slot: the responder chain.
QObject* responderFor(const char* slot) {
    QWidget* start = textInputWidget();
    if (start == nullptr) {
        start = QApplication::focusWidget();
    }
    // Example: slot "copy" becomes "copy()", the normalized signature indexOfMethod expects.
    const QByteArray signature = QByteArray(slot) + "()";
    // Walking up the parents lets a container that declares, say, undo() answer for a focused
    // child that lacks it.
    for (QWidget* widget = start; widget != nullptr; widget = widget->parentWidget()) {
        if (widget->metaObject()->indexOfMethod(signature.constData()) >= 0) {
            return widget;
        }
    }
    return nullptr;
}

const char* slotName(int action) {
    static constexpr std::array<const char*, 6> names{"undo", "redo", "cut", "copy", "paste", "selectAll"};
    // Callers pass an edit action's offset from StandardAction::undo, so the enum's edit actions
    // must follow this same order. at() throws for an index outside 0 to 5.
    return names.at(static_cast<std::size_t>(action));
}

} // namespace

QuilAppMenuController::QuilAppMenuController(Configuration configuration, QObject* parent)
    : QObject(parent), configuration_(std::move(configuration)), mainMenu_(std::make_unique<QMenu>()) {
    if (!configuration_.language) {
        // A missing language source falls back to QuilLanguage::current, so text() can always call
        // it.
        configuration_.language = [] { return QuilLanguage::current(); };
    }
    mainMenu_->setObjectName(QStringLiteral("mainMenu"));

    // The application menu keeps the application's name whatever the language.
    QMenu* appMenu = addTopLevelMenu([name = configuration_.appName] { return name; }, false);
    if (configuration_.onOpenSettings) {
        std::function<std::string()> title = configuration_.settingsTitle;
        if (!title) {
            title = [this] { return text("Settings…", "Ayarlar…"); };
        }
        // The settings entry is an item binding with key "," and command, which keySequence turns
        // into Ctrl+Comma; it is retitled and validated like configured items.
        addPerformed(appMenu, ",", QuilModifierFlags::command,
                     ItemBinding{.title = std::move(title), .action = configuration_.onOpenSettings});
        appMenu->addSeparator();
    }
    addPerformed(appMenu, "", {},
                 ItemBinding{.title = [this] { return text("Send Feedback & Ideas…", "Geri Bildirim & Fikir Gönder…"); },
                             .action = [this] { openFeedbackPage(); }});
    appMenu->addSeparator();
    const std::string& name = configuration_.appName;
    // Each title lambda is kept in titleUpdaters_ and called again whenever this menu opens, so it
    // follows the current language.
    addStandard(appMenu, [this, name] { return text("Hide " + name, name + " Uygulamasını Gizle"); }, "h",
                QuilModifierFlags::command, StandardAction::hide);
    // No application may hide other applications' windows on X11 or Wayland: no Hide Others.
    addStandard(appMenu, [this] { return text("Show All", "Tümünü Göster"); }, "", {}, StandardAction::unhideAll);
    appMenu->addSeparator();
    addStandard(appMenu, [this, name] { return text("Quit " + name, name + " Uygulamasından Çık"); }, "q",
                QuilModifierFlags::command, StandardAction::terminate);

    // The File menu exists only when items are configured; the Edit and Window menus are always
    // made.
    if (!configuration_.fileMenuItems.empty()) {
        QMenu* file = addTopLevelMenu([this] { return text("File", "Dosya"); }, true);
        appendElements(configuration_.fileMenuItems, file);
    }
    populateEditMenu(addTopLevelMenu([this] { return text("Edit", "Düzen"); }, true));
    for (const QuilCustomMenu& custom : configuration_.customMenus) {
        appendElements(custom.elements, addTopLevelMenu(custom.title, true));
    }

    windowsMenu_ = addTopLevelMenu([this] { return text("Window", "Pencere"); }, true);
    addStandard(windowsMenu_, [this] { return text("Minimize", "Küçült"); }, "m", QuilModifierFlags::command,
                StandardAction::miniaturize);
    addStandard(windowsMenu_, [this] { return text("Close Window", "Pencereyi Kapat"); },
                configuration_.closeWindowKeyEquivalent, configuration_.closeWindowModifiers, StandardAction::close);
    windowsMenu_->addSeparator();
    addStandard(windowsMenu_, [this] { return text("Bring All to Front", "Tümünü Öne Getir"); }, "", {},
                StandardAction::arrangeInFront);

    // Every entry starts armed, so its shortcut works before its menu has ever been opened.
    for (QMenu* menu : menus()) {
        armEntries(menu);
    }

    // Top-level titles show while their menus are closed, so they follow the language at once.
    QPointer<QuilAppMenuController> self(this);
    // The observer may fire on any thread. On the GUI thread the titles are refreshed at once;
    // otherwise the refresh is queued to the application object. The QPointer drops the call if
    // the controller has been destroyed meanwhile.
    languageObservation_.emplace(QuilNotificationCenter::defaultCenter(), std::string(QuilLanguage::didChangeNotification),
                                 [self](const QuilNotification&) {
                                     if (QThread::currentThread() == qApp->thread()) {
                                         if (self != nullptr) {
                                             self->refreshMenuTitles();
                                         }
                                         return;
                                     }
                                     invokeQueued(qApp, [self] {
                                         if (self != nullptr) {
                                             self->refreshMenuTitles();
                                         }
                                     });
                                 });
}

QuilAppMenuController::~QuilAppMenuController() {
    // The observation goes first, so no notification can reach a controller that is being
    // destroyed.
    languageObservation_.reset();
    // The menus go first: their actions leave every menu bar they were added to.
    mainMenu_.reset();
}

void QuilAppMenuController::openFeedbackPage() {
    const QuilAppVersion version = QuilAppVersion::current(QuilBundle::main(), "1.0.0", "100");
    const QuilLanguage language = configuration_.language();
    // As the feedback button: a page without a trusted address stays silent, a page no browser
    // took is said.
    if (!QuilFeedbackService::openInBrowser(configuration_.appName, version, QuilFeedbackKind::feature, language,
                                            std::nullopt) &&
        QuilFeedbackService::webFeedbackURL(configuration_.appName, version, QuilFeedbackKind::feature, language,
                                            std::nullopt)) {
        Q_EMIT feedbackBrowserUnavailable();
    }
}

std::string QuilAppMenuController::text(std::string_view en, std::string_view tr) const {
    return quilText(en, tr, configuration_.language());
}

std::vector<QMenu*> QuilAppMenuController::menus() const {
    std::vector<QMenu*> result;
    // Only actions that own a submenu are collected, which gives the top-level menus in the order
    // they were added.
    for (QAction* action : mainMenu_->actions()) {
        if (QMenu* menu = action->menu()) {
            result.push_back(menu);
        }
    }
    return result;
}

QMenu* QuilAppMenuController::addTopLevelMenu(std::function<std::string()> title, bool retitled) {
    // Each top-level menu is parented to mainMenu_, so resetting mainMenu_ deletes them all.
    auto* menu = new QMenu(mainMenu_.get());
    menu->setTitle(menuText(title()));
    if (retitled) {
        menuTitleUpdaters_[menu] = std::move(title);
    }
    // Opening refreshes titles and states; closing re-arms the entries so their shortcuts keep
    // working.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { menuNeedsUpdate(menu); });
    connect(menu, &QMenu::aboutToHide, this, [this, menu] { armEntries(menu); });
    mainMenu_->addMenu(menu);
    return menu;
}

QAction* QuilAppMenuController::addAction(QMenu* menu, const std::string& title, const std::string& key,
                                          QuilModifierFlags modifiers) {
    auto* action = new QAction(menuText(title), menu);
    // An empty key means no shortcut, whatever the modifiers say.
    action->setShortcut(key.empty() ? QKeySequence() : keySequence(key, modifiers));
    // The handler captures the action, so its binding or standard action is looked up at trigger
    // time, after any rebuild.
    connect(action, &QAction::triggered, this, [this, action] { handleMenuAction(action); });
    menu->addAction(action);
    return action;
}

QAction* QuilAppMenuController::addPerformed(QMenu* menu, const std::string& key, QuilModifierFlags modifiers,
                                             ItemBinding binding) {
    // The title is evaluated once for the initial text; the binding keeps the function so
    // validateMenuItem can retitle the entry later.
    QAction* action = addAction(menu, binding.title(), key, modifiers);
    itemBindings_[action] = std::move(binding);
    return action;
}

QAction* QuilAppMenuController::addStandard(QMenu* menu, std::function<std::string()> title, const std::string& key,
                                            QuilModifierFlags modifiers, StandardAction standard) {
    QAction* action = addAction(menu, title(), key, modifiers);
    titleUpdaters_[action] = std::move(title);
    standardActions_[action] = standard;
    return action;
}

void QuilAppMenuController::appendElements(const std::vector<QuilMenuElement>& elements, QMenu* menu) {
    for (const QuilMenuElement& element : elements) {
        if (const auto* item = std::get_if<QuilMenuItem>(&element)) {
            QAction* action = addPerformed(menu, item->keyEquivalent, item->modifiers,
                                           ItemBinding{.title = item->title,
                                                       .isEnabled = item->isEnabled,
                                                       .isHidden = item->isHidden,
                                                       .skipWhenEditingText = item->skipWhenEditingText,
                                                       .action = item->action});
            if (item->isHidden && item->isHidden()) {
                action->setVisible(false);
            }
        } else if (const auto* submenu = std::get_if<QuilMenuSubmenu>(&element)) {
            // The submenu is parented to its containing menu. Both the menu and its entry get the
            // title function, and the item builder is stored so menuNeedsUpdate rebuilds the
            // submenu each time it opens.
            auto* child = new QMenu(menu);
            child->setTitle(menuText(submenu->title()));
            QAction* entry = child->menuAction();
            entry->setText(menuText(submenu->title()));
            menuTitleUpdaters_[child] = submenu->title;
            titleUpdaters_[entry] = submenu->title;
            dynamicSubmenuBuilders_[child] = submenu->items;
            connect(child, &QMenu::aboutToShow, this, [this, child] { menuNeedsUpdate(child); });
            connect(child, &QMenu::aboutToHide, this, [this, child] { armEntries(child); });
            // The first build happens now so the entries and their shortcuts exist before the
            // submenu is opened; an empty builder gives an empty submenu.
            appendElements(submenu->items ? submenu->items() : std::vector<QuilMenuElement>{}, child);
            menu->addMenu(child);
        } else if (const auto* divider = std::get_if<QuilMenuDivider>(&element)) {
            QAction* separator = menu->addSeparator();
            // A divider without an isHidden check stays visible and is not tracked in
            // hiddenChecks_.
            if (divider->isHidden) {
                separator->setVisible(!divider->isHidden());
                hiddenChecks_[separator] = divider->isHidden;
            }
        }
    }
}

void QuilAppMenuController::populateEditMenu(QMenu* menu) {
    struct EditEntry {
        const char* en;
        const char* tr;
        const char* key;
        QuilModifierFlags modifiers;
        std::function<void()> QuilEditMenuOverrides::*override;
        std::function<bool()> QuilEditMenuOverrides::*canRun;
        std::optional<StandardAction> standard;
    };
    // The separator added before Cut splits Undo and Redo from the clipboard entries that follow.
    const std::array<EditEntry, 7> entries{{
        {"Undo", "Geri Al", "z", QuilModifierFlags::command, &QuilEditMenuOverrides::undo,
         &QuilEditMenuOverrides::canUndo, StandardAction::undo},
        {"Redo", "Yinele", "z", QuilModifierFlags::command | QuilModifierFlags::shift, &QuilEditMenuOverrides::redo,
         &QuilEditMenuOverrides::canRedo, StandardAction::redo},
        {"Cut", "Kes", "x", QuilModifierFlags::command, &QuilEditMenuOverrides::cut, nullptr, StandardAction::cut},
        {"Copy", "Kopyala", "c", QuilModifierFlags::command, &QuilEditMenuOverrides::copy, nullptr, StandardAction::copy},
        {"Paste", "Yapıştır", "v", QuilModifierFlags::command, &QuilEditMenuOverrides::paste, nullptr,
         StandardAction::paste},
        {"Duplicate", "Çoğalt", "d", QuilModifierFlags::command, &QuilEditMenuOverrides::duplicate, nullptr,
         std::nullopt},
        {"Select All", "Tümünü Seç", "a", QuilModifierFlags::command, &QuilEditMenuOverrides::selectAll, nullptr,
         StandardAction::selectAll},
    }};
    const std::optional<QuilEditMenuOverrides>& overrides = configuration_.editOverrides;
    for (const EditEntry& entry : entries) {
        if (entry.standard == StandardAction::cut) {
            menu->addSeparator();
        }
        std::function<std::string()> title = [this, en = entry.en, tr = entry.tr] { return text(en, tr); };
        // The pointer-to-member picks this entry's override. Without configured overrides, or with
        // an empty one, the result is an empty function.
        const std::function<void()> override = overrides ? (*overrides).*entry.override : std::function<void()>();
        // Without an override, an entry with a standard action falls back to slot-based editing.
        // Duplicate has none, so it is left out of the menu.
        if (!override) {
            if (entry.standard) {
                addStandard(menu, std::move(title), entry.key, entry.modifiers, *entry.standard);
            }
            continue;
        }
        ItemBinding binding{.title = std::move(title)};
        if (!entry.standard) {
            // Duplicate has no text-editing counterpart: the override always runs.
            binding.action = override;
        } else {
            // Example: Copy's offset from undo selects "copy" through slotName.
            const char* slot = slotName(static_cast<int>(*entry.standard) - static_cast<int>(StandardAction::undo));
            // A focused text field keeps its own editing; otherwise the application's command runs.
            binding.action = [override, slot] {
                // With a text input focused, the slot goes to the nearest responder, or nowhere if
                // none declares it. The host's override runs only when no text input has focus.
                if (isTextInputFocused()) {
                    if (QObject* responder = responderFor(slot)) {
                        QMetaObject::invokeMethod(responder, slot);
                    }
                    return;
                }
                override();
            };
            // Only Undo and Redo have canRun members in the table; the other entries carry
            // nullptr.
            if (entry.canRun != nullptr) {
                const std::function<bool()> canRun = (*overrides).*entry.canRun;
                // The entry is always enabled while text is being edited; otherwise the host's
                // canRun decides, and an empty canRun counts as enabled.
                binding.isEnabled = [canRun] { return isTextInputFocused() || !canRun || canRun(); };
            }
        }
        addPerformed(menu, entry.key, entry.modifiers, std::move(binding));
    }
}

bool QuilAppMenuController::allows(const ItemBinding& binding) const {
    // The rules apply in order: hidden refuses, then skipWhenEditingText refuses while a text
    // input is focused, then isEnabled decides. A missing function counts as allowing.
    if (binding.isHidden && binding.isHidden()) {
        return false;
    }
    if (binding.skipWhenEditingText && isTextInputFocused()) {
        return false;
    }
    return !binding.isEnabled || binding.isEnabled();
}

// Beyond allows, this also updates the entry's text and visibility, which is why it runs while a
// menu is about to show. An entry with no binding answers through its standard action, or true
// when it has neither.
bool QuilAppMenuController::validateMenuItem(QAction* item) {
    const auto bound = itemBindings_.find(item);
    if (bound == itemBindings_.end()) {
        const auto standard = standardActions_.find(item);
        return standard == standardActions_.end() || standardAvailable(standard->second);
    }
    const ItemBinding& binding = bound->second;
    item->setText(menuText(binding.title()));
    if (binding.isHidden) {
        const bool hidden = binding.isHidden();
        item->setVisible(!hidden);
        if (hidden) {
            return false;
        }
    } else {
        item->setVisible(true);
    }
    if (binding.skipWhenEditingText && isTextInputFocused()) {
        return false;
    }
    return !binding.isEnabled || binding.isEnabled();
}

void QuilAppMenuController::menuNeedsUpdate(QMenu* menu) {
    if (const auto title = menuTitleUpdaters_.find(menu); title != menuTitleUpdaters_.end()) {
        menu->setTitle(menuText(title->second()));
    }
    if (const auto builder = dynamicSubmenuBuilders_.find(menu); builder != dynamicSubmenuBuilders_.end()) {
        // The old entries' registrations are dropped first, so no map keeps pointers to actions
        // that clear() deletes.
        unregisterBindings(menu);
        // clear() deletes the entries the menu owns; nested submenus are menus of their own.
        for (QAction* action : menu->actions()) {
            // Only child menus owned by this menu are deleted; a submenu parented elsewhere is
            // left alone.
            if (QMenu* child = action->menu(); child != nullptr && child->parent() == menu) {
                child->deleteLater();
            }
        }
        menu->clear();
        appendElements(builder->second ? builder->second() : std::vector<QuilMenuElement>{}, menu);
        // The fresh entries show their states at once.
        for (QAction* action : menu->actions()) {
            // Only bound entries are validated here; submenu entries and separators keep the state
            // appendElements gave them.
            if (itemBindings_.contains(action)) {
                action->setEnabled(validateMenuItem(action));
            }
        }
        // A dynamic submenu skips the per-entry pass below, since its entries were just created
        // and validated.
        return;
    }
    // Each entry of an ordinary menu is updated by the maps it appears in: bound items through
    // validateMenuItem, and the rest by title updater, hidden check and standard availability.
    for (QAction* action : menu->actions()) {
        if (itemBindings_.contains(action)) {
            action->setEnabled(validateMenuItem(action));
            continue;
        }
        if (const auto title = titleUpdaters_.find(action); title != titleUpdaters_.end()) {
            action->setText(menuText(title->second()));
        }
        if (const auto hidden = hiddenChecks_.find(action); hidden != hiddenChecks_.end()) {
            action->setVisible(!hidden->second());
        }
        if (const auto standard = standardActions_.find(action); standard != standardActions_.end()) {
            action->setEnabled(standardAvailable(standard->second));
        }
    }
    // The window list is rebuilt only for the Window menu, each time it opens.
    if (menu == windowsMenu_) {
        rebuildWindowList();
    }
}

void QuilAppMenuController::armEntries(QMenu* menu) {
    // Qt runs a shortcut only while its action is visible and enabled, with the state the action
    // had when its menu last closed. While a menu is closed its entries are therefore left armed,
    // and handleMenuAction applies their rules at the moment the shortcut is pressed.
    for (QAction* action : menu->actions()) {
        // Only bound and standard entries are re-armed; separators keep the visibility their
        // hidden checks gave them.
        if (itemBindings_.contains(action) || standardActions_.contains(action)) {
            action->setVisible(true);
            action->setEnabled(true);
        }
        if (QMenu* child = action->menu()) {
            // Nested submenus are armed too, so shortcuts inside them stay live.
            armEntries(child);
        }
    }
}

// Recursing before erasing removes the entries of nested submenus as well; each submenu's own
// title and builder registrations go with it.
void QuilAppMenuController::unregisterBindings(QMenu* menu) {
    for (QAction* action : menu->actions()) {
        if (QMenu* child = action->menu()) {
            unregisterBindings(child);
            menuTitleUpdaters_.erase(child);
            dynamicSubmenuBuilders_.erase(child);
        }
        itemBindings_.erase(action);
        hiddenChecks_.erase(action);
        titleUpdaters_.erase(action);
        standardActions_.erase(action);
    }
}

void QuilAppMenuController::handleMenuAction(QAction* item) {
    if (const auto bound = itemBindings_.find(item); bound != itemBindings_.end()) {
        // Copied: the action may rebuild the menu that holds this binding.
        const ItemBinding binding = bound->second;
        // A binding without an action does nothing, even when its rules allow it.
        if (allows(binding) && binding.action) {
            binding.action();
        }
        return;
    }
    if (const auto standard = standardActions_.find(item); standard != standardActions_.end()) {
        // Availability is checked again at trigger time, because armEntries left the entry
        // enabled.
        if (standardAvailable(standard->second)) {
            performStandard(standard->second);
        }
    }
}

bool QuilAppMenuController::isTextInputFocused() { return textInputWidget() != nullptr; }

bool QuilAppMenuController::standardAvailable(StandardAction action) const {
    switch (action) {
    case StandardAction::miniaturize:
    // Minimize and Close need an active window.
    case StandardAction::close: return QApplication::activeWindow() != nullptr;
    case StandardAction::undo:
    case StandardAction::redo:
    case StandardAction::cut:
    case StandardAction::copy:
    case StandardAction::paste:
    case StandardAction::selectAll:
        // An edit action is available when some widget from the focus upwards declares the
        // matching slot.
        return responderFor(slotName(static_cast<int>(action) - static_cast<int>(StandardAction::undo))) != nullptr;
    case StandardAction::hide:
    case StandardAction::unhideAll:
    case StandardAction::terminate:
    // These actions are always available.
    case StandardAction::arrangeInFront: break;
    }
    return true;
}

void QuilAppMenuController::performStandard(StandardAction action) {
    switch (action) {
    case StandardAction::hide:
        // Hiding an application is minimising its windows; Show All brings back exactly these.
        for (QWidget* window : applicationWindows()) {
            if (!window->isMinimized()) {
                hiddenWindows_.emplace_back(window);
                window->showMinimized();
            }
        }
        return;
    case StandardAction::unhideAll:
        // An entry whose window was deleted is null through QPointer and is skipped; the list is
        // emptied after one pass.
        for (const QPointer<QWidget>& window : hiddenWindows_) {
            if (window != nullptr && window->isMinimized()) {
                // Clearing only the minimised bit keeps other states, such as maximised.
                window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
                window->show();
            }
        }
        hiddenWindows_.clear();
        return;
    case StandardAction::terminate: QCoreApplication::quit(); return;
    case StandardAction::miniaturize:
        if (QWidget* window = QApplication::activeWindow()) {
            window->showMinimized();
        }
        return;
    case StandardAction::close:
        if (QWidget* window = QApplication::activeWindow()) {
            window->close();
        }
        return;
    case StandardAction::arrangeInFront: {
        QWidget* active = QApplication::activeWindow();
        // The other windows are raised first and the active one last, so it ends on top.
        for (QWidget* window : applicationWindows()) {
            if (window != active && !window->isMinimized()) {
                window->raise();
            }
        }
        if (active != nullptr) {
            active->raise();
        }
        return;
    }
    case StandardAction::undo:
    case StandardAction::redo:
    case StandardAction::cut:
    case StandardAction::copy:
    case StandardAction::paste:
    case StandardAction::selectAll: {
        const char* slot = slotName(static_cast<int>(action) - static_cast<int>(StandardAction::undo));
        if (QObject* responder = responderFor(slot)) {
            QMetaObject::invokeMethod(responder, slot);
        }
        return;
    }
    }
}

void QuilAppMenuController::rebuildWindowList() {
    // The previous list entries, including the leading separator, are removed and deleted before
    // the rebuild.
    for (QAction* entry : windowListEntries_) {
        windowsMenu_->removeAction(entry);
        delete entry;
    }
    windowListEntries_.clear();
    const std::vector<QWidget*> windows = applicationWindows();
    // With no windows, not even the separator is added.
    if (windows.empty()) {
        return;
    }
    windowListEntries_.push_back(windowsMenu_->addSeparator());
    QWidget* active = QApplication::activeWindow();
    for (QWidget* window : windows) {
        QString title = window->windowTitle();
        // Qt's "[*]" placeholder is removed from the title, then "&" is doubled as in the other
        // menu texts.
        title.replace(QStringLiteral("[*]"), QString());
        auto* entry = new QAction(title.replace(QLatin1Char('&'), QLatin1String("&&")), windowsMenu_);
        entry->setCheckable(true);
        // Only the active window's entry is checked.
        entry->setChecked(window == active);
        // The QPointer makes an entry for a window that has since been deleted do nothing.
        QPointer<QWidget> target(window);
        connect(entry, &QAction::triggered, this, [target] {
            if (target == nullptr) {
                return;
            }
            if (target->isMinimized()) {
                target->setWindowState(target->windowState() & ~Qt::WindowMinimized);
            }
            target->show();
            target->raise();
            target->activateWindow();
        });
        windowsMenu_->addAction(entry);
        windowListEntries_.push_back(entry);
    }
}

void QuilAppMenuController::refreshMenuTitles() {
    for (auto& [menu, title] : menuTitleUpdaters_) {
        // The const_cast is needed because map keys are const; only the title changes. Registered
        // submenus are in this map too, so they are retitled as well.
        const_cast<QMenu*>(menu)->setTitle(menuText(title()));
    }
}

void QuilAppMenuController::attach(QMainWindow* window) {
    if (window == nullptr) {
        return;
    }
    // Windows that were deleted have become null through QPointer and are pruned before the
    // duplicate check.
    attachedWindows_.erase(std::remove(attachedWindows_.begin(), attachedWindows_.end(), nullptr),
                           attachedWindows_.end());
    if (std::find(attachedWindows_.begin(), attachedWindows_.end(), window) != attachedWindows_.end()) {
        return;
    }
    attachedWindows_.emplace_back(window);
    QMenuBar* bar = window->menuBar();
    // Each bar gets the controller's own menus from menus(), in the order they were created.
    for (QMenu* menu : menus()) {
        bar->addMenu(menu);
    }
}

QKeySequence QuilAppMenuController::keySequence(std::string_view keyEquivalent, QuilModifierFlags modifiers) {
    const QList<uint> characters =
        QString::fromUtf8(keyEquivalent.data(), static_cast<qsizetype>(keyEquivalent.size())).toUcs4();
    // Exactly one character is accepted; "" or "ab" gives an empty sequence.
    if (characters.size() != 1) {
        return {};
    }
    const char32_t character = characters.front();
    Qt::KeyboardModifiers qtModifiers;
    for (const ModifierKey& entry : modifierKeys) {
        if (modifiers.contains(entry.flag)) {
            qtModifiers |= entry.modifier;
        }
    }
    int key = 0;
    const auto special = std::find_if(specialKeys.begin(), specialKeys.end(),
                                      [character](const SpecialKey& entry) { return entry.character == character; });
    if (special != specialKeys.end()) {
        key = special->key;
    } else if (character < 0x20 || (character >= 0xf700 && character <= 0xf8ff)) {
        return {};
    } else {
        // Example: "A" with command adds Shift and gives Ctrl+Shift+A, while "a" gives Ctrl+A.
        if (QChar::isUpper(character)) {
            qtModifiers |= Qt::ShiftModifier;
        }
        // Letters are mapped to their upper-case form because Qt's letter keys use upper-case
        // codes; "," stays ",".
        key = static_cast<int>(QChar::toUpper(character));
    }
    return QKeySequence(QKeyCombination(qtModifiers, static_cast<Qt::Key>(key)));
}

} // namespace quilkit
