/*
 * Maps each provider case to its stored raw value, a localized label, and a default chat endpoint
 * and model, and converts it to and from JSON as that raw value. fromRawValue searches allCases by
 * raw value, so the name table and the case list must hold the same three entries. The credits
 * endpoint and the portal host are worked out again from the credits account manager on every call
 * rather than cached.
 */
#include "QuilKit/Cloud/AI/QuilAIProvider.hpp"

#include "QuilKit/Cloud/Credits/QuilCreditsAccountManager.hpp"
#include "QuilKit/Cloud/Http/QuilDecodingError.hpp"
#include "QuilKit/Cloud/Http/QuilUrl.hpp"
#include "QuilKit/Localization/QuilText.hpp"

#include <nlohmann/json.hpp>

namespace quilkit {

std::string_view QuilAIProvider::rawValue() const {
    // Indexed by the enum's numeric value, so the names must stay in the enum's order:
    // ollamaLocal, openAI, lumigroveCredits.
    static constexpr std::string_view names[] = {"ollamaLocal", "openAI", "lumigroveCredits"};
    return names[value_];
}

std::optional<QuilAIProvider> QuilAIProvider::fromRawValue(std::string_view text) {
    // Linear search over the three cases with an exact comparison, so "OpenAI" with a capital O
    // gives nullopt.
    for (QuilAIProvider provider : allCases()) {
        if (provider.rawValue() == text) {
            return provider;
        }
    }
    return std::nullopt;
}

const std::vector<QuilAIProvider>& QuilAIProvider::allCases() {
    static const std::vector<QuilAIProvider> cases{ollamaLocal, openAI, lumigroveCredits};
    return cases;
}

std::string QuilAIProvider::portalHostName() {
    // When the default portal address does not parse, the whole address string stands in for the
    // host in labels.
    const auto url = QuilUrl::parse(QuilCreditsAccountManager::defaultPortalURL);
    return url ? url->host : std::string(QuilCreditsAccountManager::defaultPortalURL);
}

std::string QuilAIProvider::displayName() const { return displayName(QuilLanguage::current()); }

std::string QuilAIProvider::displayName(QuilLanguage language) const {
    switch (value_) {
    case ollamaLocal:
        return quilText("Local Ollama (100% Offline)", "Yerel Ollama (%100 Çevrimdışı)", language);
    case openAI:
        return quilText("OpenAI-Compatible (BYO Key)", "OpenAI Uyumlu (Kendi Anahtarın)", language);
    case lumigroveCredits: {
        const std::string host = portalHostName();
        return quilText("Lumigrove Credits (" + host + ")", "Lumigrove Kredisi (" + host + ")", language);
    }
    }
    return std::string(rawValue());
}

std::string QuilAIProvider::defaultEndpoint() const {
    switch (value_) {
    case ollamaLocal:
        return std::string(ollamaChatURL);
    case openAI:
        return std::string(openAIChatCompletionsURL);
    case lumigroveCredits:
        // Resolved with no override at each call, with the fixed chat-completions path appended,
        // so a changed gateway setting shows in the next endpoint.
        return QuilCreditsAccountManager::resolvedGatewayURL(std::nullopt) + "/v1/ai/chat/completions";
    }
    return {};
}

std::string QuilAIProvider::defaultModel() const {
    switch (value_) {
    case ollamaLocal:
        return "llama3.2";
    case openAI:
        return "gpt-4o-mini";
    case lumigroveCredits:
        return "lumigrove-auto";
    }
    return {};
}

} // namespace quilkit

void nlohmann::adl_serializer<quilkit::QuilAIProvider>::to_json(nlohmann::json& json, quilkit::QuilAIProvider provider) {
    json = std::string(provider.rawValue());
}

quilkit::QuilAIProvider nlohmann::adl_serializer<quilkit::QuilAIProvider>::from_json(const nlohmann::json& json) {
    using quilkit::QuilDecodingError;
    // Non-string JSON such as a number or null fails as a type mismatch before any lookup. An
    // unknown string fails as corrupted data and names the value it got.
    if (!json.is_string()) {
        throw QuilDecodingError(QuilDecodingError::typeMismatch, "provider", "expected text");
    }
    const auto provider = quilkit::QuilAIProvider::fromRawValue(json.get<std::string>());
    if (!provider) {
        throw QuilDecodingError(QuilDecodingError::dataCorrupted, "provider",
                                "unknown provider \"" + json.get<std::string>() + "\"");
    }
    return *provider;
}
