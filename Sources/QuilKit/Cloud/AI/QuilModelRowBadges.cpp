/*
 * Derives a model row's badge texts and tints from the row's flags, pricing and memory figures.
 * Each function returns at the first rule that matches, so the order of its checks is also the
 * ranking between badges. Texts are localized through quilText; a local size in bytes is passed
 * through for the view to format.
 */
#include "QuilKit/Cloud/AI/QuilModelRowBadges.hpp"

#include "QuilKit/Localization/QuilText.hpp"

#include <cmath>

namespace quilkit {

using Badge = QuilModelRowBadges::Badge;
using Tint = QuilModelRowBadges::Tint;

Badge QuilModelRowBadges::priceLabel(const QuilUnifiedModelRowItem& row, QuilLanguage language) {
    // One tint serves every price label: success for local rows, secondary text otherwise.
    const Tint tint = row.isLocal ? Tint::success : Tint::textSecondary;
    const auto label = [&](const char* en, const char* tr) { return Badge{quilText(en, tr, language), tint}; };
    if (row.isLocal) {
        return label("Free · Local", "Ücretsiz · Yerel");
    }
    if (row.isManagedAutoRouter) {
        return label("Smart · Economical", "Akıllı · Ekonomik");
    }
    if (!row.pricing) {
        return label("Credits / API", "Kredi / Anahtar");
    }
    const std::optional<double> input = row.pricing->inputPer1M;
    const std::optional<double> output = row.pricing->outputPer1M;
    // Both prices absent or zero reads Free. Input 0 with output 2.0 fails this test and falls to
    // Very Economical below.
    if ((!input || *input == 0) && (!output || *output == 0)) {
        return label("Free", "Ücretsiz");
    }
    // The thresholds look at the input price per million only: 0.35 is Very Economical, 1.0
    // Economical, 3.0 Standard and 5.0 Premium. A missing input with a nonzero output lands here
    // too.
    if (!input || *input == 0 || *input <= 0.35) {
        return label("Very Economical", "Çok Ekonomik");
    }
    if (*input <= 1.25) {
        return label("Economical", "Ekonomik");
    }
    if (*input <= 4) {
        return label("Standard", "Standart");
    }
    return label("Premium", "Üst Düzey");
}

std::optional<QuilModelRowBadges::RamBadge> QuilModelRowBadges::ramBadge(const QuilUnifiedModelRowItem& row) {
    // A positive minimum memory wins over a reported local size, so a row with both shows the
    // memory figure, tinted by its fit.
    if (row.minRamGb && *row.minRamGb > 0) {
        RamBadge badge;
        switch (row.ramFit.value()) {
        case QuilAIRamFit::comfortable:
            badge.tint = Tint::success;
            break;
        case QuilAIRamFit::tight:
            badge.tint = Tint::warning;
            break;
        case QuilAIRamFit::exceeds:
            badge.tint = Tint::danger;
            break;
        case QuilAIRamFit::cloud:
            badge.tint = Tint::textSecondary;
            break;
        }
        // The range is checked before rounding: a figure past 64 bits is shown as it is.
        const double rounded = std::round(*row.minRamGb);
        // 9.2e18 lies just under the int64 maximum of about 9.22e18, so the cast cannot overflow.
        // For example, 7.6 rounds to 8 and reads "8+ GB RAM".
        if (rounded < 9.2e18) {
            badge.minimumText = std::to_string(static_cast<std::int64_t>(rounded)) + "+ GB RAM";
        } else {
            badge.minimumText = "∞+ GB RAM";
        }
        return badge;
    }
    // Reached when the minimum is missing or not positive; a reported size of 0 bytes gives no
    // badge.
    if (row.localSizeBytes && *row.localSizeBytes >= 1) {
        return RamBadge{.minimumText = std::nullopt, .sizeBytes = row.localSizeBytes, .tint = Tint::success};
    }
    return std::nullopt;
}

std::optional<Badge> QuilModelRowBadges::capabilityBadge(const QuilUnifiedModelRowItem& row, QuilLanguage language) {
    // Both capabilities merge into one accent badge; vision alone is the only case with the
    // secondary tint.
    if (row.supportsVision && row.supportsReasoning) {
        return Badge{quilText("Vision & Deep Thinking", "Görsel & Derin Düşünme", language), Tint::accent};
    }
    if (row.supportsVision) {
        return Badge{quilText("Vision", "Görsel", language), Tint::textSecondary};
    }
    if (row.supportsReasoning) {
        return Badge{quilText("Deep Thinking", "Derin Düşünme", language), Tint::accent};
    }
    return std::nullopt;
}

} // namespace quilkit
