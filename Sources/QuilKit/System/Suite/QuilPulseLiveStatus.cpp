/*
 * Converts the system monitor's status to and from a JSON object. Six readings are optional, and
 * their keys are written only when set. Every double goes through finiteNumber, while the integer
 * fields are written as they are. Reading builds a fresh value and hands it over only once all
 * fields have decoded.
 */
#include "QuilKit/System/Suite/QuilPulseLiveStatus.hpp"

#include "QuilKit/Utilities/QuilStrictJSON.hpp"

#include <algorithm>
#include <cmath>

namespace quilkit {

void to_json(nlohmann::json& json, const QuilPulseLiveStatus& record) {
    json = nlohmann::json::object();
    json["timestamp"] = QuilStrictJSON::formatDate(record.timestamp);
    json["senderPID"] = record.senderPID;
    // A NaN or infinite percentage here makes the whole write throw rather than emit an invalid
    // number.
    json["cpuTotalPercent"] = QuilStrictJSON::finiteNumber(record.cpuTotalPercent, "cpuTotalPercent");
    json["gpuTotalPercent"] = QuilStrictJSON::finiteNumber(record.gpuTotalPercent, "gpuTotalPercent");
    json["memoryUsedPercent"] = QuilStrictJSON::finiteNumber(record.memoryUsedPercent, "memoryUsedPercent");
    json["swapUsedBytes"] = record.swapUsedBytes;
    if (record.cpuTempCelsius) {
        json["cpuTempCelsius"] = QuilStrictJSON::finiteNumber(*record.cpuTempCelsius, "cpuTempCelsius");
    }
    if (record.gpuTempCelsius) {
        json["gpuTempCelsius"] = QuilStrictJSON::finiteNumber(*record.gpuTempCelsius, "gpuTempCelsius");
    }
    if (record.socTempCelsius) {
        json["socTempCelsius"] = QuilStrictJSON::finiteNumber(*record.socTempCelsius, "socTempCelsius");
    }
    // The fan speed and the drive health are integers, so they are written without finiteNumber.
    if (record.fanMaxRPM) {
        json["fanMaxRPM"] = *record.fanMaxRPM;
    }
    if (record.systemWatts) {
        json["systemWatts"] = QuilStrictJSON::finiteNumber(*record.systemWatts, "systemWatts");
    }
    // healthScore and thermalState are always written; thermalState is free text and is not
    // checked against any list.
    json["healthScore"] = record.healthScore;
    json["thermalState"] = record.thermalState;
    if (record.nvmeHealthPercent) {
        json["nvmeHealthPercent"] = *record.nvmeHealthPercent;
    }
}

void from_json(const nlohmann::json& json, QuilPulseLiveStatus& record) {
    QuilStrictJSON::object(json);
    QuilPulseLiveStatus decoded;
    decoded.timestamp = QuilStrictJSON::requiredDate(json, "timestamp");
    decoded.senderPID = QuilStrictJSON::requiredInt32(json, "senderPID");
    decoded.cpuTotalPercent = QuilStrictJSON::requiredDouble(json, "cpuTotalPercent");
    decoded.gpuTotalPercent = QuilStrictJSON::requiredDouble(json, "gpuTotalPercent");
    decoded.memoryUsedPercent = QuilStrictJSON::requiredDouble(json, "memoryUsedPercent");
    decoded.swapUsedBytes = QuilStrictJSON::requiredInt64(json, "swapUsedBytes");
    // Optional readings are decoded without bounds; no range is checked for temperatures or
    // wattage here.
    decoded.cpuTempCelsius = QuilStrictJSON::optionalDouble(json, "cpuTempCelsius");
    decoded.gpuTempCelsius = QuilStrictJSON::optionalDouble(json, "gpuTempCelsius");
    decoded.socTempCelsius = QuilStrictJSON::optionalDouble(json, "socTempCelsius");
    decoded.fanMaxRPM = QuilStrictJSON::optionalInt64(json, "fanMaxRPM");
    decoded.systemWatts = QuilStrictJSON::optionalDouble(json, "systemWatts");
    decoded.healthScore = QuilStrictJSON::requiredInt64(json, "healthScore");
    decoded.thermalState = QuilStrictJSON::requiredString(json, "thermalState");
    decoded.nvmeHealthPercent = QuilStrictJSON::optionalInt64(json, "nvmeHealthPercent");
    // Assigned last, so a field that throws leaves record unchanged.
    record = std::move(decoded);
}

} // namespace quilkit
