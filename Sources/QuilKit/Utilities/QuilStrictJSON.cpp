/*
 * Reads typed fields out of JSON objects and refuses, by throwing a nlohmann::json exception that
 * names the key, any value that is missing, of the wrong JSON type or out of range. Each accessor
 * resolves the key through find or present, checks the type with requireType, and for integers
 * narrows through integerIn. Dates go through parseDate, a fixed-layout ISO 8601 parser that
 * converts the calendar date to seconds with daysFromCivil. formatDate writes the UTC form that
 * parseDate accepts back.
 */
#include "QuilKit/Utilities/QuilStrictJSON.hpp"

#include <charconv>
#include <cmath>
#include <ctime>
#include <fmt/format.h>
#include <limits>

namespace quilkit {
namespace {

// Every refusal goes through here, so each message starts with the quoted key; `context`, when
// given, is the offending value.
[[noreturn]] void refuse(std::string_view key, std::string_view why, const nlohmann::json* context = nullptr) {
    throw nlohmann::json::other_error::create(599, fmt::format("\"{}\": {}", key, why), context);
}

// Returns `value` unchanged so callers can chain the conversion; `value` is used only to name the
// type actually found.
const nlohmann::json& requireType(const nlohmann::json& value, std::string_view key, bool matches,
                                  std::string_view expected) {
    if (!matches) {
        refuse(key, fmt::format("expected {}, found {}", expected, value.type_name()), &value);
    }
    return value;
}

// Narrows any JSON number to `Int`, refusing fractions, non-finite values and anything outside
// `Int`'s range.
template <typename Int>
Int integerIn(const nlohmann::json& value, std::string_view key) {
    // A whole number written as 3.0 is an integer to the platform decoders that write these
    // files too; 3.5 is not.
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (!std::isfinite(number) || std::trunc(number) != number) {
            refuse(key, "expected an integer", &value);
        }
        // The upper bound is -min, an exact power of two as a double; max itself cannot be held
        // exactly. For int64, max rounds to 2^63 as a double, so a `>` test against it would let
        // 2^63 through and the cast below would overflow.
        if (number < static_cast<double>(std::numeric_limits<Int>::min()) ||
            number >= -static_cast<double>(std::numeric_limits<Int>::min())) {
            refuse(key, "out of range", &value);
        }
        return static_cast<Int>(number);
    }
    requireType(value, key, value.is_number_integer(), "an integer");
    // nlohmann stores non-negative literals as unsigned, so a large positive value must be
    // compared in uint64 before it reaches the signed check below.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
            refuse(key, "out of range", &value);
        }
        return static_cast<Int>(number);
    }
    const auto number = value.get<std::int64_t>();
    if (number < std::numeric_limits<Int>::min() || number > std::numeric_limits<Int>::max()) {
        refuse(key, "out of range", &value);
    }
    return static_cast<Int>(number);
}

// Reads exactly `count` ASCII digits starting at `at`, with no sign; false when the text runs out
// or a non-digit appears. At most four digits are read, so `value` cannot overflow.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
    if (at + count > text.size()) {
        return false;
    }
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    out = value;
    return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
std::int64_t daysFromCivil(int y, unsigned m, unsigned d) {
    // January and February are counted as the end of the previous year, so the leap day falls last
    // in the cycle. Trace for 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, and
    // 4*146097+135080-719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

} // namespace

