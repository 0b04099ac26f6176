/*
 * Applies the settings card's rules. Choosing a provider yields a fresh config for it together
 * with the model list's filter. The key actions produce the text the field keeps and the feedback
 * line the card shows. Saving and clearing go through callbacks the host supplies, so nothing here
 * reaches the keyring directly. Every text comes from quilText in the language passed in.
 */
#include "QuilKit/Cloud/AI/QuilAISettingsRules.hpp"

#include "QuilKit/Localization/QuilText.hpp"
#include "QuilKit/Utilities/UnicodeText.hpp"

namespace quilkit {

QuilAISettingsRules::ProviderChoice QuilAISettingsRules::selectProvider(QuilAIProvider provider,
                                                                        std::size_t discoveredLocalModelCount) {
    // The initial value covers only a case not matched below; each of the three cases overwrites
    // it.
    QuilAIModelFilterCategory category = QuilAIModelFilterCategory::all;
    switch (provider.value()) {
    case QuilAIProvider::lumigroveCredits:
        category = QuilAIModelFilterCategory::lumigrove;
        break;
    case QuilAIProvider::openAI:
        category = QuilAIModelFilterCategory::cloud;
        break;
    case QuilAIProvider::ollamaLocal:
        // A local provider with at least one discovered model opens on the installed filter; with
        // zero discovered models it shows the catalog's local models instead.
        category = discoveredLocalModelCount > 0 ? QuilAIModelFilterCategory::installed : QuilAIModelFilterCategory::local;
        break;
    }
    return {QuilAIConfig(provider), category};
}

bool QuilAISettingsRules::canSaveAPIKey(const std::string& apiKeyInput) {
    return !UnicodeText::trimmingWhitespace(apiKeyInput).empty();
}

QuilAISettingsRules::KeyFeedback QuilAISettingsRules::saveAPIKey(const std::string& apiKeyInput,
                                                                 const std::function<bool(const std::string&)>& save,
                                                                 QuilLanguage language) {
    const std::string key = UnicodeText::trimmingWhitespace(apiKeyInput);
    if (key.empty()) {
        // Blank input returns the input unchanged with no feedback line, so whitespace the user
        // typed stays in the field.
        return {apiKeyInput, std::nullopt, false};
    }
    // A missing callback counts as a failed save, not a success.
    const bool stored = save && save(key);
    if (!stored) {
        // The field is emptied on failure too, and failed marks the line for the non-success
        // colour.
        return {std::string(),
                quilText("The API key could not be saved to the keyring.", "API anahtarı anahtarlığa kaydedilemedi.",
                         language),
                true};
    }
    return {std::string(), quilText("API key saved.", "API anahtarı kaydedildi.", language), false};
}

QuilAISettingsRules::KeyFeedback QuilAISettingsRules::clearAPIKey(const std::function<void()>& clear,
                                                                  QuilLanguage language) {
    // Removal is always reported, even with no callback, since clear returns nothing to check.
    if (clear) {
        clear();
    }
    return {std::string(), quilText("API key removed.", "API anahtarı silindi.", language), false};
}

std::string QuilAISettingsRules::catalogLine(const std::string& catalogVersion, std::size_t rowCount,
                                             std::size_t localCount, QuilLanguage language) {
    // For example, version "v3" with 12 rows and 2 local gives "v3 · 12 models · 2 local
    // installed". Counts are not made singular, so a count of 1 reads "1 models".
    return catalogVersion + " · " + std::to_string(rowCount) + " " + quilText("models", "model", language) + " · " +
           std::to_string(localCount) + " " + quilText("local installed", "yerel yüklü", language);
}

} // namespace quilkit
