#pragma once

#include <nlohmann/json_fwd.hpp>

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilkit {

// The severity of one log line, ordered debug < info < warn < error. Serialised as its code.
// Value type; any thread.
class QuilLogLevel {
public:
    enum Case : std::uint8_t { debug, info, warn, error };

    constexpr QuilLogLevel(Case value) : value_(value) {}
    constexpr Case value() const { return value_; }
    friend constexpr bool operator==(QuilLogLevel, QuilLogLevel) = default;
    friend constexpr auto operator<=>(QuilLogLevel a, QuilLogLevel b) { return a.value_ <=> b.value_; }

    // "debug", "info", "warn", "error".
    std::string rawValue() const;
    // The code in capitals: "DEBUG", "INFO", "WARN", "ERROR".
    std::string label() const;

    // Exact, case-sensitive code; absent otherwise.
    static std::optional<QuilLogLevel> fromRawValue(std::string_view code);
    static const std::vector<QuilLogLevel>& allCases();

private:
    Case value_;
};

} // namespace quilkit

template <>
struct std::hash<quilkit::QuilLogLevel> {
    std::size_t operator()(quilkit::QuilLogLevel level) const noexcept {
        return std::hash<int>()(static_cast<int>(level.value()));
    }
};

// JSON: the code as a string. Decoding anything else throws nlohmann::json::exception.
template <>
struct nlohmann::adl_serializer<quilkit::QuilLogLevel> {
    static quilkit::QuilLogLevel from_json(const nlohmann::json& json);
    static void to_json(nlohmann::json& json, quilkit::QuilLogLevel level);
};
