#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>

namespace quilkit {

// A global key combination as the suite stores it: a virtual key code and a modifier mask, both
// in the classic desktop key-code space the suite's stored settings use (command 256, shift 512,
// option 2048, control 4096). Value type; any thread.
struct QuilHotkeyDescriptor {
    std::uint32_t keyCode = 0;
    std::uint32_t carbonModifiers = 0;

    static constexpr std::uint32_t commandModifier = 256;
    static constexpr std::uint32_t shiftModifier = 512;
    static constexpr std::uint32_t optionModifier = 2048;
    static constexpr std::uint32_t controlModifier = 4096;
    // Presets.
    static constexpr std::uint32_t cmdShiftFlag = commandModifier | shiftModifier;   // 768
    static constexpr std::uint32_t cmdOptionFlag = commandModifier | optionModifier; // 2304

    friend bool operator==(const QuilHotkeyDescriptor&, const QuilHotkeyDescriptor&) = default;
};

} // namespace quilkit

template <>
struct std::hash<quilkit::QuilHotkeyDescriptor> {
    std::size_t operator()(const quilkit::QuilHotkeyDescriptor& descriptor) const noexcept {
        return std::hash<std::uint64_t>()((std::uint64_t(descriptor.keyCode) << 32) | descriptor.carbonModifiers);
    }
};

// JSON: {"keyCode": n, "carbonModifiers": n}; nlohmann::ordered_json keeps that order (plain
// nlohmann::json sorts keys). Decoding requires both keys as unsigned 32-bit integers and throws
// nlohmann::json::exception otherwise.
template <>
struct nlohmann::adl_serializer<quilkit::QuilHotkeyDescriptor> {
    static quilkit::QuilHotkeyDescriptor from_json(const nlohmann::json& json);
    static quilkit::QuilHotkeyDescriptor from_json(const nlohmann::ordered_json& json);
    static void to_json(nlohmann::json& json, const quilkit::QuilHotkeyDescriptor& descriptor);
    static void to_json(nlohmann::ordered_json& json, const quilkit::QuilHotkeyDescriptor& descriptor);
};
