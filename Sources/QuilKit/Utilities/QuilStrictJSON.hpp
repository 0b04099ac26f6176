#pragma once

#include "QuilKit/Utilities/Uuid.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilkit {

// Field-by-field reading of the suite's shared files, where a value must have exactly its JSON
// type: a required key that is missing or null, a value of another JSON type (a number in quotes,
// 3.5 for an integer; a whole 3.0 is an integer, as the platform decoders read it), or a value out
// of range throws nlohmann::json::exception, so the whole record is refused rather than read
// half-right. An optional key that is missing or null reads
// as absent. Dates are ISO 8601 with whole seconds: written in UTC with "Z", read with "Z" or a
// "+hh:mm"/"-hh:mm" offset; a fractional second is refused. Pure functions; any thread.
struct QuilStrictJSON {
    using Json = nlohmann::json;
    using Date = std::chrono::system_clock::time_point;

    // `json` itself when it is an object; throws otherwise.
    static const Json& object(const Json& json);

    static std::string requiredString(const Json& object, std::string_view key);
    static std::optional<std::string> optionalString(const Json& object, std::string_view key);
    static bool requiredBool(const Json& object, std::string_view key);
    static std::optional<bool> optionalBool(const Json& object, std::string_view key);
    static std::int32_t requiredInt32(const Json& object, std::string_view key);
    static std::optional<std::int32_t> optionalInt32(const Json& object, std::string_view key);
    static std::int64_t requiredInt64(const Json& object, std::string_view key);
    static std::optional<std::int64_t> optionalInt64(const Json& object, std::string_view key);
    // An array of integers in the 32-bit signed range (each element as requiredInt32 reads it).
    static std::vector<std::int32_t> requiredInt32List(const Json& object, std::string_view key);

    // Any JSON number (integer or not), never a bool or a string.
    // (Writers refuse non-finite numbers: see finiteNumber.)
    static double requiredDouble(const Json& object, std::string_view key);
    static std::optional<double> optionalDouble(const Json& object, std::string_view key);
    // The 8-4-4-4-12 form in either letter case.
    static Uuid requiredUuid(const Json& object, std::string_view key);
    static Date requiredDate(const Json& object, std::string_view key);
    static std::optional<Date> optionalDate(const Json& object, std::string_view key);

    // A value decoded with its own from_json (which throws for what it refuses).
    template <typename T>
    static T required(const Json& object, std::string_view key) {
        return present(object, key).template get<T>();
    }
    template <typename T>
    static std::optional<T> optional(const Json& object, std::string_view key) {
        const Json* value = find(object, key);
        if (!value) {
            return std::nullopt;
        }
        return value->template get<T>();
    }

    // `value` when finite; throws nlohmann::json::exception otherwise (JSON has no NaN, and
    // nlohmann would silently write null).
    static double finiteNumber(double value, std::string_view key);

    // "2026-01-05T10:00:00Z": UTC, whole seconds (a fraction is dropped).
    static std::string formatDate(Date date);
    // The forms described above; absent for anything else, and for a date the clock cannot hold
    // (outside 1677-09-21T00:12:44Z ... 2262-04-11T23:47:16Z).
    static std::optional<Date> parseDate(std::string_view text);

private:
    // The value at `key`, or null when missing or JSON null.
    static const Json* find(const Json& object, std::string_view key);
    // The value at `key`; throws when missing or null.
    static const Json& present(const Json& object, std::string_view key);
};

} // namespace quilkit
