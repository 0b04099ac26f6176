/*
 * Builds, writes and reads the offload run's progress snapshot. make is the only place that bounds
 * totalSteps and fractionCompleted. to_json writes every field as stored, and from_json takes them
 * back as found, without repeating those bounds.
 */
#include "QuilKit/System/Suite/QuilRAMOffloadLiveProgress.hpp"

#include "QuilKit/Utilities/QuilStrictJSON.hpp"

#include <algorithm>
#include <cmath>

namespace quilkit {

QuilRAMOffloadLiveProgress
QuilRAMOffloadLiveProgress::make(Date timestamp, bool isRunning, bool isCompletedSummary, std::int64_t stepIndex,
                                 std::int64_t totalSteps, double fractionCompleted, std::string phaseTitleEN,
                                 std::string phaseTitleTR, std::string detailEN, std::string detailTR,
                                 std::int64_t allocatedBytes, std::int64_t targetBytes,
                                 std::vector<std::string> frozenAppNames, std::string livePressure) {
    QuilRAMOffloadLiveProgress record;
    record.timestamp = timestamp;
    record.isRunning = isRunning;
    record.isCompletedSummary = isCompletedSummary;
    record.stepIndex = stepIndex;
    // 0 or -3 become 1 and 12 stays 12; stepIndex is stored as given and may exceed it.
    record.totalSteps = std::max<std::int64_t>(totalSteps, 1);
    // NaN and negatives become 0 and anything above 1 becomes 1: -0.2 gives 0, 1.7 gives 1,
    // +infinity gives 1, 0.4 stays. NaN is tested first because every comparison with it is false.
    record.fractionCompleted =
        std::isnan(fractionCompleted) || fractionCompleted < 0 ? 0.0 : std::min(fractionCompleted, 1.0);
    // Strings and the name list are moved out of the by-value parameters, so a caller can move
    // into make without copies.
    record.phaseTitleEN = std::move(phaseTitleEN);
    record.phaseTitleTR = std::move(phaseTitleTR);
    record.detailEN = std::move(detailEN);
    record.detailTR = std::move(detailTR);
    record.allocatedBytes = allocatedBytes;
    record.targetBytes = targetBytes;
    record.frozenAppNames = std::move(frozenAppNames);
    record.livePressure = std::move(livePressure);
    return record;
}

void to_json(nlohmann::json& json, const QuilRAMOffloadLiveProgress& record) {
    // Resets the target to an empty object; this record has no optional fields, so every key is
    // always written.
    json = nlohmann::json::object();
    json["timestamp"] = QuilStrictJSON::formatDate(record.timestamp);
    json["isRunning"] = record.isRunning;
    json["isCompletedSummary"] = record.isCompletedSummary;
    json["stepIndex"] = record.stepIndex;
    json["totalSteps"] = record.totalSteps;
    // A record built by make is already finite here; one filled field by field may not be, and
    // then finiteNumber throws.
    json["fractionCompleted"] = QuilStrictJSON::finiteNumber(record.fractionCompleted, "fractionCompleted");
    json["phaseTitleEN"] = record.phaseTitleEN;
    json["phaseTitleTR"] = record.phaseTitleTR;
    json["detailEN"] = record.detailEN;
    json["detailTR"] = record.detailTR;
    json["allocatedBytes"] = record.allocatedBytes;
    json["targetBytes"] = record.targetBytes;
    json["frozenAppNames"] = record.frozenAppNames;
    json["livePressure"] = record.livePressure;
}

void from_json(const nlohmann::json& json, QuilRAMOffloadLiveProgress& record) {
    QuilStrictJSON::object(json);
    // Decodes into a local and assigns only at the end, so a missing or mistyped key leaves
    // `record` unchanged.
    QuilRAMOffloadLiveProgress decoded;
    decoded.timestamp = QuilStrictJSON::requiredDate(json, "timestamp");
    decoded.isRunning = QuilStrictJSON::requiredBool(json, "isRunning");
    decoded.isCompletedSummary = QuilStrictJSON::requiredBool(json, "isCompletedSummary");
    decoded.stepIndex = QuilStrictJSON::requiredInt64(json, "stepIndex");
    // Taken as stored: a file with totalSteps 0 or fractionCompleted 3 decodes to exactly that,
    // unlike make.
    decoded.totalSteps = QuilStrictJSON::requiredInt64(json, "totalSteps");
    decoded.fractionCompleted = QuilStrictJSON::requiredDouble(json, "fractionCompleted");
    decoded.phaseTitleEN = QuilStrictJSON::requiredString(json, "phaseTitleEN");
    decoded.phaseTitleTR = QuilStrictJSON::requiredString(json, "phaseTitleTR");
    decoded.detailEN = QuilStrictJSON::requiredString(json, "detailEN");
    decoded.detailTR = QuilStrictJSON::requiredString(json, "detailTR");
    decoded.allocatedBytes = QuilStrictJSON::requiredInt64(json, "allocatedBytes");
    decoded.targetBytes = QuilStrictJSON::requiredInt64(json, "targetBytes");
    decoded.frozenAppNames = QuilStrictJSON::required<std::vector<std::string>>(json, "frozenAppNames");
    decoded.livePressure = QuilStrictJSON::requiredString(json, "livePressure");
    record = std::move(decoded);
}

} // namespace quilkit
