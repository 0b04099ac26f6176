// The AI settings card's provider and own-key section (own key chosen, a key saved, its
// feedback shown) above the advanced section, both open.

#include "QuilGalleryRegistry.hpp"

#include "QuilKit/Design/QuilGroundBackground.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/UI/AI/QuilAIAdvancedSection.hpp"
#include "QuilKit/UI/AI/QuilAIOwnKeySection.hpp"

#include <QVBoxLayout>

#include <memory>

namespace {

using namespace quilkit;

// Both binding lambdas capture the same shared config, so a write through one is seen by a read
// through the other, and the config outlives this function.
quilgallery::GalleryShot makeOwnKeyPage(QuilLanguage language, bool failedSave) {
    auto [ground, column] = quilgallery::groundColumn(QuilProductPalette::deepViolet, {24, 24, 24, 24}, 12);
    auto* state = new QuilAIUnifiedSettingsUIState(ground.get());
    auto config = std::make_shared<QuilAIConfig>(QuilAIProvider::openAI);
    const QuilAIConfigBinding binding{[config] { return *config; }, [config](const QuilAIConfig& next) { *config = next; }};
    QuilAIOwnKeySection::Callbacks callbacks;
    // The save callback always reports failure, but the page never saves; the feedback shown below
    // is set directly on the state.
    callbacks.onSaveAPIKey = [](const std::string&) { return false; };
    callbacks.onClearAPIKey = [] {};
    callbacks.onConnectQuilMind = [] {};
    auto* ownKey = new QuilAIOwnKeySection(*state, binding, callbacks);
    auto* advanced = new QuilAIAdvancedSection(*state, binding, [] {});
    // Both sections are opened through state flags, not by clicks.
    state->setShowOwnKeySection(true);
    state->setShowAdvancedSettings(true);
    const QColor accent = quilColor(QuilGlassTokens::accentViolet());
    // Context for the own-key section: a key is already saved, the account is signed out, and one
    // local model is found.
    ownKey->setContext({.hasSavedAPIKey = true, .isSignedIn = false, .discoveredLocalModelCount = 1,
                        .language = language, .accent = accent});
    // On the failed page, the error flag is set before the text, so the message is drawn in the
    // error style. The other page keeps the state's default non-error feedback.
    if (failedSave) {
        state->setApiKeyFeedbackIsError(true);
        state->setApiKeyFeedback(language == QuilLanguage::tr ? std::string("API anahtarı anahtarlığa kaydedilemedi.")
                                                             : std::string("The API key could not be saved to the keyring."));
    } else {
        state->setApiKeyFeedback(language == QuilLanguage::tr ? std::string("API anahtarı kaydedildi.")
                                                             : std::string("API key saved."));
    }
    // Advanced-section context: a catalog version string, 13 rows, one of them local, with no sync
    // running.
    advanced->setContext({.catalogVersion = "2026.12.1", .rowCount = 13, .localCount = 1, .isSyncing = false,
                          .language = language});
    column->addWidget(ownKey);
    column->addWidget(advanced);
    column->addStretch();
    return {.widget = std::move(ground), .size = {620, 560}};
}

// The English page shows a saved key; the Turkish page shows a failed save.
const quilgallery::GalleryPageRegistration english("ai-own-key-advanced",
                                                   [] { return makeOwnKeyPage(QuilLanguage::en, false); });
const quilgallery::GalleryPageRegistration failed("ai-own-key-failed-tr",
                                                  [] { return makeOwnKeyPage(QuilLanguage::tr, true); });

} // namespace