const nlohmann::json* QuilStrictJSON::find(const Json& object, std::string_view key) {
    const auto it = object.find(std::string(key));
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

const nlohmann::json& QuilStrictJSON::present(const Json& object, std::string_view key) {
    // The qualified name is needed because the parameter `object` hides the static member. This
    // call throws when the input is not an object, before the key is looked up.
    const Json* value = find(QuilStrictJSON::object(object), key);
    if (!value) {
        refuse(key, "required value missing");
    }
    return *value;
}

const nlohmann::json& QuilStrictJSON::object(const Json& json) {
    if (!json.is_object()) {
        throw nlohmann::json::type_error::create(302, std::string("expected an object, found ") + json.type_name(),
                                                 &json);
    }
    return json;
}

// A missing key, a null and a non-string all throw; an empty string is accepted.
std::string QuilStrictJSON::requiredString(const Json& object, std::string_view key) {
    const Json& value = present(object, key);
    return requireType(value, key, value.is_string(), "a string").get<std::string>();
}

std::optional<std::string> QuilStrictJSON::optionalString(const Json& object, std::string_view key) {
    // An absent or null key gives nullopt, but a present value of the wrong type still throws.
    const Json* value = find(QuilStrictJSON::object(object), key);
    if (!value) {
        return std::nullopt;
    }
    return requireType(*value, key, value->is_string(), "a string").get<std::string>();
}

bool QuilStrictJSON::requiredBool(const Json& object, std::string_view key) {
    const Json& value = present(object, key);
    return requireType(value, key, value.is_boolean(), "a boolean").get<bool>();
}

std::optional<bool> QuilStrictJSON::optionalBool(const Json& object, std::string_view key) {
    const Json* value = find(QuilStrictJSON::object(object), key);
    if (!value) {
        return std::nullopt;
    }
    return requireType(*value, key, value->is_boolean(), "a boolean").get<bool>();
}

std::int32_t QuilStrictJSON::requiredInt32(const Json& object, std::string_view key) {
    return integerIn<std::int32_t>(present(object, key), key);
}

std::optional<std::int32_t> QuilStrictJSON::optionalInt32(const Json& object, std::string_view key) {
    const Json* value = find(QuilStrictJSON::object(object), key);
    if (!value) {
        return std::nullopt;
    }
    return integerIn<std::int32_t>(*value, key);
}

std::int64_t QuilStrictJSON::requiredInt64(const Json& object, std::string_view key) {
    return integerIn<std::int64_t>(present(object, key), key);
}

std::optional<std::int64_t> QuilStrictJSON::optionalInt64(const Json& object, std::string_view key) {
    const Json* value = find(QuilStrictJSON::object(object), key);
    if (!value) {
        return std::nullopt;
    }
    return integerIn<std::int64_t>(*value, key);
}

// An empty array gives an empty list. An element that is not an integer refuses the whole list,
// and the message names the list's key.
std::vector<std::int32_t> QuilStrictJSON::requiredInt32List(const Json& object, std::string_view key) {
    const Json& value = present(object, key);
    requireType(value, key, value.is_array(), "an array");
    std::vector<std::int32_t> list;
    list.reserve(value.size());
    for (const Json& element : value) {
        list.push_back(integerIn<std::int32_t>(element, key));
    }
    return list;
}

double QuilStrictJSON::requiredDouble(const Json& object, std::string_view key) {
    const Json& value = present(object, key);
    // is_number accepts integers too, so 3 reads as 3.0; a large int64 may lose precision in the
    // conversion.
    return requireType(value, key, value.is_number(), "a number").get<double>();
}

std::optional<double> QuilStrictJSON::optionalDouble(const Json& object, std::string_view key) {
    const Json* value = find(QuilStrictJSON::object(object), key);
    if (!value) {
        return std::nullopt;
    }
    return requireType(*value, key, value->is_number(), "a number").get<double>();
}

double QuilStrictJSON::finiteNumber(double value, std::string_view key) {
    if (!std::isfinite(value)) {
        refuse(key, "a number that is not finite has no JSON form");
    }
    return value;
}

Uuid QuilStrictJSON::requiredUuid(const Json& object, std::string_view key) {
    const auto text = requiredString(object, key);
    const auto uuid = Uuid::fromString(text);
    if (!uuid) {
        // No context is passed, because the string value is no longer at hand here.
        refuse(key, "not a UUID");
    }
    return *uuid;
}

QuilStrictJSON::Date QuilStrictJSON::requiredDate(const Json& object, std::string_view key) {
    const auto text = requiredString(object, key);
    const auto date = parseDate(text);
    if (!date) {
        refuse(key, "not an ISO 8601 date with whole seconds");
    }
    return *date;
}

// A present string that is not a valid date throws rather than reading as absent.
std::optional<QuilStrictJSON::Date> QuilStrictJSON::optionalDate(const Json& object, std::string_view key) {
    const auto text = optionalString(object, key);
    if (!text) {
        return std::nullopt;
    }
    const auto date = parseDate(*text);
    if (!date) {
        refuse(key, "not an ISO 8601 date with whole seconds");
    }
    return date;
}

std::string QuilStrictJSON::formatDate(Date date) {
    // floor rather than truncation, so a moment before the epoch with a fraction goes back a whole
    // second: -0.5 s formats as 1969-12-31T23:59:59Z.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(date).time_since_epoch().count();
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    ::gmtime_r(&time, &utc);
    return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec);
}

std::optional<QuilStrictJSON::Date> QuilStrictJSON::parseDate(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS then Z or +hh:mm / -hh:mm, nothing else.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The size check guarantees that indexes 0 to 18 exist and that the zone part is not empty;
    // digits also guards its own end.
    if (text.size() < 20 || !digits(text, 0, 4, year) || text[4] != '-' || !digits(text, 5, 2, month) ||
        text[7] != '-' || !digits(text, 8, 2, day) || text[10] != 'T' || !digits(text, 11, 2, hour) ||
        text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second)) {
        return std::nullopt;
    }
    int offsetMinutes = 0;
    // Only "Z" or exactly six characters like "+01:00" are accepted. A trailing fraction such as
    // ".5Z" fails here.
    const std::string_view zone = text.substr(19);
    if (zone == "Z") {
        offsetMinutes = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        int oh = 0, om = 0;
        if (!digits(zone, 1, 2, oh) || !digits(zone, 4, 2, om) || oh > 23 || om > 59) {
            return std::nullopt;
        }
        // Example: "2026-01-05T10:00:00+01:00" gives +60, and subtracting it below yields
        // 09:00:00Z.
        offsetMinutes = (zone[0] == '+' ? 1 : -1) * (oh * 60 + om);
    } else {
        return std::nullopt;
    }
    // February is listed with 29 days; the leap test below rejects the 29th in other years, such
    // as 2100.
    static constexpr int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] || (month == 2 && day == 29 && !leap) ||
        hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    const std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - offsetMinutes * 60;
    // The clock counts nanoseconds in 64 bits (about 1677 to 2262): a date outside would wrap
    // around into some other time, such as "now", instead of being refused.
    constexpr auto earliest = std::chrono::ceil<std::chrono::seconds>(Date::min().time_since_epoch()).count();
    // ceil for the lower bound and floor for the upper one keep both whole-second limits inside
    // the clock's range.
    constexpr auto latest = std::chrono::floor<std::chrono::seconds>(Date::max().time_since_epoch()).count();
    if (seconds < earliest || seconds > latest) {
        return std::nullopt;
    }
    return Date(std::chrono::seconds(seconds));
}

} // namespace quilkit
