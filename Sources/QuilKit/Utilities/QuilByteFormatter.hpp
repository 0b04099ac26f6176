#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quilkit {

// Short texts for byte counts, savings, durations and transfer rates, and CSV-safe cells.
// Decimal units (1 KB = 1000 bytes); the decimal separator is always a full stop, whatever the
// process locale. Pure and never failing; any thread.
struct QuilByteFormatter {
    // "999 B", "1.5 KB", "1.5 MB", "2.50 GB", "1.00 TB". Negative counts show as "0 B". The unit
    // is chosen on the exact count, so 999999 shows as "1000.0 KB".
    static std::string format(std::int64_t bytes);

    // (original - optimized) / original * 100; 0 when original is 0 or less. Negative when the
    // optimized file is larger.
    static double savingsPercent(std::int64_t original, std::int64_t optimized);

    // "mm:ss" below an hour, "h:mm:ss" from an hour, after rounding halves away from zero.
    // Negative, non-finite and out-of-range values show as "00:00".
    static std::string formatDuration(double seconds);

    // "999 B/s", "1.5 KB/s", "1.5 MB/s", "1.50 GB/s". Negative and non-finite rates show as
    // "0 B/s".
    static std::string formatRate(double bytesPerSecond);

    // One double-quoted CSV cell: inner quotes doubled, and an apostrophe put before text that
    // starts with "=", "+", "-", "@", a tab or a carriage return so spreadsheets do not run it as
    // a formula.
    static std::string csvSafeField(std::string_view text);
};

} // namespace quilkit
