#pragma once

#include "QuilKit/Localization/QuilLanguage.hpp"

#include <QString>

#include <functional>

namespace quilkit {

// What the two language controls share: whether the stored preference follows the system, and
// the two actions that change the preference before telling the host. GUI thread only.
class QuilLanguagePickerState {
public:
    using OnSelect = std::function<void(QuilLanguage)>;

    QuilLanguagePickerState();

    bool isFollowingSystem() const { return isFollowingSystem_; }
    // Re-reads the stored preference; true when that changed what the control shows.
    bool syncFromDefaults();

    // Stores "system" (also when already following), announces the change, then calls
    // `onSelect` with the system's language while storing is suppressed, so a host that calls
    // QuilLanguage::setCurrent there switches the language without replacing "system".
    // False when the preference could not be written; `onSelect` is not called then.
    bool followSystem(const OnSelect& onSelect);
    // Stores `language`, announces the change, then calls `onSelect(language)` once.
    // False when the preference could not be written; `onSelect` is not called then.
    bool choose(QuilLanguage language, const OnSelect& onSelect);

    // "System Language (Deutsch)": the label in `language`, then the system language's own name.
    static QString systemMenuLabel(QuilLanguage language);
    // "Language" / "Dil" in `language`.
    static QString languageTitle(QuilLanguage language);

private:
    bool isFollowingSystem_;
};

} // namespace quilkit
