/*
 * Builds the interface-language submenu as data. The menu stores a title closure and an items
 * closure and calls both each time the submenu opens, so the check mark always reflects the
 * preference at that moment. Each entry's action goes through one of two helpers. Each helper
 * stores the preference and then calls onSelect. A std::system_error from storing is logged with
 * qWarning and goes no further.
 */
#include "QuilKit/UI/Menu/QuilMenuElement.hpp"

#include "QuilKit/Localization/QuilText.hpp"

#include <QtGlobal>

#include <system_error>

namespace quilkit {
namespace {

constexpr const char* checkMark = "✓ ";

// A failed write of the preference changes nothing: the entry's closure is not called.
void storeAndSelect(QuilLanguage language, const std::function<void(QuilLanguage)>& onSelect) {
    // setCurrent may throw std::system_error. The early return skips onSelect, so the caller never
    // hears of a language that was not stored.
    try {
        QuilLanguage::setCurrent(language);
    } catch (const std::system_error& error) {
        qWarning("language: cannot store the preference: %s", error.what());
        return;
    }
    if (onSelect) {
        onSelect(language);
    }
}

void followSystem(const std::function<void(QuilLanguage)>& onSelect) {
    try {
        // onSelect runs from inside the closure handed to applyFollowSystem and gets the resolved
        // system language, not a stored one. An error from storing is logged and swallowed.
        QuilLanguage::applyFollowSystem([&] {
            if (onSelect) {
                onSelect(QuilLanguage::systemResolved());
            }
        });
    } catch (const std::system_error& error) {
        qWarning("language: cannot store the preference: %s", error.what());
    }
}

} // namespace

QuilMenuElement QuilMenuElement::languageSubmenu(std::function<QuilLanguage()> current,
                                                 std::function<void(QuilLanguage)> onSelect) {
    // Captures the current closure rather than a language, so the title is re-translated whenever
    // the menu asks for it.
    auto title = [current] { return quilText("Language", "Dil", current()); };
    auto items = [current, onSelect] {
        // Read once per opening, so every entry of one rebuild agrees.
        const QuilLanguage language = current();
        const bool following = QuilLanguage::isFollowingSystem();
        const QuilLanguage system = QuilLanguage::systemResolved();

        std::vector<QuilMenuElement> elements;
        // For example, while following the system this reads "✓ System Language (" plus the system
        // language's native name plus ")". When not following, the mark is left out.
        const std::string systemTitle = std::string(following ? checkMark : "") +
                                        quilText("System Language", "Sistem Dili", language) + " (" +
                                        system.nativeName() + ")";
        // The key equivalent is empty, so the command modifier has no effect and these entries get
        // no shortcut.
        elements.emplace_back(QuilMenuItem{.title = [systemTitle] { return systemTitle; },
                                           .keyEquivalent = "",
                                           .modifiers = QuilModifierFlags::command,
                                           .action = [onSelect] { followSystem(onSelect); }});
        elements.emplace_back(QuilMenuDivider{});
        for (const QuilLanguage candidate : QuilLanguage::sortedCases()) {
            // The mark goes on a language only when the system entry does not have it, so the two
            // are never both checked.
            const std::string entryTitle =
                std::string(!following && candidate == language ? checkMark : "") + candidate.displayName();
            // Titles are captured as fixed strings, since the whole list is rebuilt on the next
            // opening anyway.
            elements.emplace_back(QuilMenuItem{.title = [entryTitle] { return entryTitle; },
                                               .keyEquivalent = "",
                                               .modifiers = QuilModifierFlags::command,
                                               .action = [candidate, onSelect] { storeAndSelect(candidate, onSelect); }});
        }
        return elements;
    };
    return QuilMenuSubmenu{.title = std::move(title), .items = std::move(items)};
}

} // namespace quilkit
