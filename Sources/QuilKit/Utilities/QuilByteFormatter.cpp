#include "QuilKit/Utilities/QuilByteFormatter.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

namespace quilkit {
namespace {

// printf's "%.Nf" with a full stop in every locale: to_chars never consults the locale, and
// rounds the exact binary value the same way printf does.
std::string fixed(double value, int decimals) {
    char buffer[400];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (error != std::errc()) {
        return "0";
    }
    return std::string(buffer, end);
}

} // namespace

std::string QuilByteFormatter::format(std::int64_t bytes) {
    const std::int64_t n = bytes < 0 ? 0 : bytes;
    const double value = static_cast<double>(n);
    if (n < 1'000) {
        return std::to_string(n) + " B";
    }
    if (n < 1'000'000) {
        return fixed(value / 1e3, 1) + " KB";
    }
    if (n < 1'000'000'000) {
        return fixed(value / 1e6, 1) + " MB";
    }
    if (n < 1'000'000'000'000) {
        return fixed(value / 1e9, 2) + " GB";
    }
    return fixed(value / 1e12, 2) + " TB";
}

double QuilByteFormatter::savingsPercent(std::int64_t original, std::int64_t optimized) {
    if (original <= 0) {
        return 0;
    }
    return (static_cast<double>(original) - static_cast<double>(optimized)) / static_cast<double>(original) * 100.0;
}

std::string QuilByteFormatter::formatDuration(double seconds) {
    double rounded = std::round(seconds);
    // 2^63 is exactly representable; anything at or beyond it does not fit a signed 64-bit value.
    constexpr double limit = 9223372036854775808.0;
    if (!std::isfinite(rounded) || rounded >= limit || rounded < -limit) {
        rounded = 0;
    }
    const auto t = static_cast<std::int64_t>(rounded);
    const std::int64_t n = t < 0 ? 0 : t;
    if (t < 3600) {
        return fmt::format("{:02}:{:02}", n / 60, n % 60);
    }
    return fmt::format("{}:{:02}:{:02}", n / 3600, (n % 3600) / 60, n % 60);
}

std::string QuilByteFormatter::formatRate(double bytesPerSecond) {
    // An infinite rate has no meaningful text; like a missing one it shows as nothing moving.
    const double r = (!std::isfinite(bytesPerSecond) || bytesPerSecond < 0) ? 0.0 : bytesPerSecond;
    if (r < 1e3) {
        return fmt::format("{} B/s", static_cast<std::int64_t>(std::round(r)));
    }
    if (r < 1e6) {
        return fixed(r / 1e3, 1) + " KB/s";
    }
    if (r < 1e9) {
        return fixed(r / 1e6, 1) + " MB/s";
    }
    return fixed(r / 1e9, 2) + " GB/s";
}

std::string QuilByteFormatter::csvSafeField(std::string_view text) {
    std::string cell = "\"";
    if (!text.empty()) {
        const char first = text.front();
        if (first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' || first == '\r') {
            cell += '\'';
        }
    }
    for (char c : text) {
        if (c == '"') {
            cell += '"';
        }
        cell += c;
    }
    cell += '"';
    return cell;
}

} // namespace quilkit
