#pragma once

#include "QuilKit/System/Suite/QuilSuiteLiveness.hpp"

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quilkit {

// The progress of the memory sibling's offload run, carried inside its live status (never a file of
// its own). Plain value; any thread.
struct QuilRAMOffloadLiveProgress {
    using Date = std::chrono::system_clock::time_point;

    Date timestamp;
    bool isRunning = false;
    bool isCompletedSummary = false;
    std::int64_t stepIndex = 0;
    std::int64_t totalSteps = 0;
    double fractionCompleted = 0;
    std::string phaseTitleEN;
    std::string phaseTitleTR;
    std::string detailEN;
    std::string detailTR;
    std::int64_t allocatedBytes = 0;
    std::int64_t targetBytes = 0;
    std::vector<std::string> frozenAppNames;
    std::string livePressure;

    // Builds a snapshot: totalSteps below 1 becomes 1, fractionCompleted is kept in 0...1 (NaN: 0).
    static QuilRAMOffloadLiveProgress make(Date timestamp, bool isRunning, bool isCompletedSummary,
                                           std::int64_t stepIndex, std::int64_t totalSteps, double fractionCompleted,
                                           std::string phaseTitleEN, std::string phaseTitleTR, std::string detailEN,
                                           std::string detailTR, std::int64_t allocatedBytes, std::int64_t targetBytes,
                                           std::vector<std::string> frozenAppNames, std::string livePressure);

    bool operator==(const QuilRAMOffloadLiveProgress&) const = default;
};

// JSON: one object, keys as the fields; optional fields without a value are left out. Reading
// throws nlohmann::json::exception for a record that does not fit; writing throws for a number
// that is not finite.
void to_json(nlohmann::json& json, const QuilRAMOffloadLiveProgress& record);
void from_json(const nlohmann::json& json, QuilRAMOffloadLiveProgress& record);

} // namespace quilkit
