/*
 * Derives a batch's byte totals and savings from its completed results only; failures and
 * cancellations add nothing.
 */
#include "QuilConvertCore/Models/BatchConversionSummary.hpp"

namespace quilconvert {

std::int64_t BatchConversionSummary::totalOriginalBytes() const {
    std::int64_t total = 0;
    for (const ConversionResult& result : results) {
        total += result.originalBytes;
    }
    return total;
}

std::int64_t BatchConversionSummary::totalOutputBytes() const {
    std::int64_t total = 0;
    for (const ConversionResult& result : results) {
        total += result.outputBytes;
    }
    return total;
}

std::int64_t BatchConversionSummary::totalSavingsBytes() const { return totalOriginalBytes() - totalOutputBytes(); }

// Example: 1000 original bytes and 750 output bytes give 250 saved, which is 25.0 percent; 1200
// output bytes would give -20.0. The guard keeps an empty batch from dividing by zero.
double BatchConversionSummary::totalSavingsPercent() const {
    const std::int64_t original = totalOriginalBytes();
    if (original <= 0) {
        return 0;
    }
    return static_cast<double>(totalSavingsBytes()) / static_cast<double>(original) * 100.0;
}

} // namespace quilconvert
