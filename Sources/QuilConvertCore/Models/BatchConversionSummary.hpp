#pragma once

#include "QuilConvertCore/Models/ConversionResult.hpp"
#include "QuilKit/Utilities/Uuid.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace quilconvert {

// What a batch did: one entry per job that ran, in one of three collections. Jobs that never
// started (the batch was cancelled first) appear nowhere. Plain value; any thread.
struct BatchConversionSummary {
    // One per completed job, in the order the jobs finished.
    std::vector<ConversionResult> results{};
    // One per failed job: its message.
    std::unordered_map<quilkit::Uuid, std::string> failures{};
    // One per cancelled job, in the order they ended.
    std::vector<quilkit::Uuid> cancelledIDs{};

    // Sums over `results`.
    std::int64_t totalOriginalBytes() const;
    std::int64_t totalOutputBytes() const;
    // totalOriginalBytes() - totalOutputBytes(); negative when the outputs are larger.
    std::int64_t totalSavingsBytes() const;
    // The savings as a percentage of totalOriginalBytes(); 0 when that is 0 or less.
    double totalSavingsPercent() const;
    int succeededCount() const { return static_cast<int>(results.size()); }
    int failedCount() const { return static_cast<int>(failures.size()); }

    friend bool operator==(const BatchConversionSummary&, const BatchConversionSummary&) = default;
};

} // namespace quilconvert
