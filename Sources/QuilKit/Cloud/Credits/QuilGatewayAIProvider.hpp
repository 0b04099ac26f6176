#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace quilkit {

// An AI provider that credits can pay for. Every key is required. Plain data; any thread.
struct QuilGatewayAIProvider {
    std::string id;
    std::string name;
    std::string description;
    std::string status;
    double priceMultiplier = 0;
    double holdUSD = 0;
    std::vector<std::string> models;

    bool operator==(const QuilGatewayAIProvider&) const = default;
};

void from_json(const nlohmann::json& json, QuilGatewayAIProvider& value); // throws QuilDecodingError
void to_json(nlohmann::json& json, const QuilGatewayAIProvider& value);

} // namespace quilkit
