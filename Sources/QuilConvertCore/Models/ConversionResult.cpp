/*
 * Computes the derived savings figures, the hash and the JSON form of a finished conversion. The
 * hash takes every field the defaulted equality compares, so equal results hash equal. The encoder
 * writes each field under its own name, and the decoder reads them back through the shared
 * checking helpers, throwing nlohmann exceptions on any bad key.
 */
#include "QuilConvertCore/Models/ConversionResult.hpp"

#include "QuilConvertCore/Models/ModelSupport.hpp"

#include <nlohmann/json.hpp>

namespace quilconvert {

std::int64_t ConversionResult::savingsBytes() const { return originalBytes - outputBytes; }

double ConversionResult::savingsPercent() const {
    // The guard keeps the division below from dividing by zero or by a negative size.
    if (originalBytes <= 0) {
        return 0;
    }
    // Example: 1000 bytes in and 250 out gives 750 / 1000 * 100 = 75.0, while 1500 out gives
    // -50.0.
    return static_cast<double>(originalBytes - outputBytes) / static_cast<double>(originalBytes) * 100.0;
}

std::size_t ConversionResult::hashValue() const {
    std::size_t seed = 0;
    detail::hashAppend(seed, jobID);
    detail::hashCombine(seed, std::filesystem::hash_value(sourceURL));
    detail::hashCombine(seed, std::filesystem::hash_value(outputURL));
    detail::hashAppend(seed, targetFormat);
    detail::hashAppend(seed, originalBytes);
    detail::hashAppend(seed, outputBytes);
    detail::hashAppend(seed, durationElapsedSeconds);
    detail::hashAppend(seed, engineName);
    detail::hashAppend(seed, metadataStripped);
    return seed;
}

} // namespace quilconvert

void nlohmann::adl_serializer<quilconvert::ConversionResult>::to_json(nlohmann::json& json,
                                                                      const quilconvert::ConversionResult& result) {
    json = nlohmann::json{
        {"jobID", result.jobID.uuidString()},
        {"sourceURL", result.sourceURL.string()},
        {"outputURL", result.outputURL.string()},
        {"targetFormat", result.targetFormat},
        {"originalBytes", result.originalBytes},
        {"outputBytes", result.outputBytes},
        {"durationElapsedSeconds", result.durationElapsedSeconds},
        {"engineName", result.engineName},
        {"metadataStripped", result.metadataStripped},
    };
}

quilconvert::ConversionResult nlohmann::adl_serializer<quilconvert::ConversionResult>::from_json(
    const nlohmann::json& json) {
    using namespace quilconvert::detail;
    // The ID travels as text, so it is read as a string first (type_error for any other JSON type)
    // and only then parsed; a string that is not a UUID becomes an other_error naming jobID.
    const std::string idText = decodeString(requiredValue(json, "jobID"), "jobID");
    const auto jobID = quilkit::Uuid::fromString(idText);
    if (!jobID) {
        throwInvalidValue("jobID", "not a UUID");
    }
    // Designated initializers are evaluated in order, so when several keys are bad the exception
    // names the first one in field order.
    return quilconvert::ConversionResult{
        .jobID = *jobID,
        .sourceURL = decodePath(requiredValue(json, "sourceURL"), "sourceURL"),
        .outputURL = decodePath(requiredValue(json, "outputURL"), "outputURL"),
        .targetFormat = requiredValue(json, "targetFormat").get<quilconvert::TargetFormat>(),
        .originalBytes = decodeInt64(requiredValue(json, "originalBytes"), "originalBytes"),
        .outputBytes = decodeInt64(requiredValue(json, "outputBytes"), "outputBytes"),
        .durationElapsedSeconds = decodeDouble(requiredValue(json, "durationElapsedSeconds"), "durationElapsedSeconds"),
        .engineName = decodeString(requiredValue(json, "engineName"), "engineName"),
        .metadataStripped = decodeBool(requiredValue(json, "metadataStripped"), "metadataStripped"),
    };
}
