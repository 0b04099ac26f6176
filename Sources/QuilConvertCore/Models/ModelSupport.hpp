#pragma once

// Internal helpers shared by the model's sources: hashing, letter case, path names and strict
// JSON decoding.
// Not part of the public interface; include only from .cpp files.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quilconvert::detail {

inline void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}

template <typename T>
void hashAppend(std::size_t& seed, const T& value) {
    hashCombine(seed, std::hash<T>()(value));
}

template <typename T>
void hashAppend(std::size_t& seed, const std::optional<T>& value) {
    hashCombine(seed, value.has_value() ? 1 : 0);
    if (value) {
        hashAppend(seed, *value);
    }
}

// Full Unicode case mapping, independent of the process locale (an extension such as "JPEĞ"
// maps the same way on every machine).
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);

// The last path component, ignoring a trailing separator ("/a/b/" gives "b").
std::string lastPathComponent(const std::filesystem::path& path);
// The extension of the last path component without its dot; empty when there is none
// (hidden files such as ".profile" have none).
std::string pathExtension(const std::filesystem::path& path);

// Decoding tells three failures apart, all as nlohmann::json exceptions:
// a missing required key is out_of_range (403), null or a value of the wrong JSON type is
// type_error (302), and a well-typed value outside the allowed set (an unknown code, a malformed
// identifier) is other_error (501). Optional keys that are missing or null read as absent.

[[noreturn]] void throwMissingKey(std::string_view key);
[[noreturn]] void throwWrongType(std::string_view key, std::string_view expected);
[[noreturn]] void throwInvalidValue(std::string_view key, std::string_view detail);

// The value under `key`; throws when `object` is not an object or the key is missing.
const nlohmann::json& requiredValue(const nlohmann::json& object, std::string_view key);
// The value under `key`, or nullptr when the key is missing or null.
const nlohmann::json* optionalValue(const nlohmann::json& object, std::string_view key);

double decodeDouble(const nlohmann::json& value, std::string_view key);
std::int64_t decodeInt64(const nlohmann::json& value, std::string_view key);
int decodeInt(const nlohmann::json& value, std::string_view key);
bool decodeBool(const nlohmann::json& value, std::string_view key);
std::string decodeString(const nlohmann::json& value, std::string_view key);
std::filesystem::path decodePath(const nlohmann::json& value, std::string_view key);

} // namespace quilconvert::detail
