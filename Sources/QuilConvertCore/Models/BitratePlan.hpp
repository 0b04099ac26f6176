#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>

namespace quilconvert {

// The bitrates planned for a wished output size (TargetBitrateCalculator), in bits per second.
// Plain value; any thread.
struct BitratePlan {
    std::int64_t videoBitrateBps{};
    // 0 when the output has no audio.
    std::int64_t audioBitrateBps{};
    // Video plus audio.
    std::int64_t totalBitrateBps{};
    // Expected size of the output file.
    std::int64_t estimatedOutputBytes{};
    // The video share fell below the video minimum and was raised to it (the estimate then
    // exceeds the wish).
    bool wasClampedToMin{};
    // The video share exceeded the video maximum and was cut to it.
    bool wasClampedToMax{};

    // Whole kbit/s, remainder dropped.
    std::int64_t videoBitrateKbps() const { return videoBitrateBps / 1000; }
    std::int64_t audioBitrateKbps() const { return audioBitrateBps / 1000; }

    std::size_t hashValue() const;
    friend bool operator==(const BitratePlan&, const BitratePlan&) = default;
};

} // namespace quilconvert

// Keys equal the field names. Decoding throws nlohmann::json::exception (out_of_range for a
// missing key, type_error for null or a wrong type).
template <>
struct nlohmann::adl_serializer<quilconvert::BitratePlan> {
    static void to_json(nlohmann::json& json, const quilconvert::BitratePlan& plan);
    static quilconvert::BitratePlan from_json(const nlohmann::json& json);
};

template <>
struct std::hash<quilconvert::BitratePlan> {
    std::size_t operator()(const quilconvert::BitratePlan& plan) const noexcept { return plan.hashValue(); }
};
