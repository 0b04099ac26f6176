/*
 * Builds a QuilAIConfig, filling an absent endpoint or model from the provider's defaults, and
 * converts it to and from a JSON object holding all three keys.
 */
#include "QuilKit/Cloud/AI/QuilAIConfig.hpp"

#include "QuilKit/Cloud/Http/detail/QuilJSONFields.hpp"

#include <nlohmann/json.hpp>

namespace quilkit {

QuilAIConfig::QuilAIConfig(QuilAIProvider provider, std::optional<std::string> endpointURL,
                           std::optional<std::string> model)
    : provider(provider),
      endpointURL(endpointURL ? std::move(*endpointURL) : provider.defaultEndpoint()),
      model(model ? std::move(*model) : provider.defaultModel()) {}

} // namespace quilkit

void nlohmann::adl_serializer<quilkit::QuilAIConfig>::to_json(nlohmann::json& json, const quilkit::QuilAIConfig& config) {
    json = nlohmann::json::object();
    json["provider"] = config.provider;
    json["endpointURL"] = config.endpointURL;
    json["model"] = config.model;
}

quilkit::QuilAIConfig nlohmann::adl_serializer<quilkit::QuilAIConfig>::from_json(const nlohmann::json& json) {
    using namespace quilkit::detail;
    requireObject(json, "QuilAIConfig");
    // A missing key throws from required() before anything is built, so decoding never falls back
    // to the provider defaults.
    const auto provider = required(json, "provider").get<quilkit::QuilAIProvider>();
    std::string endpoint = asString(required(json, "endpointURL"), "endpointURL");
    std::string model = asString(required(json, "model"), "model");
    return quilkit::QuilAIConfig(provider, std::move(endpoint), std::move(model));
}
