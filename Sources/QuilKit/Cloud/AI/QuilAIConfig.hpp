#pragma once

#include "QuilKit/Cloud/AI/QuilAIProvider.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace quilkit {

// The provider, chat endpoint and model a host application stores and the settings card edits.
// Plain value; any thread.
struct QuilAIConfig {
    QuilAIProvider provider = QuilAIProvider::ollamaLocal;
    std::string endpointURL; // the full chat-completions address requests are posted to
    std::string model;       // sent as "model"

    // An absent endpoint or model becomes the provider's default; a given empty text stays empty.
    explicit QuilAIConfig(QuilAIProvider provider, std::optional<std::string> endpointURL = std::nullopt,
                          std::optional<std::string> model = std::nullopt);

    bool operator==(const QuilAIConfig&) const = default;
};

} // namespace quilkit

// All three keys are written and required when read (nothing is filled in); an unknown provider
// fails. Decoding throws QuilDecodingError.
template <>
struct nlohmann::adl_serializer<quilkit::QuilAIConfig> {
    static void to_json(nlohmann::json& json, const quilkit::QuilAIConfig& config);
    static quilkit::QuilAIConfig from_json(const nlohmann::json& json);
};
