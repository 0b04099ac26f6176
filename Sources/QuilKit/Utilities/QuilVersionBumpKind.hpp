#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilkit {

// Which part of a version a release steps: build (version unchanged), patch, minor or major.
// Serialised as its code, equal to the case name. Value type; any thread.
class QuilVersionBumpKind {
public:
    enum Case : std::uint8_t { build, patch, minor, major };

    constexpr QuilVersionBumpKind(Case value) : value_(value) {}
    constexpr Case value() const { return value_; }
    friend constexpr bool operator==(QuilVersionBumpKind, QuilVersionBumpKind) = default;

    std::string rawValue() const;
    // Exact, case-sensitive code; absent otherwise.
    static std::optional<QuilVersionBumpKind> fromRawValue(std::string_view code);
    static const std::vector<QuilVersionBumpKind>& allCases();

private:
    Case value_;
};

} // namespace quilkit

// JSON: the code as a string. Decoding anything else throws nlohmann::json::exception.
template <>
struct nlohmann::adl_serializer<quilkit::QuilVersionBumpKind> {
    static quilkit::QuilVersionBumpKind from_json(const nlohmann::json& json);
    static void to_json(nlohmann::json& json, quilkit::QuilVersionBumpKind kind);
};
