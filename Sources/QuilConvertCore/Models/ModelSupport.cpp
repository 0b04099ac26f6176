/*
 * Shared helpers for the model files: locale-independent case mapping, file-name and extension
 * extraction, and strict JSON field decoding. Callers find a key with requiredValue or
 * optionalValue, then call one decodeX to check its type and range. Every failure leaves through
 * one of the three throw helpers as a nlohmann exception naming the key.
 */
#include "QuilConvertCore/Models/ModelSupport.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <limits>

namespace quilconvert::detail {

using json = nlohmann::json;

std::string lowercased(std::string_view text) {
    std::string out;
    // Case is mapped through ICU with the root locale, so the result does not depend on the user's
    // locale and no language-specific rules, such as the Turkish dotted and dotless i, are
    // applied.
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

std::string uppercased(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toUpper(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

std::string lastPathComponent(const std::filesystem::path& path) {
    std::filesystem::path name = path.filename();
    // A trailing separator leaves filename() empty, so "/a/b/" falls back to "b"; for "/" the
    // parent equals the path and the result stays "".
    if (name.empty() && path.has_parent_path() && path.parent_path() != path) {
        name = path.parent_path().filename();
    }
    return name.string();
}

std::string pathExtension(const std::filesystem::path& path) {
    const std::string extension = std::filesystem::path(lastPathComponent(path)).extension().string();
    // extension() keeps the dot: "clip.mov" gives "mov", while "name." gives "." and ".profile"
    // gives "", and both of those end as "".
    return extension.size() > 1 ? extension.substr(1) : std::string();
}

void throwMissingKey(std::string_view key) {
    throw json::out_of_range::create(403, "key '" + std::string(key) + "' not found", nullptr);
}

void throwWrongType(std::string_view key, std::string_view expected) {
    throw json::type_error::create(302, "value of '" + std::string(key) + "' must be " + std::string(expected),
                                   nullptr);
}

void throwInvalidValue(std::string_view key, std::string_view detail) {
    throw json::other_error::create(501, "value of '" + std::string(key) + "' is invalid: " + std::string(detail),
                                    nullptr);
}

const json& requiredValue(const json& object, std::string_view key) {
    if (!object.is_object()) {
        throwWrongType("<record>", "an object");
    }
    const auto it = object.find(key);
    if (it == object.end()) {
        throwMissingKey(key);
    }
    return *it;
}

const json* optionalValue(const json& object, std::string_view key) {
    if (!object.is_object()) {
        throwWrongType("<record>", "an object");
    }
    const auto it = object.find(key);
    // A null value is treated like a missing key, so optional fields may be written as null.
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

double decodeDouble(const json& value, std::string_view key) {
    // nlohmann would turn a boolean into a number; a record field never accepts that.
    if (!value.is_number()) {
        throwWrongType(key, "a number");
    }
    return value.get<double>();
}

std::int64_t decodeInt64(const json& value, std::string_view key) {
    // nlohmann stores non-negative parsed integers as unsigned, so they arrive here; anything
    // above the int64 maximum, such as 2^63, is rejected instead of wrapping to a negative value.
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throwInvalidValue(key, "out of the 64-bit range");
        }
        return static_cast<std::int64_t>(unsignedValue);
    }
    // Floating-point numbers such as 3.5 or 3.0 fail here as non-integers, and so do strings and
    // booleans.
    if (!value.is_number_integer()) {
        throwWrongType(key, "an integer");
    }
    return value.get<std::int64_t>();
}

int decodeInt(const json& value, std::string_view key) {
    const std::int64_t wide = decodeInt64(value, key);
    // 3000000000 passes decodeInt64 but exceeds a 32-bit int and is rejected here.
    if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
        throwInvalidValue(key, "out of the integer range");
    }
    return static_cast<int>(wide);
}

bool decodeBool(const json& value, std::string_view key) {
    // JSON 0 and 1 are refused; only true and false decode.
    if (!value.is_boolean()) {
        throwWrongType(key, "a boolean");
    }
    return value.get<bool>();
}

std::string decodeString(const json& value, std::string_view key) {
    if (!value.is_string()) {
        throwWrongType(key, "a string");
    }
    return value.get<std::string>();
}

std::filesystem::path decodePath(const json& value, std::string_view key) {
    // The text becomes a path unchanged, with no normalisation or existence check.
    return std::filesystem::path(decodeString(value, key));
}

} // namespace quilconvert::detail
