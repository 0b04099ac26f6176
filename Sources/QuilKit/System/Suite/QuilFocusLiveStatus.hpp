#pragma once

#include "QuilKit/System/Suite/QuilSuiteLiveness.hpp"

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quilkit {

// The focus sibling's live status, the file "quilfocus-live.json" of the suite's telemetry folder.
// Only timestamp and senderPID are required in the file; every other key has a default, and counts are
// adjusted the same way on reading and by make(). Plain value; any thread.
struct QuilFocusLiveStatus {
    using Date = std::chrono::system_clock::time_point;

    Date timestamp;
    std::int32_t senderPID = 0;
    bool isRunning = false;
    bool isBreak = false;
    std::string sessionModeRaw;
    std::int64_t remainingSeconds = 0;
    std::int64_t totalSeconds = 0;
    std::string currentIntention;
    std::optional<std::string> activeTaskID;
    std::optional<std::string> activeTaskTitle;
    std::optional<std::string> activeProjectName;
    bool isShieldActive = false;
    std::int64_t lockedAppsCount = 0;
    std::int64_t blockedDomainsCount = 0;
    bool isStrictMode = false;
    bool isAmbientPlaying = false;
    std::int64_t focusScorePercent = 0;
    std::int64_t completedSessionsToday = 0;
    std::int64_t currentStreakDays = 0;
    double todayProductiveSeconds = 0;
    bool isDockedInsideQuilTask = false;

    // Builds a status with the same adjustments as reading: negative counts become 0, totalSeconds
    // at least 1, focusScorePercent within 0...100, todayProductiveSeconds at 0 or above (NaN: 0).
    static QuilFocusLiveStatus make(Date timestamp, std::int32_t senderPID, bool isRunning, bool isBreak,
                                    std::string sessionModeRaw, std::int64_t remainingSeconds,
                                    std::int64_t totalSeconds, std::string currentIntention,
                                    std::optional<std::string> activeTaskID, std::optional<std::string> activeTaskTitle,
                                    std::optional<std::string> activeProjectName, bool isShieldActive,
                                    std::int64_t lockedAppsCount, std::int64_t blockedDomainsCount, bool isStrictMode,
                                    bool isAmbientPlaying, std::int64_t focusScorePercent,
                                    std::int64_t completedSessionsToday, std::int64_t currentStreakDays,
                                    double todayProductiveSeconds, bool isDockedInsideQuilTask);

    // At most maxAgeSeconds from `now` either way, from a sender whose process exists.
    bool isFresh(Date now, double maxAgeSeconds, const QuilProcessProbe& probe = QuilSuiteLiveness::systemProbe) const {
        return QuilSuiteLiveness::isFresh(timestamp, senderPID, now, maxAgeSeconds, probe);
    }

    // The share of the session that has passed, in 0...1.
    double progress() const;

    bool operator==(const QuilFocusLiveStatus&) const = default;
};

// JSON: one object, keys as the fields; optional fields without a value are left out. Reading
// throws nlohmann::json::exception for a record that does not fit; writing throws for a number
// that is not finite.
void to_json(nlohmann::json& json, const QuilFocusLiveStatus& record);
void from_json(const nlohmann::json& json, QuilFocusLiveStatus& record);

} // namespace quilkit
