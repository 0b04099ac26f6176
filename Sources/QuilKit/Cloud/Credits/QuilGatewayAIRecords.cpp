/*
 * Maps the gateway's AI models reply, and each provider it lists, to and from JSON with snake_case
 * keys. Each decoder builds a fresh record and moves it into the target only once every required
 * key has decoded, so a failure part-way leaves the target as it was. The encoders write the same
 * keys the decoders read, so a decoded value encodes back to the same key set.
 */
#include "QuilKit/Cloud/Credits/QuilGatewayAIModelsResponse.hpp"
#include "QuilKit/Cloud/Credits/QuilGatewayAIProvider.hpp"

#include "QuilKit/Cloud/Http/detail/QuilJSONFields.hpp"

namespace quilkit {

void from_json(const nlohmann::json& json, QuilGatewayAIProvider& value) {
    using namespace detail;
    requireObject(json, "provider");
    QuilGatewayAIProvider decoded;
    decoded.id = asString(required(json, "id"), "id");
    decoded.name = asString(required(json, "name"), "name");
    decoded.description = asString(required(json, "description"), "description");
    decoded.status = asString(required(json, "status"), "status");
    decoded.priceMultiplier = asDouble(required(json, "price_multiplier"), "price_multiplier");
    decoded.holdUSD = asDouble(required(json, "hold_usd"), "hold_usd");
    decoded.models = asStringList(required(json, "models"), "models");
    value = std::move(decoded);
}

void to_json(nlohmann::json& json, const QuilGatewayAIProvider& value) {
    json = {{"id", value.id},
            {"name", value.name},
            {"description", value.description},
            {"status", value.status},
            {"price_multiplier", value.priceMultiplier},
            {"hold_usd", value.holdUSD},
            {"models", value.models}};
}

void from_json(const nlohmann::json& json, QuilGatewayAIModelsResponse& value) {
    using namespace detail;
    requireObject(json, "AI models reply");
    QuilGatewayAIModelsResponse decoded;
    decoded.creditUnitMicros = asInt64(required(json, "credit_unit_micros"), "credit_unit_micros");
    // The providers array is decoded element by element as QuilGatewayAIProvider through
    // asRecordList; one bad element fails the whole reply.
    decoded.providers = asRecordList<QuilGatewayAIProvider>(required(json, "providers"), "providers");
    decoded.aliases = asStringList(required(json, "aliases"), "aliases");
    value = std::move(decoded);
}

void to_json(nlohmann::json& json, const QuilGatewayAIModelsResponse& value) {
    // The providers vector is encoded through the provider to_json above, which nlohmann finds by
    // argument-dependent lookup in this namespace.
    json = {{"credit_unit_micros", value.creditUnitMicros}, {"providers", value.providers}, {"aliases", value.aliases}};
}

} // namespace quilkit
