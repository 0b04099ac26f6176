#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace quilkit {

// One warning the gateway attaches to the profile. Plain data; any thread.
struct QuilBudgetWarning {
    std::string kind;
    std::string severity; // "critical" in any letter case marks a critical warning
    std::optional<std::string> app;
    std::string message;

    // kind|severity|app|message (app empty when absent).
    std::string id() const;
    bool isCritical() const;

    bool operator==(const QuilBudgetWarning&) const = default;
};

// "kind", "severity" and "message" are required. Decoding throws QuilDecodingError.
void from_json(const nlohmann::json& json, QuilBudgetWarning& value);
void to_json(nlohmann::json& json, const QuilBudgetWarning& value);

} // namespace quilkit
