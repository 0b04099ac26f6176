#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>

namespace quilconvert {

// A wish for the output's size, from which video and audio bitrates are planned
// (TargetBitrateCalculator). Plain value; any thread.
//
// Building: make() applies the rules below; designated initialisers, later field writes and
// decoding store the values as given (consumers clamp again where they use them).
struct TargetSizeSpec {
    // Wanted output size in decimal megabytes (1 MB = 1,000,000 bytes).
    double maxMegabytes{};
    // Audio bitrate to reserve, kbit/s.
    int audioBitrateKbps{};
    // Share of the size budget given to the streams; the rest is left for container overhead.
    double overheadMargin{};

    // maxMegabytes raised to at least 0.1 (not-a-number becomes 0.1), audio clamped into
    // 32...320, margin clamped into 0.7...0.99 (not-a-number left as is).
    static TargetSizeSpec make(double maxMegabytes, int audioBitrateKbps, double overheadMargin);

    // maxMegabytes x 1,000,000 truncated toward zero; saturates at the 64-bit limits, and a size
    // that is not a number gives 0.
    std::int64_t maxBytes() const;

    std::size_t hashValue() const;
    friend bool operator==(const TargetSizeSpec&, const TargetSizeSpec&) = default;
};

} // namespace quilconvert

// Keys equal the field names. Decoding applies no clamping and throws nlohmann::json::exception:
// out_of_range for a missing key, type_error for null or a wrong type.
template <>
struct nlohmann::adl_serializer<quilconvert::TargetSizeSpec> {
    static void to_json(nlohmann::json& json, const quilconvert::TargetSizeSpec& size);
    static quilconvert::TargetSizeSpec from_json(const nlohmann::json& json);
};

template <>
struct std::hash<quilconvert::TargetSizeSpec> {
    std::size_t operator()(const quilconvert::TargetSizeSpec& size) const noexcept { return size.hashValue(); }
};
