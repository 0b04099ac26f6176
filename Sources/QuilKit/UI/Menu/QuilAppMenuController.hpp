#pragma once

#include "QuilKit/Localization/QuilLanguage.hpp"
#include "QuilKit/UI/Menu/QuilMenuElement.hpp"
#include "QuilKit/UI/Menu/QuilModifierFlags.hpp"
#include "QuilKit/Utilities/QuilNotificationCenter.hpp"

#include <QKeySequence>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class QAction;
class QMainWindow;
class QMenu;
class QWidget;

namespace quilkit {

// The whole main menu of a suite application, built once from a description: the application
// menu (Settings…, Send Feedback & Ideas…, Hide, Show All, Quit), File (only with entries), Edit,
// the custom menus and Window. Titles, hidden and enabled states are worked out again each time a
// menu opens, so a change of language or of the application's state shows without rebuilding;
// top-level titles also follow the language-change notification, as they show while closed.
// Submenus described by QuilMenuSubmenu are refilled on every opening.
//
// Linux has no global menu bar: attach() adds the menus to a window's own menu bar (one set of
// menus may serve several windows). Shortcuts of the described entries always reach the
// controller, which applies the entry's rules (hidden, enabled, text focus) before running it.
// The focus widget stands in for the responder chain: a line edit, text edit, plain text edit or
// the line edit of an editable combo or spin box is text input, and the standard Edit commands
// call its undo(), redo(), cut(), copy(), paste() or selectAll() slot.
//
// GUI thread only; every closure is called on the GUI thread.
class QuilAppMenuController : public QObject {
    Q_OBJECT
public:
    struct Configuration {
        std::string appName{};
        // Asked for the language in force each time a text is made.
        std::function<QuilLanguage()> language{};
        // The settings entry's title; "Settings…" / "Ayarlar…" when absent. Used only with
        // onOpenSettings.
        std::function<std::string()> settingsTitle{};
        // Without it there is no settings entry.
        std::function<void()> onOpenSettings{};
        std::vector<QuilMenuElement> fileMenuItems{};
        std::optional<QuilEditMenuOverrides> editOverrides{};
        std::vector<QuilCustomMenu> customMenus{};
        // Close Window's shortcut; empty means none, whatever the modifiers.
        std::string closeWindowKeyEquivalent{};
        QuilModifierFlags closeWindowModifiers{};
    };

    explicit QuilAppMenuController(Configuration configuration, QObject* parent = nullptr);
    ~QuilAppMenuController() override;

    // A menu whose entries are the top-level menus in order; never shown itself.
    QMenu* mainMenu() const { return mainMenu_.get(); }
    // The Window menu; it lists the application's open windows below its own entries.
    QMenu* windowsMenu() const { return windowsMenu_; }
    // The top-level menus in order.
    std::vector<QMenu*> menus() const;

    // Adds the menus to the window's menu bar; a second call for the same window does nothing.
    void attach(QMainWindow* window);

    // Re-titles an entry and answers whether it may run now (the platform's item validation).
    bool validateMenuItem(QAction* item);
    // What happens before a menu opens (also run on QMenu::aboutToShow).
    void menuNeedsUpdate(QMenu* menu);

    // Whether keyboard focus is in a text field of the active window.
    static bool isTextInputFocused();
    // The shortcut for a key equivalent: command → Ctrl, option → Alt, control → Meta, shift →
    // Shift; an upper-case letter adds Shift; return, escape, delete, tab, space and the arrow
    // characters name their keys. Empty (no shortcut) for an empty or unknown key.
    static QKeySequence keySequence(std::string_view keyEquivalent, QuilModifierFlags modifiers);

Q_SIGNALS:
    // "Send Feedback & Ideas…" found the page's address but no browser to open it (none installed,
    // or it did not start), as a feedback button's browserUnavailable: the application tells the
    // user, since a menu has nowhere to say it.
    void feedbackBrowserUnavailable();

private:
    enum class StandardAction {
        hide, unhideAll, terminate, miniaturize, close, arrangeInFront, undo, redo, cut, copy, paste, selectAll
    };
    struct ItemBinding {
        std::function<std::string()> title{};
        std::function<bool()> isEnabled{};
        std::function<bool()> isHidden{};
        bool skipWhenEditingText = false;
        std::function<void()> action{};
    };

    QMenu* addTopLevelMenu(std::function<std::string()> title, bool retitled);
    QAction* addPerformed(QMenu* menu, const std::string& key, QuilModifierFlags modifiers, ItemBinding binding);
    QAction* addStandard(QMenu* menu, std::function<std::string()> title, const std::string& key,
                         QuilModifierFlags modifiers, StandardAction action);
    QAction* addAction(QMenu* menu, const std::string& title, const std::string& key, QuilModifierFlags modifiers);
    void appendElements(const std::vector<QuilMenuElement>& elements, QMenu* menu);
    void populateEditMenu(QMenu* menu);
    void unregisterBindings(QMenu* menu);
    void handleMenuAction(QAction* item);
    bool allows(const ItemBinding& binding) const;
    bool standardAvailable(StandardAction action) const;
    void performStandard(StandardAction action);
    void armEntries(QMenu* menu);
    void refreshMenuTitles();
    void rebuildWindowList();
    void openFeedbackPage();
    std::string text(std::string_view en, std::string_view tr) const;

    Configuration configuration_;
    std::unique_ptr<QMenu> mainMenu_;
    QMenu* windowsMenu_ = nullptr;

    std::unordered_map<const QAction*, ItemBinding> itemBindings_;
    std::unordered_map<const QAction*, std::function<bool()>> hiddenChecks_;
    std::unordered_map<const QAction*, std::function<std::string()>> titleUpdaters_;
    std::unordered_map<const QMenu*, std::function<std::string()>> menuTitleUpdaters_;
    std::unordered_map<const QMenu*, std::function<std::vector<QuilMenuElement>()>> dynamicSubmenuBuilders_;
    std::unordered_map<const QAction*, StandardAction> standardActions_;

    std::vector<QAction*> windowListEntries_;
    std::vector<QPointer<QWidget>> hiddenWindows_;
    std::vector<QPointer<QMainWindow>> attachedWindows_;
    std::optional<QuilObservation> languageObservation_;
};

} // namespace quilkit
