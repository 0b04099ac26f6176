#pragma once

// Strict readers for the fields of gateway and catalog records: a required key must be present
// and not null, an optional one may be missing or null, and a present value must have exactly
// the JSON type of its field. Integers are integral numbers inside int64 (2500000.0 counts,
// 2.5, true and "5" do not); doubles are any number but never a boolean.

#include "QuilKit/Cloud/Http/QuilDecodingError.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quilkit::detail {

inline const nlohmann::json& requireObject(const nlohmann::json& json, const char* what) {
    if (!json.is_object()) {
        throw QuilDecodingError(QuilDecodingError::typeMismatch, what, "expected an object");
    }
    return json;
}

// The value under `key`, or nullptr when it is missing or null.
inline const nlohmann::json* present(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

inline const nlohmann::json& required(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) {
        throw QuilDecodingError(QuilDecodingError::keyNotFound, key, "");
    }
    if (it->is_null()) {
        throw QuilDecodingError(QuilDecodingError::valueNotFound, key, "");
    }
    return *it;
}

inline std::string asString(const nlohmann::json& value, const char* key) {
    if (!value.is_string()) {
        throw QuilDecodingError(QuilDecodingError::typeMismatch, key, "expected text");
    }
    return value.get<std::string>();
}

inline bool asBool(const nlohmann::json& value, const char* key) {
    if (!value.is_boolean()) {
        throw QuilDecodingError(QuilDecodingError::typeMismatch, key, "expected a Boolean");
    }
    return value.get<bool>();
}

inline double asDouble(const nlohmann::json& value, const char* key) {
    if (!value.is_number()) {
        throw QuilDecodingError(QuilDecodingError::typeMismatch, key, "expected a number");
    }
    return value.get<double>();
}

// An integral number inside int64, else absent (never wrapped or clamped).
inline std::optional<std::int64_t> integralInt64(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(INT64_MAX)) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double v = value.get<double>();
        // 2^63 itself is out of range; every double below it converts exactly.
        if (std::isfinite(v) && std::trunc(v) == v && v >= -9223372036854775808.0 && v < 9223372036854775808.0) {
            return static_cast<std::int64_t>(v);
        }
    }
    return std::nullopt;
}

inline std::int64_t asInt64(const nlohmann::json& value, const char* key) {
    if (!value.is_number()) {
        throw QuilDecodingError(QuilDecodingError::typeMismatch, key, "expected an integer");
    }
    const auto v = integralInt64(value);
    if (!v) {
        throw QuilDecodingError(QuilDecodingError::dataCorrupted, key, "not an integer inside 64 bits");
    }
    return *v;
}

inline std::optional<std::string> optionalString(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = present(object, key);
    return value ? std::optional<std::string>(asString(*value, key)) : std::nullopt;
}

inline std::optional<double> optionalDouble(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = present(object, key);
    return value ? std::optional<double>(asDouble(*value, key)) : std::nullopt;
}

inline std::optional<std::int64_t> optionalInt64(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = present(object, key);
    return value ? std::optional<std::int64_t>(asInt64(*value, key)) : std::nullopt;
}

inline std::optional<bool> optionalBool(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = present(object, key);
    return value ? std::optional<bool>(asBool(*value, key)) : std::nullopt;
}

inline std::vector<std::string> asStringList(const nlohmann::json& value, const char* key) {
    if (!value.is_array()) {
        throw QuilDecodingError(QuilDecodingError::typeMismatch, key, "expected a list");
    }
    std::vector<std::string> list;
    for (const auto& item : value) {
        list.push_back(asString(item, key));
    }
    return list;
}

// Decodes a list of records with T's from_json.
template <typename T>
std::vector<T> asRecordList(const nlohmann::json& value, const char* key) {
    if (!value.is_array()) {
        throw QuilDecodingError(QuilDecodingError::typeMismatch, key, "expected a list");
    }
    std::vector<T> list;
    for (const auto& item : value) {
        list.push_back(item.get<T>());
    }
    return list;
}

// Writes `value` under `key` when there is one: an absent field is left out, never written as null.
template <typename T>
void putOptional(nlohmann::json& object, const char* key, const std::optional<T>& value) {
    if (value) {
        object[key] = *value;
    }
}

} // namespace quilkit::detail
