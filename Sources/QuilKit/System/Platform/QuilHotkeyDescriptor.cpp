/*
 * Converts hot key descriptors to and from JSON objects with keyCode and carbonModifiers fields,
 * for both nlohmann::json and nlohmann::ordered_json through shared templates.
 */
#include "QuilKit/System/Platform/QuilHotkeyDescriptor.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <string>

namespace {

// Throws instead of falling back to a default: type_error 302 when the value is not an object, and
// out_of_range 403 when the key is absent.
template <typename Json>
std::uint32_t readField(const Json& json, const char* key) {
    if (!json.is_object()) {
        throw nlohmann::json::type_error::create(302, "a hot key must be a JSON object", nullptr);
    }
    const auto found = json.find(key);
    if (found == json.end()) {
        throw nlohmann::json::out_of_range::create(403, std::string("key '") + key + "' not found", nullptr);
    }
    // Only unsigned integers up to 4294967295 pass. -1 and 1.5 are not unsigned, and 4294967296 is
    // too large, so each of them throws type_error 302.
    const bool fits = found->is_number_unsigned() && found->template get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
    if (!fits) {
        throw nlohmann::json::type_error::create(302, std::string("'") + key + "' must be an unsigned 32-bit integer", nullptr);
    }
    return static_cast<std::uint32_t>(found->template get<std::uint64_t>());
}

template <typename Json>
void write(Json& json, const quilkit::QuilHotkeyDescriptor& descriptor) {
    // Replaces whatever the target held with a fresh object. keyCode is inserted before
    // carbonModifiers, and ordered_json keeps that order.
    json = Json::object();
    json["keyCode"] = descriptor.keyCode;
    json["carbonModifiers"] = descriptor.carbonModifiers;
}

} // namespace

// The braced list reads keyCode first, so a missing keyCode is reported even when carbonModifiers
// is also absent.
quilkit::QuilHotkeyDescriptor nlohmann::adl_serializer<quilkit::QuilHotkeyDescriptor>::from_json(const nlohmann::json& json) {
    return quilkit::QuilHotkeyDescriptor{readField(json, "keyCode"), readField(json, "carbonModifiers")};
}

quilkit::QuilHotkeyDescriptor
nlohmann::adl_serializer<quilkit::QuilHotkeyDescriptor>::from_json(const nlohmann::ordered_json& json) {
    return quilkit::QuilHotkeyDescriptor{readField(json, "keyCode"), readField(json, "carbonModifiers")};
}

void nlohmann::adl_serializer<quilkit::QuilHotkeyDescriptor>::to_json(nlohmann::json& json,
                                                                       const quilkit::QuilHotkeyDescriptor& descriptor) {
    write(json, descriptor);
}

void nlohmann::adl_serializer<quilkit::QuilHotkeyDescriptor>::to_json(nlohmann::ordered_json& json,
                                                                       const quilkit::QuilHotkeyDescriptor& descriptor) {
    write(json, descriptor);
}
