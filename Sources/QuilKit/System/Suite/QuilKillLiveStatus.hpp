#pragma once

#include "QuilKit/System/Suite/QuilSuiteLiveness.hpp"

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quilkit {

// The process-killer sibling's live status, the file "quilkill-live.json" of the suite's telemetry
// folder. Plain value; any thread.
struct QuilKillLiveStatus {
    using Date = std::chrono::system_clock::time_point;

    Date timestamp;
    std::int32_t senderPID = 0;
    std::int64_t totalProcessCount = 0;
    std::int64_t unresponsiveCount = 0;
    std::int64_t problematicCount = 0;
    std::vector<std::string> unresponsiveAppNames;
    std::int64_t memoryLeakCount = 0;
    std::vector<std::int32_t> autoFrozenPIDs;
    std::optional<std::string> activeFocusProfileName;
    std::int64_t reclaimedFocusBytes = 0;
    std::int64_t listeningPortCount = 0;

    // At most maxAgeSeconds from `now` either way, from a sender whose process exists.
    bool isFresh(Date now, double maxAgeSeconds, const QuilProcessProbe& probe = QuilSuiteLiveness::systemProbe) const {
        return QuilSuiteLiveness::isFresh(timestamp, senderPID, now, maxAgeSeconds, probe);
    }

    bool operator==(const QuilKillLiveStatus&) const = default;
};

// JSON: one object, keys as the fields; optional fields without a value are left out. Reading
// throws nlohmann::json::exception for a record that does not fit; writing throws for a number
// that is not finite.
void to_json(nlohmann::json& json, const QuilKillLiveStatus& record);
void from_json(const nlohmann::json& json, QuilKillLiveStatus& record);

} // namespace quilkit
