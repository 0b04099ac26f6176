#pragma once

#include "QuilKit/Localization/QuilLanguage.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quilkit {

// What a spending-cap field holds: `valid` false for text that is no usable number; a valid
// field without a value means no cap.
struct QuilLimitInput {
    bool valid = false;
    std::optional<double> value;

    bool operator==(const QuilLimitInput&) const = default;
};

// How the credits views write credit amounts, model sizes and spending caps, and read caps back.
// Plain C++ on ICU and std::to_chars/from_chars, so no process locale (which a QApplication sets
// from the environment) changes a decimal point. Pure and never failing; any thread.
struct QuilCreditsUIFormatter {
    // A credit amount in the language's number format, grouped, without a unit: below 100 with up
    // to two fraction digits (one at most when the amount is within 0.005 of a whole number),
    // from 100 whole. Negative, infinite and not-a-number amounts show as 0.
    static std::string formatCredits(double credits, QuilLanguage language);

    // "4.4 GB" from 1 GiB up, else whole MiB ("477 MB"); the empty text for 0 bytes or less.
    static std::string formatBytes(std::int64_t bytes);

    // Reads a cap field: blank or zero is a valid field without a cap; spaces (U+0020) inside are
    // ignored and "," counts as the decimal point; a negative, infinite or malformed number is
    // not valid.
    static QuilLimitInput parseLimitInput(std::string_view text);

    // The text a cap field starts with for a stored cap: empty for none (absent, 0 or less, not
    // finite), the whole number when the cap is within 0.005 of one, else two decimals.
    static std::string editableNumberText(std::optional<double> value);
};

} // namespace quilkit
