/*
 * Holds the follow-the-system flag shared by the language controls and carries out the two
 * preference changes. Each action first stores through QuilLanguage. If storing throws
 * std::system_error, it logs a warning and returns false. Only after a successful store does it
 * update the flag and call onSelect. The two static helpers build the localized labels the picker
 * shows.
 */
#include "QuilKit/UI/Language/QuilLanguagePickerState.hpp"

#include "QuilKit/Localization/QuilText.hpp"

#include <QtGlobal>

#include <system_error>

namespace quilkit {

// The flag starts from the stored preference; syncFromDefaults refreshes it later.
QuilLanguagePickerState::QuilLanguagePickerState() : isFollowingSystem_(QuilLanguage::isFollowingSystem()) {}

bool QuilLanguagePickerState::syncFromDefaults() {
    const bool following = QuilLanguage::isFollowingSystem();
    if (following == isFollowingSystem_) {
        return false;
    }
    isFollowingSystem_ = following;
    return true;
}

bool QuilLanguagePickerState::followSystem(const OnSelect& onSelect) {
    try {
        QuilLanguage::applyFollowSystem([&] {
            // Set inside, once "system" is stored, so a failed write leaves the control as it was.
            isFollowingSystem_ = true;
            if (onSelect) {
                // onSelect receives the resolved system language, not the stored "system"
                // preference.
                onSelect(QuilLanguage::systemResolved());
            }
        });
    } catch (const std::system_error& error) {
        qWarning("language: cannot store the preference: %s", error.what());
        return false;
    }
    return true;
}

bool QuilLanguagePickerState::choose(QuilLanguage language, const OnSelect& onSelect) {
    try {
        QuilLanguage::setCurrent(language);
    } catch (const std::system_error& error) {
        qWarning("language: cannot store the preference: %s", error.what());
        return false;
    }
    // The flag is cleared only after setCurrent succeeded; a throw has already returned before
    // onSelect could run.
    isFollowingSystem_ = false;
    if (onSelect) {
        onSelect(language);
    }
    return true;
}

QString QuilLanguagePickerState::systemMenuLabel(QuilLanguage language) {
    // The parenthesised part is always the resolved system language's nativeName, whatever
    // `language` is. The label therefore reads in `language` but names the system language in its
    // own tongue.
    return QString::fromStdString(quilText("System Language", "Sistem Dili", language) + " (" +
                                  QuilLanguage::systemResolved().nativeName() + ")");
}

QString QuilLanguagePickerState::languageTitle(QuilLanguage language) {
    return QString::fromStdString(quilText("Language", "Dil", language));
}

} // namespace quilkit
