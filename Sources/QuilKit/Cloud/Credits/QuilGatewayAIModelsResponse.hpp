#pragma once

#include "QuilKit/Cloud/Credits/QuilGatewayAIProvider.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace quilkit {

// The reply of the gateway's AI models call. Every key is required. Plain data; any thread.
struct QuilGatewayAIModelsResponse {
    std::int64_t creditUnitMicros = 0; // as sent
    std::vector<QuilGatewayAIProvider> providers;
    std::vector<std::string> aliases;

    bool operator==(const QuilGatewayAIModelsResponse&) const = default;
};

void from_json(const nlohmann::json& json, QuilGatewayAIModelsResponse& value); // throws QuilDecodingError
void to_json(nlohmann::json& json, const QuilGatewayAIModelsResponse& value);

} // namespace quilkit
