#pragma once

#include "QuilKit/Localization/QuilLanguage.hpp"
#include "QuilKit/UI/Menu/QuilModifierFlags.hpp"

#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace quilkit {

struct QuilMenuElement;

// A command. `title` is asked again each time its menu opens. An empty `keyEquivalent` means no
// shortcut (the modifiers are then ignored); an upper-case letter also means Shift. Without
// `isEnabled` the entry is always enabled, without `isHidden` always shown;
// `skipWhenEditingText` disables it (and its shortcut) while a text field has keyboard focus.
struct QuilMenuItem {
    std::function<std::string()> title{};
    std::string keyEquivalent{};
    QuilModifierFlags modifiers{};
    std::function<bool()> isEnabled{};
    std::function<bool()> isHidden{};
    bool skipWhenEditingText = false;
    std::function<void()> action{};
};

// A separator, hidden while `isHidden` (when given) answers true.
struct QuilMenuDivider {
    std::function<bool()> isHidden{};
};

// A submenu whose entries `items` produces anew each time it opens.
struct QuilMenuSubmenu {
    std::function<std::string()> title{};
    std::function<std::vector<QuilMenuElement>()> items{};
};

// One entry of a menu described as data. Every closure runs on the GUI thread and may be kept for
// as long as the menu lives.
struct QuilMenuElement : std::variant<QuilMenuItem, QuilMenuDivider, QuilMenuSubmenu> {
    using std::variant<QuilMenuItem, QuilMenuDivider, QuilMenuSubmenu>::variant;

    // The interface-language submenu: "Language" / "Dil", then the follow-the-system entry, a
    // divider and the 37 languages by English name, the one in force marked "✓ ". Choosing a
    // language stores it as the preference and then calls `onSelect`; choosing the system entry
    // stores the follow-the-system preference and calls `onSelect` with the system's language
    // without storing that one.
    static QuilMenuElement languageSubmenu(std::function<QuilLanguage()> current,
                                           std::function<void(QuilLanguage)> onSelect);
};

// One extra top-level menu: its title (asked again when the language changes and each time it
// opens) and its entries.
struct QuilCustomMenu {
    std::function<std::string()> title;
    std::vector<QuilMenuElement> elements;

    QuilCustomMenu(std::function<std::string()> title, std::vector<QuilMenuElement> elements)
        : title(std::move(title)), elements(std::move(elements)) {}
    QuilCustomMenu(std::string fixedTitle, std::vector<QuilMenuElement> elements)
        : title([fixedTitle = std::move(fixedTitle)] { return fixedTitle; }), elements(std::move(elements)) {}
};

// The application's own handling of the Edit menu's commands. An absent closure leaves the
// command to the focused widget; Duplicate exists only with its closure.
struct QuilEditMenuOverrides {
    std::function<void()> undo{};
    std::function<bool()> canUndo{};
    std::function<void()> redo{};
    std::function<bool()> canRedo{};
    std::function<void()> cut{};
    std::function<void()> copy{};
    std::function<void()> paste{};
    std::function<void()> duplicate{};
    std::function<void()> selectAll{};
};

} // namespace quilkit
