#pragma once

#include "QuilKit/Localization/QuilLanguage.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quilkit {

// The text to show for an English/Turkish pair in `language` (normally QuilLanguage::current(),
// read at the moment of the call): a custom override, the English or Turkish text, or a catalog
// translation. Never fails; any thread.
std::string quilText(std::string_view en, std::string_view tr, const std::optional<std::string>& key,
                     QuilLanguage language);

inline std::string quilText(std::string_view en, std::string_view tr, QuilLanguage language) {
    return quilText(en, tr, std::nullopt, language);
}

inline std::string quilText(std::string_view en, std::string_view tr) {
    return quilText(en, tr, std::nullopt, QuilLanguage::current());
}

} // namespace quilkit
