/*
 * Holds the memory sibling's live status record: two saturating totals over its disk figures, and
 * the JSON pair that writes and reads it. to_json writes every field under its own name and nests
 * the offload progress only when there is one. from_json demands every other key and fills a fresh
 * record before handing it over, so a failed read changes nothing.
 */
#include "QuilKit/System/Suite/QuilRAMLiveStatus.hpp"

#include "QuilKit/Utilities/QuilSaturating.hpp"
#include "QuilKit/Utilities/QuilStrictJSON.hpp"

#include <algorithm>
#include <cmath>

namespace quilkit {

// Pool plus sparse virtual sizes, e.g. 8 GiB and 2 GiB give 10 GiB, while INT64_MAX and 5 stay at
// INT64_MAX instead of wrapping to a negative size.
std::int64_t QuilRAMLiveStatus::totalVirtualPoolCapacityBytes() const {
    return QuilSaturating::sum({diskPoolVirtualBytes, sparseDiskVirtualBytes});
}

// The same saturating sum, for the space pools and sparse disks really take on disk; RAM disks,
// which have only a total, are not counted.
std::int64_t QuilRAMLiveStatus::totalVirtualDiskActualBytes() const {
    return QuilSaturating::sum({diskPoolActualDiskBytes, sparseDiskActualBytes});
}

void to_json(nlohmann::json& json, const QuilRAMLiveStatus& record) {
    // Starts from an empty object so that keys left in a reused json value do not survive.
    json = nlohmann::json::object();
    json["timestamp"] = QuilStrictJSON::formatDate(record.timestamp);
    json["senderPID"] = record.senderPID;
    json["physicalTotalBytes"] = record.physicalTotalBytes;
    json["physicalUsedBytes"] = record.physicalUsedBytes;
    json["compressedBytes"] = record.compressedBytes;
    // The only floating field; finiteNumber throws for NaN or infinity, and the keys above are
    // already in json by then, so a failed write leaves it partly filled.
    json["usedPercent"] = QuilStrictJSON::finiteNumber(record.usedPercent, "usedPercent");
    json["swapTotalBytes"] = record.swapTotalBytes;
    json["swapUsedBytes"] = record.swapUsedBytes;
    json["swapFileCount"] = record.swapFileCount;
    json["swapEncrypted"] = record.swapEncrypted;
    json["pressureLevel"] = record.pressureLevel;
    json["healthScore"] = record.healthScore;
    json["activeDiskPoolCount"] = record.activeDiskPoolCount;
    json["diskPoolVirtualBytes"] = record.diskPoolVirtualBytes;
    json["diskPoolActualDiskBytes"] = record.diskPoolActualDiskBytes;
    // String lists become JSON arrays and an empty list an empty array, so the key is present even
    // with no pools.
    json["diskPoolNames"] = record.diskPoolNames;
    json["mountedSparseDiskCount"] = record.mountedSparseDiskCount;
    json["sparseDiskVirtualBytes"] = record.sparseDiskVirtualBytes;
    json["sparseDiskActualBytes"] = record.sparseDiskActualBytes;
    json["sparseDiskNames"] = record.sparseDiskNames;
    json["mountedRAMDiskCount"] = record.mountedRAMDiskCount;
    json["ramDiskTotalBytes"] = record.ramDiskTotalBytes;
    json["ramDiskNames"] = record.ramDiskNames;
    json["frozenAppCount"] = record.frozenAppCount;
    json["frozenPIDs"] = record.frozenPIDs;
    json["reclaimedFromFrozenBytes"] = record.reclaimedFromFrozenBytes;
    // The key appears only when progress is set; its nested object comes from
    // QuilRAMOffloadLiveProgress's own to_json.
    if (record.offloadProgress) {
        json["offloadProgress"] = *record.offloadProgress;
    }
}

void from_json(const nlohmann::json& json, QuilRAMLiveStatus& record) {
    // Rejects anything that is not an object before any key is looked at.
    QuilStrictJSON::object(json);
    // Fields go into a local record and `record` is assigned only at the end, so an exception from
    // any required read leaves it as it was.
    QuilRAMLiveStatus decoded;
    decoded.timestamp = QuilStrictJSON::requiredDate(json, "timestamp");
    // senderPID is read as 32-bit, the width isFresh hands to the liveness check; the other counts
    // and sizes are read as 64-bit.
    decoded.senderPID = QuilStrictJSON::requiredInt32(json, "senderPID");
    decoded.physicalTotalBytes = QuilStrictJSON::requiredInt64(json, "physicalTotalBytes");
    decoded.physicalUsedBytes = QuilStrictJSON::requiredInt64(json, "physicalUsedBytes");
    decoded.compressedBytes = QuilStrictJSON::requiredInt64(json, "compressedBytes");
    decoded.usedPercent = QuilStrictJSON::requiredDouble(json, "usedPercent");
    decoded.swapTotalBytes = QuilStrictJSON::requiredInt64(json, "swapTotalBytes");
    decoded.swapUsedBytes = QuilStrictJSON::requiredInt64(json, "swapUsedBytes");
    decoded.swapFileCount = QuilStrictJSON::requiredInt64(json, "swapFileCount");
    decoded.swapEncrypted = QuilStrictJSON::requiredBool(json, "swapEncrypted");
    // Any string is accepted; the pressure words are not checked here.
    decoded.pressureLevel = QuilStrictJSON::requiredString(json, "pressureLevel");
    decoded.healthScore = QuilStrictJSON::requiredInt64(json, "healthScore");
    decoded.activeDiskPoolCount = QuilStrictJSON::requiredInt64(json, "activeDiskPoolCount");
    decoded.diskPoolVirtualBytes = QuilStrictJSON::requiredInt64(json, "diskPoolVirtualBytes");
    decoded.diskPoolActualDiskBytes = QuilStrictJSON::requiredInt64(json, "diskPoolActualDiskBytes");
    decoded.diskPoolNames = QuilStrictJSON::required<std::vector<std::string>>(json, "diskPoolNames");
    decoded.mountedSparseDiskCount = QuilStrictJSON::requiredInt64(json, "mountedSparseDiskCount");
    decoded.sparseDiskVirtualBytes = QuilStrictJSON::requiredInt64(json, "sparseDiskVirtualBytes");
    decoded.sparseDiskActualBytes = QuilStrictJSON::requiredInt64(json, "sparseDiskActualBytes");
    decoded.sparseDiskNames = QuilStrictJSON::required<std::vector<std::string>>(json, "sparseDiskNames");
    decoded.mountedRAMDiskCount = QuilStrictJSON::requiredInt64(json, "mountedRAMDiskCount");
    decoded.ramDiskTotalBytes = QuilStrictJSON::requiredInt64(json, "ramDiskTotalBytes");
    decoded.ramDiskNames = QuilStrictJSON::required<std::vector<std::string>>(json, "ramDiskNames");
    decoded.frozenAppCount = QuilStrictJSON::requiredInt64(json, "frozenAppCount");
    decoded.frozenPIDs = QuilStrictJSON::requiredInt32List(json, "frozenPIDs");
    decoded.reclaimedFromFrozenBytes = QuilStrictJSON::requiredInt64(json, "reclaimedFromFrozenBytes");
    // The one key that may be missing.
    decoded.offloadProgress = QuilStrictJSON::optional<QuilRAMOffloadLiveProgress>(json, "offloadProgress");
    record = std::move(decoded);
}

} // namespace quilkit
