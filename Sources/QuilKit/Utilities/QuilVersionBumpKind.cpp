/*
 * Maps each bump kind to and from its text code and gives JSON conversion through nlohmann's
 * adl_serializer. The `codes` table is indexed by the enum value, so its order must match the enum
 * declaration.
 */
#include "QuilKit/Utilities/QuilVersionBumpKind.hpp"

#include <nlohmann/json.hpp>

#include <array>

namespace quilkit {
namespace {

constexpr std::array<std::string_view, 4> codes{"build", "patch", "minor", "major"};

} // namespace

// Indexes `codes` by the enum value: build is 0 and gives "build".
std::string QuilVersionBumpKind::rawValue() const { return std::string(codes[value_]); }

// Linear scan over the four cases; the comparison is exact and case-sensitive, so "Major" gives
// nullopt.
std::optional<QuilVersionBumpKind> QuilVersionBumpKind::fromRawValue(std::string_view code) {
    for (QuilVersionBumpKind kind : allCases()) {
        if (codes[kind.value()] == code) {
            return kind;
        }
    }
    return std::nullopt;
}

const std::vector<QuilVersionBumpKind>& QuilVersionBumpKind::allCases() {
    static const std::vector<QuilVersionBumpKind> cases{build, patch, minor, major};
    return cases;
}

} // namespace quilkit

// A non-string throws a type_error. An unknown string throws an other_error that quotes the dumped
// value.
quilkit::QuilVersionBumpKind nlohmann::adl_serializer<quilkit::QuilVersionBumpKind>::from_json(const nlohmann::json& json) {
    if (!json.is_string()) {
        throw nlohmann::json::type_error::create(302, "a bump kind must be a string", &json);
    }
    if (auto kind = quilkit::QuilVersionBumpKind::fromRawValue(json.get_ref<const std::string&>())) {
        return *kind;
    }
    throw nlohmann::json::other_error::create(501, "unknown bump kind " + json.dump(), &json);
}

void nlohmann::adl_serializer<quilkit::QuilVersionBumpKind>::to_json(nlohmann::json& json,
                                                                     quilkit::QuilVersionBumpKind kind) {
    json = kind.rawValue();
}
