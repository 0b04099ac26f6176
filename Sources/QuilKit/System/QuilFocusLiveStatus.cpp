/*
 * Builds a snapshot of a focus session's live state, reports its progress, and converts it to and
 * from JSON. make and from_json apply the same floors and caps: negative counts become 0,
 * totalSeconds is at least 1, and the focus score stays within 0 to 100, so a record built either
 * way keeps these ranges. progress turns the two time fields into a completed share. The JSON form
 * relies on QuilStrictJSON for dates and number checks. to_json writes the three optional strings
 * only when present, and from_json fills any missing key except timestamp and senderPID from a
 * default.
 */
#include "QuilKit/System/QuilFocusLiveStatus.hpp"

#include "QuilKit/Utilities/QuilStrictJSON.hpp"

#include <algorithm>
#include <cmath>

namespace quilkit {

QuilFocusLiveStatus QuilFocusLiveStatus::make(Date timestamp, std::int32_t senderPID, bool isRunning, bool isBreak,
                                              std::string sessionModeRaw, std::int64_t remainingSeconds,
                                              std::int64_t totalSeconds, std::string currentIntention,
                                              std::optional<std::string> activeTaskID,
                                              std::optional<std::string> activeTaskTitle,
                                              std::optional<std::string> activeProjectName, bool isShieldActive,
                                              std::int64_t lockedAppsCount, std::int64_t blockedDomainsCount,
                                              bool isStrictMode, bool isAmbientPlaying, std::int64_t focusScorePercent,
                                              std::int64_t completedSessionsToday, std::int64_t currentStreakDays,
                                              double todayProductiveSeconds, bool isDockedInsideQuilTask) {
    QuilFocusLiveStatus record;
    record.timestamp = timestamp;
    record.senderPID = senderPID;
    record.isRunning = isRunning;
    record.isBreak = isBreak;
    record.sessionModeRaw = std::move(sessionModeRaw);
    record.remainingSeconds = std::max<std::int64_t>(remainingSeconds, 0);
    // totalSeconds is held at 1 or more so that a divisor built from it is never zero.
    record.totalSeconds = std::max<std::int64_t>(totalSeconds, 1);
    record.currentIntention = std::move(currentIntention);
    record.activeTaskID = std::move(activeTaskID);
    record.activeTaskTitle = std::move(activeTaskTitle);
    record.activeProjectName = std::move(activeProjectName);
    record.isShieldActive = isShieldActive;
    record.lockedAppsCount = std::max<std::int64_t>(lockedAppsCount, 0);
    record.blockedDomainsCount = std::max<std::int64_t>(blockedDomainsCount, 0);
    record.isStrictMode = isStrictMode;
    record.isAmbientPlaying = isAmbientPlaying;
    // The score is held to 0 through 100: 130 becomes 100 and -4 becomes 0.
    record.focusScorePercent = std::min<std::int64_t>(std::max<std::int64_t>(focusScorePercent, 0), 100);
    record.completedSessionsToday = std::max<std::int64_t>(completedSessionsToday, 0);
    record.currentStreakDays = std::max<std::int64_t>(currentStreakDays, 0);
    // This is a comparison rather than std::max so that NaN, which fails every comparison, also
    // becomes 0.0.
    record.todayProductiveSeconds = todayProductiveSeconds >= 0 ? todayProductiveSeconds : 0.0;
    record.isDockedInsideQuilTask = isDockedInsideQuilTask;
    return record;
}

double QuilFocusLiveStatus::progress() const {
    // The share of the session done: remaining 300 of total 1500 gives 1 − 0.2 = 0.8. The divisor
    // is floored at 1 again because this reads the fields as they stand, however they were filled.
    const double share =
        1.0 - static_cast<double>(remainingSeconds) / static_cast<double>(std::max<std::int64_t>(totalSeconds, 1));
    // A remaining time above the total gives a negative share, which is held here at 0; the share
    // never exceeds 1.
    return std::min(std::max(share, 0.0), 1.0);
}

void to_json(nlohmann::json& json, const QuilFocusLiveStatus& record) {
    // Starting from an empty object means no key from the target's earlier content survives.
    json = nlohmann::json::object();
    json["timestamp"] = QuilStrictJSON::formatDate(record.timestamp);
    json["senderPID"] = record.senderPID;
    json["isRunning"] = record.isRunning;
    json["isBreak"] = record.isBreak;
    json["sessionModeRaw"] = record.sessionModeRaw;
    json["remainingSeconds"] = record.remainingSeconds;
    json["totalSeconds"] = record.totalSeconds;
    json["currentIntention"] = record.currentIntention;
    // An absent optional string leaves its key out rather than writing null.
    if (record.activeTaskID) {
        json["activeTaskID"] = *record.activeTaskID;
    }
    if (record.activeTaskTitle) {
        json["activeTaskTitle"] = *record.activeTaskTitle;
    }
    if (record.activeProjectName) {
        json["activeProjectName"] = *record.activeProjectName;
    }
    json["isShieldActive"] = record.isShieldActive;
    json["lockedAppsCount"] = record.lockedAppsCount;
    json["blockedDomainsCount"] = record.blockedDomainsCount;
    json["isStrictMode"] = record.isStrictMode;
    json["isAmbientPlaying"] = record.isAmbientPlaying;
    json["focusScorePercent"] = record.focusScorePercent;
    json["completedSessionsToday"] = record.completedSessionsToday;
    json["currentStreakDays"] = record.currentStreakDays;
    // The key name is passed with the value to finiteNumber, which vets the double before it is
    // stored.
    json["todayProductiveSeconds"] =
        QuilStrictJSON::finiteNumber(record.todayProductiveSeconds, "todayProductiveSeconds");
    json["isDockedInsideQuilTask"] = record.isDockedInsideQuilTask;
}

void from_json(const nlohmann::json& json, QuilFocusLiveStatus& record) {
    // Runs before any field is read. Only timestamp and senderPID are required; every other key
    // falls back to a default when it is absent.
    QuilStrictJSON::object(json);
    // Fields are decoded into a fresh record that is moved into `record` only at the end, so a
    // read that throws leaves the caller's record as it was.
    QuilFocusLiveStatus decoded;
    decoded.timestamp = QuilStrictJSON::requiredDate(json, "timestamp");
    decoded.senderPID = QuilStrictJSON::requiredInt32(json, "senderPID");
    {
        const auto read = QuilStrictJSON::optionalBool(json, "isRunning");
        const auto value = read ? *read : false;
        decoded.isRunning = value;
    }
    {
        const auto read = QuilStrictJSON::optionalBool(json, "isBreak");
        const auto value = read ? *read : false;
        decoded.isBreak = value;
    }
    {
        const auto read = QuilStrictJSON::optionalString(json, "sessionModeRaw");
        // With the mode and both times missing, the record describes a 1500-second session with
        // 1500 seconds left, so its progress is 0.
        const auto value = read ? *read : std::string("pomodoro25");
        decoded.sessionModeRaw = value;
    }
    {
        const auto read = QuilStrictJSON::optionalInt64(json, "remainingSeconds");
        const auto value = read ? *read : std::int64_t{1500};
        // Same floor as in make: a stored -5 reads as 0, and a missing totalSeconds becomes 1500,
        // never below 1.
        decoded.remainingSeconds = std::max<std::int64_t>(value, 0);
    }
    {
        const auto read = QuilStrictJSON::optionalInt64(json, "totalSeconds");
        const auto value = read ? *read : std::int64_t{1500};
        decoded.totalSeconds = std::max<std::int64_t>(value, 1);
    }
    {
        const auto read = QuilStrictJSON::optionalString(json, "currentIntention");
        const auto value = read ? *read : std::string();
        decoded.currentIntention = value;
    }
    // These stay nullopt when the key is absent, matching to_json, which leaves them out.
    decoded.activeTaskID = QuilStrictJSON::optionalString(json, "activeTaskID");
    decoded.activeTaskTitle = QuilStrictJSON::optionalString(json, "activeTaskTitle");
    decoded.activeProjectName = QuilStrictJSON::optionalString(json, "activeProjectName");
    {
        const auto read = QuilStrictJSON::optionalBool(json, "isShieldActive");
        const auto value = read ? *read : false;
        decoded.isShieldActive = value;
    }
    {
        const auto read = QuilStrictJSON::optionalInt64(json, "lockedAppsCount");
        const auto value = read ? *read : std::int64_t{0};
        decoded.lockedAppsCount = std::max<std::int64_t>(value, 0);
    }
    {
        const auto read = QuilStrictJSON::optionalInt64(json, "blockedDomainsCount");
        const auto value = read ? *read : std::int64_t{0};
        decoded.blockedDomainsCount = std::max<std::int64_t>(value, 0);
    }
    {
        const auto read = QuilStrictJSON::optionalBool(json, "isStrictMode");
        const auto value = read ? *read : false;
        decoded.isStrictMode = value;
    }
    {
        const auto read = QuilStrictJSON::optionalBool(json, "isAmbientPlaying");
        const auto value = read ? *read : false;
        decoded.isAmbientPlaying = value;
    }
    {
        const auto read = QuilStrictJSON::optionalInt64(json, "focusScorePercent");
        const auto value = read ? *read : std::int64_t{0};
        decoded.focusScorePercent = std::min<std::int64_t>(std::max<std::int64_t>(value, 0), 100);
    }
    {
        const auto read = QuilStrictJSON::optionalInt64(json, "completedSessionsToday");
        const auto value = read ? *read : std::int64_t{0};
        decoded.completedSessionsToday = std::max<std::int64_t>(value, 0);
    }
    {
        const auto read = QuilStrictJSON::optionalInt64(json, "currentStreakDays");
        const auto value = read ? *read : std::int64_t{0};
        decoded.currentStreakDays = std::max<std::int64_t>(value, 0);
    }
    {
        const auto read = QuilStrictJSON::optionalDouble(json, "todayProductiveSeconds");
        const auto value = read ? *read : 0.0;
        // A negative or NaN value read here becomes 0.0, as in make.
        decoded.todayProductiveSeconds = value >= 0 ? value : 0.0;
    }
    {
        const auto read = QuilStrictJSON::optionalBool(json, "isDockedInsideQuilTask");
        const auto value = read ? *read : false;
        decoded.isDockedInsideQuilTask = value;
    }
    record = std::move(decoded);
}

} // namespace quilkit
