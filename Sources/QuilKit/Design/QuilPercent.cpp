/*
 * Converts a floating-point percentage to an int without ever reaching the undefined cast of a NaN
 * or out-of-range double.
 */
#include "QuilKit/Design/QuilPercent.hpp"

#include <cmath>
#include <limits>

namespace quilkit {

int quilRoundedPercent(double percent) {
    if (std::isnan(percent)) {
        return 0;
    }
    const double rounded = std::round(percent);
    // The bounds are compared as doubles, before any cast. Infinity and values such as 1e12
    // therefore return INT_MAX instead of overflowing.
    if (rounded >= static_cast<double>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    if (rounded <= static_cast<double>(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(rounded);
}

} // namespace quilkit
