#pragma once

#include "QuilKit/Cloud/AI/QuilUnifiedModelRowItem.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace quilkit {

// The texts and tints of the badges under a model row of the AI settings card. The views map a
// tint onto the design tokens (or the card's accent colour). Pure; any thread.
struct QuilModelRowBadges {
    enum class Tint { accent, success, warning, danger, textSecondary };

    struct Badge {
        std::string text;
        Tint tint;
        bool operator==(const Badge&) const = default;
    };

    // A memory figure ("8+ GB RAM", tinted by the row's fit) or the size a local server reported
    // (`sizeBytes`, for the view to format, tinted success).
    struct RamBadge {
        std::optional<std::string> minimumText;
        std::optional<std::int64_t> sizeBytes;
        Tint tint = Tint::textSecondary;
        bool operator==(const RamBadge&) const = default;
    };

    // "Free · Local", "Smart · Economical", "Free", "Very Economical", "Economical", "Standard",
    // "Premium" or "Credits / API", by the first rule that applies.
    static Badge priceLabel(const QuilUnifiedModelRowItem& row, QuilLanguage language);
    // Absent when the row has neither a minimum memory above 0 nor a size of at least 1 byte.
    static std::optional<RamBadge> ramBadge(const QuilUnifiedModelRowItem& row);
    // Vision and/or deep thinking; absent for neither.
    static std::optional<Badge> capabilityBadge(const QuilUnifiedModelRowItem& row, QuilLanguage language);
};

} // namespace quilkit
