/*
 * Hashes a bitrate plan over every field and converts it to and from JSON objects whose keys are
 * the field names.
 */
#include "QuilConvertCore/Models/BitratePlan.hpp"

#include "QuilConvertCore/Models/ModelSupport.hpp"

#include <nlohmann/json.hpp>

namespace quilconvert {

// Folds all six fields, the same ones the defaulted equality compares, so equal plans always hash
// alike. The order of the appends is part of the resulting value.
std::size_t BitratePlan::hashValue() const {
    std::size_t seed = 0;
    detail::hashAppend(seed, videoBitrateBps);
    detail::hashAppend(seed, audioBitrateBps);
    detail::hashAppend(seed, totalBitrateBps);
    detail::hashAppend(seed, estimatedOutputBytes);
    detail::hashAppend(seed, wasClampedToMin);
    detail::hashAppend(seed, wasClampedToMax);
    return seed;
}

} // namespace quilconvert

void nlohmann::adl_serializer<quilconvert::BitratePlan>::to_json(nlohmann::json& json,
                                                                 const quilconvert::BitratePlan& plan) {
    json = nlohmann::json{
        {"videoBitrateBps", plan.videoBitrateBps},
        {"audioBitrateBps", plan.audioBitrateBps},
        {"totalBitrateBps", plan.totalBitrateBps},
        {"estimatedOutputBytes", plan.estimatedOutputBytes},
        {"wasClampedToMin", plan.wasClampedToMin},
        {"wasClampedToMax", plan.wasClampedToMax},
    };
}

// Every key is required: each value goes through requiredValue and a typed decoder that is given
// the key's name, so no field falls back to a default. The designated initializers must stay in
// declaration order, as C++ requires.
quilconvert::BitratePlan nlohmann::adl_serializer<quilconvert::BitratePlan>::from_json(const nlohmann::json& json) {
    using namespace quilconvert::detail;
    return quilconvert::BitratePlan{
        .videoBitrateBps = decodeInt64(requiredValue(json, "videoBitrateBps"), "videoBitrateBps"),
        .audioBitrateBps = decodeInt64(requiredValue(json, "audioBitrateBps"), "audioBitrateBps"),
        .totalBitrateBps = decodeInt64(requiredValue(json, "totalBitrateBps"), "totalBitrateBps"),
        .estimatedOutputBytes = decodeInt64(requiredValue(json, "estimatedOutputBytes"), "estimatedOutputBytes"),
        .wasClampedToMin = decodeBool(requiredValue(json, "wasClampedToMin"), "wasClampedToMin"),
        .wasClampedToMax = decodeBool(requiredValue(json, "wasClampedToMax"), "wasClampedToMax"),
    };
}
