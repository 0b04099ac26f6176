/*
 * Checks the texts and tints of the badges a model row shows: its price label, its RAM or size
 * badge, and its capability badge. Each test starts from a default QuilUnifiedModelRowItem and
 * sets only the fields a rule reads. It then compares the returned label, or the empty optional
 * when no badge applies. Because rows meet several rules at once, the expectations show which rule
 * wins.
 */
#include "QuilKit/Cloud/AI/QuilModelRowBadges.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace quilkit;
using Tint = QuilModelRowBadges::Tint;

TEST(QuilModelRowBadges, PriceLabelTakesTheFirstRuleThatApplies) {
    struct Case {
        bool local, router;
        std::optional<double> input, output;
        bool priced;
        std::string expected;
    };
    // The first matching rule wins. A local row shows "Free · Local" even with 9.0 pricing, and
    // the auto router comes next. Only when both prices are 0.0 does the row show "Free". After
    // that the input price picks a band: up to 0.35 is Very Economical (0.36 is not), up to 1.25
    // is Economical, up to 4.0 is Standard, and 4.01 is Premium. A missing input price lands in
    // the cheapest band, and no pricing at all gives "Credits / API".
    for (const Case& c : std::vector<Case>{
             {true, false, 9.0, 9.0, true, "Free · Local"},
             {false, true, 9.0, 9.0, true, "Smart · Economical"},
             {false, false, 0.0, 0.0, true, "Free"},
             {false, false, std::nullopt, 2.0, true, "Very Economical"},
             {false, false, 0.35, 9.0, true, "Very Economical"},
             {false, false, 0.36, 9.0, true, "Economical"},
             {false, false, 1.25, 9.0, true, "Economical"},
             {false, false, 4.0, 9.0, true, "Standard"},
             {false, false, 4.01, 9.0, true, "Premium"},
             {false, false, std::nullopt, std::nullopt, false, "Credits / API"},
         }) {
        SCOPED_TRACE(c.expected);
        QuilUnifiedModelRowItem row;
        row.isLocal = c.local;
        row.isManagedAutoRouter = c.router;
        if (c.priced) {
            row.pricing = QuilAIModelPricing{.currency = "USD", .inputPer1M = c.input, .outputPer1M = c.output};
        }
        const auto label = QuilModelRowBadges::priceLabel(row, QuilLanguage::en);
        EXPECT_EQ(label.text, c.expected);
        // The tint follows only the local flag: success for local rows, textSecondary for every
        // other label.
        EXPECT_EQ(label.tint, c.local ? Tint::success : Tint::textSecondary);
    }
    QuilUnifiedModelRowItem local;
    local.isLocal = true;
    EXPECT_EQ(QuilModelRowBadges::priceLabel(local, QuilLanguage::tr).text, "Ücretsiz · Yerel");
}

TEST(QuilModelRowBadges, RamBadgeRoundsTheMinimumOrShowsTheSize) {
    QuilUnifiedModelRowItem row;
    EXPECT_FALSE(QuilModelRowBadges::ramBadge(row));
    // A 7.5 GB minimum is rounded up to "8+ GB RAM". The tight fit gives the badge the warning
    // tint.
    row.minRamGb = 7.5;
    row.ramFit = QuilAIRamFit::tight;
    EXPECT_EQ(QuilModelRowBadges::ramBadge(row),
              (QuilModelRowBadges::RamBadge{.minimumText = "8+ GB RAM", .sizeBytes = std::nullopt, .tint = Tint::warning}));
    // A value far too large for a whole number still produces a badge, shown as "∞+".
    row.minRamGb = 1e300;
    EXPECT_EQ(QuilModelRowBadges::ramBadge(row)->minimumText, "∞+ GB RAM");
    // With a zero minimum the badge falls back to the local size, here 1 GiB (1 << 30 bytes), with
    // no minimum text and the success tint.
    row.minRamGb = 0;
    row.localSizeBytes = std::int64_t(1) << 30;
    EXPECT_EQ(QuilModelRowBadges::ramBadge(row),
              (QuilModelRowBadges::RamBadge{.minimumText = std::nullopt, .sizeBytes = std::int64_t(1) << 30,
                                            .tint = Tint::success}));
    // A zero minimum together with a zero size gives no badge at all.
    row.localSizeBytes = 0;
    EXPECT_FALSE(QuilModelRowBadges::ramBadge(row));
}

TEST(QuilModelRowBadges, CapabilityBadgeNamesVisionAndThinking) {
    QuilUnifiedModelRowItem row;
    EXPECT_FALSE(QuilModelRowBadges::capabilityBadge(row, QuilLanguage::en));
    // Vision alone gives a textSecondary badge. Once reasoning is set, the combined text uses the
    // accent tint, and reasoning alone keeps accent.
    row.supportsVision = true;
    EXPECT_EQ(QuilModelRowBadges::capabilityBadge(row, QuilLanguage::en),
              (QuilModelRowBadges::Badge{"Vision", Tint::textSecondary}));
    row.supportsReasoning = true;
    EXPECT_EQ(QuilModelRowBadges::capabilityBadge(row, QuilLanguage::tr),
              (QuilModelRowBadges::Badge{"Görsel & Derin Düşünme", Tint::accent}));
    row.supportsVision = false;
    EXPECT_EQ(QuilModelRowBadges::capabilityBadge(row, QuilLanguage::en),
              (QuilModelRowBadges::Badge{"Deep Thinking", Tint::accent}));
}
