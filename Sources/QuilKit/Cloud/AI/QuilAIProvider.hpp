#pragma once

#include "QuilKit/Localization/QuilLanguage.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilkit {

// Which chat-completion service the AI features talk to: a local Ollama server (no credential),
// any OpenAI-compatible service with the user's own key, or the credits gateway. Value; any
// thread. The credits endpoint and the portal host in the label are worked out at every read,
// so a changed gateway setting is in force at once.
class QuilAIProvider {
public:
    enum Case : std::uint8_t { ollamaLocal, openAI, lumigroveCredits };
    constexpr QuilAIProvider(Case value) : value_(value) {}
    constexpr Case value() const { return value_; }
    friend constexpr bool operator==(QuilAIProvider, QuilAIProvider) = default;

    std::string_view rawValue() const;
    std::string_view id() const { return rawValue(); }
    // Exactly the three raw values, letter case significant.
    static std::optional<QuilAIProvider> fromRawValue(std::string_view text);
    static const std::vector<QuilAIProvider>& allCases();

    // The label in QuilLanguage::current().
    std::string displayName() const;
    std::string displayName(QuilLanguage language) const;
    std::string defaultEndpoint() const;
    std::string defaultModel() const;

    static constexpr std::string_view openAIChatCompletionsURL = "https://api.openai.com/v1/chat/completions";
    static constexpr std::string_view ollamaChatURL = "http://127.0.0.1:11434/api/chat";
    // The host name of the account portal, as shown in labels and error texts.
    static std::string portalHostName();

private:
    Case value_;
};

} // namespace quilkit

// Written and read as the raw value; any other string fails with QuilDecodingError.
template <>
struct nlohmann::adl_serializer<quilkit::QuilAIProvider> {
    static void to_json(nlohmann::json& json, quilkit::QuilAIProvider provider);
    static quilkit::QuilAIProvider from_json(const nlohmann::json& json);
};
