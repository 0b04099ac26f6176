#pragma once

#include "QuilKit/System/Suite/QuilScreenRect.hpp"
#include "QuilKit/System/Suite/QuilSuiteLiveness.hpp"

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quilkit {

// The task sibling's live status, the file "quiltask-live.json" of the suite's telemetry folder. Only
// timestamp and senderPID are required in the file; every other key has a default, and counts are
// adjusted the same way on reading and by make(). Plain value; any thread.
struct QuilTaskLiveStatus {
    using Date = std::chrono::system_clock::time_point;

    Date timestamp;
    std::int32_t senderPID = 0;
    std::int64_t openTodayCount = 0;
    std::int64_t completedTodayCount = 0;
    std::int64_t overdueCount = 0;
    std::int64_t inProgressCount = 0;
    std::int64_t plannedMinutesToday = 0;
    std::int64_t dailyCapacityMinutes = 0;
    std::optional<std::string> nextBestTaskID;
    std::optional<std::string> nextBestTaskTitle;
    std::int64_t nextBestTaskMinutes = 0;
    std::optional<QuilScreenRect> miniPanelFrame;
    std::optional<QuilScreenRect> studioWindowFrame;
    bool isFocusDockedInside = false;

    // Builds a status with the same adjustments as reading: negative counts become 0,
    // dailyCapacityMinutes at least 30, nextBestTaskMinutes at least 5.
    static QuilTaskLiveStatus make(Date timestamp, std::int32_t senderPID, std::int64_t openTodayCount,
                                   std::int64_t completedTodayCount, std::int64_t overdueCount,
                                   std::int64_t inProgressCount, std::int64_t plannedMinutesToday,
                                   std::int64_t dailyCapacityMinutes, std::optional<std::string> nextBestTaskID,
                                   std::optional<std::string> nextBestTaskTitle, std::int64_t nextBestTaskMinutes,
                                   std::optional<QuilScreenRect> miniPanelFrame,
                                   std::optional<QuilScreenRect> studioWindowFrame, bool isFocusDockedInside);

    // At most maxAgeSeconds from `now` either way, from a sender whose process exists.
    bool isFresh(Date now, double maxAgeSeconds, const QuilProcessProbe& probe = QuilSuiteLiveness::systemProbe) const {
        return QuilSuiteLiveness::isFresh(timestamp, senderPID, now, maxAgeSeconds, probe);
    }

    bool operator==(const QuilTaskLiveStatus&) const = default;
};

// JSON: one object, keys as the fields; optional fields without a value are left out. Reading
// throws nlohmann::json::exception for a record that does not fit; writing throws for a number
// that is not finite.
void to_json(nlohmann::json& json, const QuilTaskLiveStatus& record);
void from_json(const nlohmann::json& json, QuilTaskLiveStatus& record);

} // namespace quilkit
