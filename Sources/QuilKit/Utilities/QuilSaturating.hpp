#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>

namespace quilkit {

// Byte sums of values read from files that any process of the user may write: an overflow must
// not be undefined behaviour, so sums stop at the 64-bit limits. Pure; any thread.
struct QuilSaturating {
    static std::int64_t sum(std::initializer_list<std::int64_t> values) {
        std::int64_t total = 0;
        for (std::int64_t value : values) {
            if (__builtin_add_overflow(total, value, &total)) {
                total = value > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
            }
        }
        return total;
    }
};

} // namespace quilkit
