#pragma once

#include "QuilKit/Cloud/AI/QuilAIConfig.hpp"
#include "QuilKit/Cloud/AI/QuilUnifiedModelRowItem.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace quilkit {

// The provider and own-key rules of the AI settings card, apart from its widgets. Pure apart
// from the host's callback; call on the card's thread.
struct QuilAISettingsRules {
    // What choosing a provider tile writes: the provider with its default endpoint and model (a
    // manual override is lost, also for the provider already chosen), and the model list's filter.
    struct ProviderChoice {
        QuilAIConfig config;
        QuilAIModelFilterCategory category;
    };
    static ProviderChoice selectProvider(QuilAIProvider provider, std::size_t discoveredLocalModelCount);

    // The outcome of the Save Key or Clear action: the text the key field keeps and the feedback
    // line (shown in the success colour unless `failed`).
    struct KeyFeedback {
        std::string apiKeyInput;
        std::optional<std::string> feedback;
        bool failed = false;
        bool operator==(const KeyFeedback&) const = default;
    };
    // Hands the trimmed key to `save` (nothing for a blank one: the input stays as it was) and
    // empties the field. `save` returns whether the keyring stored the key; on false the
    // feedback says so instead of claiming success.
    static KeyFeedback saveAPIKey(const std::string& apiKeyInput, const std::function<bool(const std::string&)>& save,
                                  QuilLanguage language);
    static KeyFeedback clearAPIKey(const std::function<void()>& clear, QuilLanguage language);
    // Save Key is enabled only for a key that is not blank.
    static bool canSaveAPIKey(const std::string& apiKeyInput);

    // "<catalog version> · <rows> models · <local> local installed".
    static std::string catalogLine(const std::string& catalogVersion, std::size_t rowCount, std::size_t localCount,
                                   QuilLanguage language);
};

} // namespace quilkit
