#include "QuilKit/UI/Credits/QuilCreditsUIFormatter.hpp"

#include "QuilKit/Utilities/UnicodeText.hpp"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace quilkit {
namespace {

// printf's "%.<precision>f" in the C locale.
std::string fixed(double value, int precision) {
    // Large enough for any double in fixed notation (309 integer digits) and the fraction.
    char buffer[400];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    if (error != std::errc()) {
        return {};
    }
    return std::string(buffer, end);
}

std::string icuCredits(double value, int minFraction, int maxFraction, const std::string& languageCode) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::forLanguageTag(languageCode, status);
    if (U_FAILURE(status)) {
        return {};
    }
    // A formatter per call, as cheap to build as to cache per language, and free of shared state.
    const icu::UnicodeString formatted = icu::number::NumberFormatter::withLocale(locale)
                                             .grouping(UNUM_GROUPING_ON_ALIGNED)
                                             .precision(icu::number::Precision::minMaxFraction(minFraction, maxFraction))
                                             .formatDouble(value, status)
                                             .toString(status);
    if (U_FAILURE(status)) {
        return {};
    }
    std::string text;
    formatted.toUTF8String(text);
    return text;
}

// The decimal exponent of the first significant digit of a plain decimal number ("123.4e2" gives
// 4, "0.005" gives -3); only asked of numbers from_chars found out of range, so never all zeros.
long long decimalMagnitude(std::string_view number) {
    const std::size_t exponentAt = number.find_first_of("eE");
    const std::string_view mantissa = number.substr(0, exponentAt);
    long long exponent = 0;
    if (exponentAt != std::string_view::npos) {
        std::string_view digits = number.substr(exponentAt + 1);
        const bool negative = !digits.empty() && digits.front() == '-';
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
            digits.remove_prefix(1);
        }
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
        if (error == std::errc::result_out_of_range) {
            exponent = std::numeric_limits<long long>::max() / 2;
        }
        (void)end;
        exponent = negative ? -exponent : exponent;
    }
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t firstDigit = mantissa.find_first_not_of("0.");
    if (firstDigit == std::string_view::npos) {
        return exponent;
    }
    const long long position = firstDigit < point ? static_cast<long long>(point - firstDigit) - 1
                                                  : -static_cast<long long>(firstDigit - point);
    return position + exponent;
}

} // namespace

std::string QuilCreditsUIFormatter::formatCredits(double credits, QuilLanguage language) {
    const double v = std::isfinite(credits) ? std::max(credits, 0.0) : 0.0;
    const double distance = std::fabs(std::round(v) - v);
    int minFraction = 0;
    int maxFraction = 0;
    if (v < 100) {
        minFraction = distance >= 0.005 ? 1 : 0;
        maxFraction = distance >= 0.005 ? 2 : 1;
    }
    std::string text = icuCredits(v, minFraction, maxFraction, language.rawValue());
    return text.empty() ? fixed(v, 1) : text;
}

std::string QuilCreditsUIFormatter::formatBytes(std::int64_t bytes) {
    if (bytes <= 0) {
        return {};
    }
    const double gigabytes = static_cast<double>(bytes) / 1073741824.0;
    if (gigabytes >= 1) {
        return fixed(gigabytes, 1) + " GB";
    }
    return fixed(static_cast<double>(bytes) / 1048576.0, 0) + " MB";
}

QuilLimitInput QuilCreditsUIFormatter::parseLimitInput(std::string_view text) {
    const std::string trimmed = UnicodeText::trimmingWhitespace(text);
    if (trimmed.empty()) {
        return {.valid = true, .value = std::nullopt};
    }
    std::string number;
    number.reserve(trimmed.size());
    for (const char c : trimmed) {
        if (c != ' ') {
            number.push_back(c == ',' ? '.' : c);
        }
    }
    std::string_view digits = number;
    // from_chars takes no sign of its own but does take "inf" and "nan", which no cap may be.
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.find_first_of("iInN") != std::string_view::npos) {
        return {};
    }
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (end != digits.data() + digits.size()) {
        return {};
    }
    if (error == std::errc::result_out_of_range) {
        // Too large is infinite, too small is zero (no cap), as a full-range reader would say.
        if (digits.front() == '-' || decimalMagnitude(digits) > 0) {
            return {};
        }
        value = 0;
    } else if (error != std::errc()) {
        return {};
    }
    if (std::isnan(value) || std::isinf(value) || value < 0) {
        return {};
    }
    if (value == 0) {
        return {.valid = true, .value = std::nullopt};
    }
    return {.valid = true, .value = value};
}

std::string QuilCreditsUIFormatter::editableNumberText(std::optional<double> value) {
    if (!value || !std::isfinite(*value) || *value <= 0) {
        return {};
    }
    const double whole = std::round(*value);
    // The whole number is written from the double itself: caps of 2^63 and more have no integer.
    if (std::fabs(whole - *value) < 0.005) {
        return fixed(whole, 0);
    }
    return fixed(*value, 2);
}

} // namespace quilkit
