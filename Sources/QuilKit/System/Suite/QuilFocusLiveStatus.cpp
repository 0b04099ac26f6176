/*
 * Builds the focus sibling's live-status record, reports its session progress and converts it to
 * and from JSON. make() and from_json apply the same floors and caps, so a record built in code
 * and one read from the file fit the same ranges: counts 0 or above, totalSeconds 1 or above,
 * focusScorePercent in 0...100, and todayProductiveSeconds not negative. to_json writes every
 * field but leaves out optionals without a value. from_json requires only timestamp and senderPID
 * and fills in defaults for the rest. It decodes into a local record, so a throw leaves the
 * caller's record as it was.
 */
#include "QuilKit/System/Suite/QuilFocusLiveStatus.hpp"

#include "QuilKit/Utilities/QuilStrictJSON.hpp"

#include <algorithm>
#include <cmath>

namespace quilkit {

namespace {

// NaN counts as negative here.
double nonNegative(double value) {
    // A comparison with NaN is false, so NaN becomes 0. Positive infinity passes through, and
    // to_json's finiteNumber rejects it later.
    return value >= 0 ? value : 0.0;
}

} // namespace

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
    // remainingSeconds is floored but not capped at totalSeconds. progress() clamps that case to
    // 0. The floor of 1 on totalSeconds keeps progress() from dividing by zero.
    record.remainingSeconds = std::max<std::int64_t>(remainingSeconds, 0);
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
    // For example, 140 becomes 100 and -5 becomes 0.
    record.focusScorePercent = std::min<std::int64_t>(std::max<std::int64_t>(focusScorePercent, 0), 100);
    record.completedSessionsToday = std::max<std::int64_t>(completedSessionsToday, 0);
    record.currentStreakDays = std::max<std::int64_t>(currentStreakDays, 0);
    record.todayProductiveSeconds = nonNegative(todayProductiveSeconds);
    record.isDockedInsideQuilTask = isDockedInsideQuilTask;
    return record;
}

double QuilFocusLiveStatus::progress() const {
    // The fields are public and can be set without make(), so the floor of 1 is applied again
    // here. For example, 300 s left of 1500 gives 1 - 0.2 = 0.8. With 2000 s left of 1500 the
    // share is negative and is clamped to 0.
    const double share =
        1.0 - static_cast<double>(remainingSeconds) / static_cast<double>(std::max<std::int64_t>(totalSeconds, 1));
    return std::min(std::max(share, 0.0), 1.0);
}

void to_json(nlohmann::json& json, const QuilFocusLiveStatus& record) {
    // Starting from a fresh object drops any keys left in `json` from an earlier value.
    json = nlohmann::json::object();
    json["timestamp"] = QuilStrictJSON::formatDate(record.timestamp);
    json["senderPID"] = record.senderPID;
    json["isRunning"] = record.isRunning;
    json["isBreak"] = record.isBreak;
    json["sessionModeRaw"] = record.sessionModeRaw;
    json["remainingSeconds"] = record.remainingSeconds;
    json["totalSeconds"] = record.totalSeconds;
    json["currentIntention"] = record.currentIntention;
    // An absent optional is left out rather than written as null. from_json's optionalString reads
    // a missing key back as no value.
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
    // The key name is passed along with the number, and the call throws when the value is not
    // finite.
    json["todayProductiveSeconds"] =
        QuilStrictJSON::finiteNumber(record.todayProductiveSeconds, "todayProductiveSeconds");
    json["isDockedInsideQuilTask"] = record.isDockedInsideQuilTask;
}

void from_json(const nlohmann::json& json, QuilFocusLiveStatus& record) {
    // Checks that the value is a JSON object before any key is read. The return value is not used.
    QuilStrictJSON::object(json);
    // Every field is decoded into this local record first, so a failing required read leaves
    // `record` untouched.
    QuilFocusLiveStatus decoded;
    decoded.timestamp = QuilStrictJSON::requiredDate(json, "timestamp");
    decoded.senderPID = QuilStrictJSON::requiredInt32(json, "senderPID");
    decoded.isRunning = QuilStrictJSON::optionalBool(json, "isRunning").value_or(false);
    decoded.isBreak = QuilStrictJSON::optionalBool(json, "isBreak").value_or(false);
    // The defaults describe a session that is not running: 1500 s is 25 minutes, which matches the
    // default mode name. With both second counts missing, progress() is 0.
    decoded.sessionModeRaw = QuilStrictJSON::optionalString(json, "sessionModeRaw").value_or(std::string("pomodoro25"));
    decoded.remainingSeconds =
        std::max<std::int64_t>(QuilStrictJSON::optionalInt64(json, "remainingSeconds").value_or(std::int64_t{1500}), 0);
    decoded.totalSeconds =
        std::max<std::int64_t>(QuilStrictJSON::optionalInt64(json, "totalSeconds").value_or(std::int64_t{1500}), 1);
    decoded.currentIntention = QuilStrictJSON::optionalString(json, "currentIntention").value_or(std::string());
    decoded.activeTaskID = QuilStrictJSON::optionalString(json, "activeTaskID");
    decoded.activeTaskTitle = QuilStrictJSON::optionalString(json, "activeTaskTitle");
    decoded.activeProjectName = QuilStrictJSON::optionalString(json, "activeProjectName");
    decoded.isShieldActive = QuilStrictJSON::optionalBool(json, "isShieldActive").value_or(false);
    decoded.lockedAppsCount =
        std::max<std::int64_t>(QuilStrictJSON::optionalInt64(json, "lockedAppsCount").value_or(std::int64_t{0}), 0);
    decoded.blockedDomainsCount =
        std::max<std::int64_t>(QuilStrictJSON::optionalInt64(json, "blockedDomainsCount").value_or(std::int64_t{0}), 0);
    decoded.isStrictMode = QuilStrictJSON::optionalBool(json, "isStrictMode").value_or(false);
    decoded.isAmbientPlaying = QuilStrictJSON::optionalBool(json, "isAmbientPlaying").value_or(false);
    decoded.focusScorePercent = std::clamp<std::int64_t>(
        QuilStrictJSON::optionalInt64(json, "focusScorePercent").value_or(std::int64_t{0}), 0, 100);
    decoded.completedSessionsToday = std::max<std::int64_t>(
        QuilStrictJSON::optionalInt64(json, "completedSessionsToday").value_or(std::int64_t{0}), 0);
    decoded.currentStreakDays =
        std::max<std::int64_t>(QuilStrictJSON::optionalInt64(json, "currentStreakDays").value_or(std::int64_t{0}), 0);
    decoded.todayProductiveSeconds =
        nonNegative(QuilStrictJSON::optionalDouble(json, "todayProductiveSeconds").value_or(0.0));
    decoded.isDockedInsideQuilTask = QuilStrictJSON::optionalBool(json, "isDockedInsideQuilTask").value_or(false);
    // The record is only changed here, after every read has succeeded.
    record = std::move(decoded);
}

} // namespace quilkit
