/*
 * Maps the four QuilLogLevel cases to lower-case codes and capitalised labels through two tables
 * indexed by the enum value. It also implements the nlohmann serialiser, which writes the code and
 * reads it back through fromRawValue.
 */
#include "QuilKit/Utilities/QuilLogLevel.hpp"

#include <nlohmann/json.hpp>

#include <array>

namespace quilkit {
namespace {

// Both tables are indexed by Case, so their order must match the enum's order: warn is 2, which
// gives "warn" and "WARN".
constexpr std::array<std::string_view, 4> codes{"debug", "info", "warn", "error"};
constexpr std::array<std::string_view, 4> labels{"DEBUG", "INFO", "WARN", "ERROR"};

} // namespace

std::string QuilLogLevel::rawValue() const { return std::string(codes[value_]); }
std::string QuilLogLevel::label() const { return std::string(labels[value_]); }

std::optional<QuilLogLevel> QuilLogLevel::fromRawValue(std::string_view code) {
    // The scan is linear over the four cases. Matching is exact, so "Info" or " info" matches none
    // of them.
    for (QuilLogLevel level : allCases()) {
        if (codes[level.value()] == code) {
            return level;
        }
    }
    return std::nullopt;
}

const std::vector<QuilLogLevel>& QuilLogLevel::allCases() {
    static const std::vector<QuilLogLevel> cases{debug, info, warn, error};
    return cases;
}

} // namespace quilkit

quilkit::QuilLogLevel nlohmann::adl_serializer<quilkit::QuilLogLevel>::from_json(const nlohmann::json& json) {
    if (!json.is_string()) {
        throw nlohmann::json::type_error::create(302, "a log level must be a string", &json);
    }
    // get_ref avoids a copy. It is valid here only because is_string was checked above.
    if (auto level = quilkit::QuilLogLevel::fromRawValue(json.get_ref<const std::string&>())) {
        return *level;
    }
    // dump keeps the JSON quotes, so "trace" is reported as: unknown log level "trace".
    throw nlohmann::json::other_error::create(501, "unknown log level " + json.dump(), &json);
}

void nlohmann::adl_serializer<quilkit::QuilLogLevel>::to_json(nlohmann::json& json, quilkit::QuilLogLevel level) {
    json = level.rawValue();
}
