/*
 * Forwards every quilText overload to the process-wide localization store, which does the lookup
 * and fallback.
 */
#include "QuilKit/Localization/QuilText.hpp"

#include "QuilKit/Localization/QuilLocalizationStore.hpp"

namespace quilkit {

std::string quilText(std::string_view en, std::string_view tr, const std::optional<std::string>& key,
                     QuilLanguage language) {
    return QuilLocalizationStore::shared().resolve(key, en, tr, language);
}

} // namespace quilkit
