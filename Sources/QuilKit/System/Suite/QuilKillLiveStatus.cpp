/*
 * Converts the process-killer's live status to and from a JSON object, one key per field, with
 * QuilStrictJSON's helpers handling the typing and the date text. Writing and reading use the same
 * keys. The one optional field, the focus profile name, is left out when it is empty.
 */
#include "QuilKit/System/Suite/QuilKillLiveStatus.hpp"

#include "QuilKit/Utilities/QuilStrictJSON.hpp"

#include <algorithm>
#include <cmath>

namespace quilkit {

void to_json(nlohmann::json& json, const QuilKillLiveStatus& record) {
    // Replaces whatever json held, so keys from an earlier value cannot linger.
    json = nlohmann::json::object();
    json["timestamp"] = QuilStrictJSON::formatDate(record.timestamp);
    json["senderPID"] = record.senderPID;
    json["totalProcessCount"] = record.totalProcessCount;
    json["unresponsiveCount"] = record.unresponsiveCount;
    json["problematicCount"] = record.problematicCount;
    json["unresponsiveAppNames"] = record.unresponsiveAppNames;
    json["memoryLeakCount"] = record.memoryLeakCount;
    json["autoFrozenPIDs"] = record.autoFrozenPIDs;
    // When the profile is unset the key is left out entirely rather than written as null.
    if (record.activeFocusProfileName) {
        json["activeFocusProfileName"] = *record.activeFocusProfileName;
    }
    json["reclaimedFocusBytes"] = record.reclaimedFocusBytes;
    json["listeningPortCount"] = record.listeningPortCount;
}

void from_json(const nlohmann::json& json, QuilKillLiveStatus& record) {
    QuilStrictJSON::object(json);
    // Fields are read into a fresh value and moved into record only after every one has decoded,
    // so a field that throws leaves record as it was.
    QuilKillLiveStatus decoded;
    decoded.timestamp = QuilStrictJSON::requiredDate(json, "timestamp");
    decoded.senderPID = QuilStrictJSON::requiredInt32(json, "senderPID");
    decoded.totalProcessCount = QuilStrictJSON::requiredInt64(json, "totalProcessCount");
    decoded.unresponsiveCount = QuilStrictJSON::requiredInt64(json, "unresponsiveCount");
    decoded.problematicCount = QuilStrictJSON::requiredInt64(json, "problematicCount");
    decoded.unresponsiveAppNames = QuilStrictJSON::required<std::vector<std::string>>(json, "unresponsiveAppNames");
    decoded.memoryLeakCount = QuilStrictJSON::requiredInt64(json, "memoryLeakCount");
    decoded.autoFrozenPIDs = QuilStrictJSON::requiredInt32List(json, "autoFrozenPIDs");
    decoded.activeFocusProfileName = QuilStrictJSON::optionalString(json, "activeFocusProfileName");
    decoded.reclaimedFocusBytes = QuilStrictJSON::requiredInt64(json, "reclaimedFocusBytes");
    decoded.listeningPortCount = QuilStrictJSON::requiredInt64(json, "listeningPortCount");
    record = std::move(decoded);
}

} // namespace quilkit
