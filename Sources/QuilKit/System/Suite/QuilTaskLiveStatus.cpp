/*
 * Builds, encodes and decodes the task sibling's live status record. make and from_json apply the
 * same floors (counts and planned minutes at least 0, daily capacity at least 30 minutes,
 * next-task minutes at least 5), so a record is normalised whether built locally or read from
 * another process. to_json writes every number and omits absent optional fields. from_json,
 * through QuilStrictJSON, requires timestamp and senderPID and gives missing optional keys
 * defaults.
 */
#include "QuilKit/System/Suite/QuilTaskLiveStatus.hpp"

#include "QuilKit/Utilities/QuilStrictJSON.hpp"

#include <algorithm>
#include <cmath>

namespace quilkit {

QuilTaskLiveStatus
QuilTaskLiveStatus::make(Date timestamp, std::int32_t senderPID, std::int64_t openTodayCount,
                         std::int64_t completedTodayCount, std::int64_t overdueCount, std::int64_t inProgressCount,
                         std::int64_t plannedMinutesToday, std::int64_t dailyCapacityMinutes,
                         std::optional<std::string> nextBestTaskID, std::optional<std::string> nextBestTaskTitle,
                         std::int64_t nextBestTaskMinutes, std::optional<QuilScreenRect> miniPanelFrame,
                         std::optional<QuilScreenRect> studioWindowFrame, bool isFocusDockedInside) {
    // No key defaults apply here, only floors: a dailyCapacityMinutes of 10 becomes 30 and a
    // nextBestTaskMinutes of 0 becomes 5.
    QuilTaskLiveStatus record;
    record.timestamp = timestamp;
    record.senderPID = senderPID;
    record.openTodayCount = std::max<std::int64_t>(openTodayCount, 0);
    record.completedTodayCount = std::max<std::int64_t>(completedTodayCount, 0);
    record.overdueCount = std::max<std::int64_t>(overdueCount, 0);
    record.inProgressCount = std::max<std::int64_t>(inProgressCount, 0);
    record.plannedMinutesToday = std::max<std::int64_t>(plannedMinutesToday, 0);
    record.dailyCapacityMinutes = std::max<std::int64_t>(dailyCapacityMinutes, 30);
    record.nextBestTaskID = std::move(nextBestTaskID);
    record.nextBestTaskTitle = std::move(nextBestTaskTitle);
    record.nextBestTaskMinutes = std::max<std::int64_t>(nextBestTaskMinutes, 5);
    record.miniPanelFrame = std::move(miniPanelFrame);
    record.studioWindowFrame = std::move(studioWindowFrame);
    record.isFocusDockedInside = isFocusDockedInside;
    return record;
}

void to_json(nlohmann::json& json, const QuilTaskLiveStatus& record) {
    json = nlohmann::json::object();
    // The date goes through QuilStrictJSON's formatter so that requiredDate in from_json can read
    // it back.
    json["timestamp"] = QuilStrictJSON::formatDate(record.timestamp);
    json["senderPID"] = record.senderPID;
    json["openTodayCount"] = record.openTodayCount;
    json["completedTodayCount"] = record.completedTodayCount;
    json["overdueCount"] = record.overdueCount;
    json["inProgressCount"] = record.inProgressCount;
    json["plannedMinutesToday"] = record.plannedMinutesToday;
    json["dailyCapacityMinutes"] = record.dailyCapacityMinutes;
    // Absent optionals are left out rather than written as null.
    if (record.nextBestTaskID) {
        json["nextBestTaskID"] = *record.nextBestTaskID;
    }
    if (record.nextBestTaskTitle) {
        json["nextBestTaskTitle"] = *record.nextBestTaskTitle;
    }
    json["nextBestTaskMinutes"] = record.nextBestTaskMinutes;
    if (record.miniPanelFrame) {
        json["miniPanelFrame"] = *record.miniPanelFrame;
    }
    if (record.studioWindowFrame) {
        json["studioWindowFrame"] = *record.studioWindowFrame;
    }
    json["isFocusDockedInside"] = record.isFocusDockedInside;
}

void from_json(const nlohmann::json& json, QuilTaskLiveStatus& record) {
    // The top level must pass QuilStrictJSON::object before any key is read.
    QuilStrictJSON::object(json);
    // Decoding into a local and moving at the end leaves `record` untouched when any step throws.
    QuilTaskLiveStatus decoded;
    decoded.timestamp = QuilStrictJSON::requiredDate(json, "timestamp");
    decoded.senderPID = QuilStrictJSON::requiredInt32(json, "senderPID");
    decoded.openTodayCount =
        std::max<std::int64_t>(QuilStrictJSON::optionalInt64(json, "openTodayCount").value_or(std::int64_t{0}), 0);
    decoded.completedTodayCount =
        std::max<std::int64_t>(QuilStrictJSON::optionalInt64(json, "completedTodayCount").value_or(std::int64_t{0}), 0);
    decoded.overdueCount =
        std::max<std::int64_t>(QuilStrictJSON::optionalInt64(json, "overdueCount").value_or(std::int64_t{0}), 0);
    decoded.inProgressCount =
        std::max<std::int64_t>(QuilStrictJSON::optionalInt64(json, "inProgressCount").value_or(std::int64_t{0}), 0);
    decoded.plannedMinutesToday =
        std::max<std::int64_t>(QuilStrictJSON::optionalInt64(json, "plannedMinutesToday").value_or(std::int64_t{0}), 0);
    // A missing capacity defaults to 360 minutes before the 30-minute floor; a stored 12 reads
    // back as 30.
    decoded.dailyCapacityMinutes = std::max<std::int64_t>(
        QuilStrictJSON::optionalInt64(json, "dailyCapacityMinutes").value_or(std::int64_t{360}), 30);
    decoded.nextBestTaskID = QuilStrictJSON::optionalString(json, "nextBestTaskID");
    decoded.nextBestTaskTitle = QuilStrictJSON::optionalString(json, "nextBestTaskTitle");
    // A missing next-task length defaults to 25 minutes; a stored 3 reads back as 5.
    decoded.nextBestTaskMinutes = std::max<std::int64_t>(
        QuilStrictJSON::optionalInt64(json, "nextBestTaskMinutes").value_or(std::int64_t{25}), 5);
    decoded.miniPanelFrame = QuilStrictJSON::optional<QuilScreenRect>(json, "miniPanelFrame");
    decoded.studioWindowFrame = QuilStrictJSON::optional<QuilScreenRect>(json, "studioWindowFrame");
    // A missing docking flag reads as false.
    decoded.isFocusDockedInside = QuilStrictJSON::optionalBool(json, "isFocusDockedInside").value_or(false);
    record = std::move(decoded);
}

} // namespace quilkit
