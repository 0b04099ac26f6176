// The AI settings card in its main states: signed out, signed in with caps and warnings, the
// model list open with a search and a chip, the own-key section with its feedback, the advanced
// section, and Turkish. The catalog is the shipped copy; the account comes from the fake gateway.

#include "QuilGalleryRegistry.hpp"

#include "CreditsGallerySamples.hpp"
#include "CreditsGalleryWorld.hpp"

#include "QuilKit/Cloud/AI/QuilAIModelCatalogStore.hpp"
#include "QuilKit/Cloud/Http/QuilCurlHttpSession.hpp"
#include "QuilKit/Design/QuilGroundBackground.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/UI/AI/QuilAIUnifiedSettingsCard.hpp"
#include "QuilKit/UI/AI/QuilAIUnifiedSettingsUIState.hpp"

#include <QTemporaryDir>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace {

using namespace quilkit;

// A catalog store that never syncs (its executor is never run): the shipped catalog. Kept alive
// until the gallery exits, like the credits worlds.
QuilAIModelCatalogStore& galleryCatalog() {
    // The folder and the store are made on the first call and live until the program exits. Their
    // executor is never drained, so no catalog request ever runs and the shipped copy stays in
    // use.
    static QTemporaryDir folder;
    static QuilAIModelCatalogStore store(
        std::make_shared<QuilAIModelRegistry>(std::filesystem::path(folder.path().toStdString()),
                                              std::string("http://127.0.0.1:9/m"), std::make_shared<QuilCurlHttpSession>()),
        std::make_shared<QuilManualExecutor>(), "http://127.0.0.1:9", "http://127.0.0.1:9/v1");
    return store;
}

// An empty account means the page is signed out: the world only refreshes. An empty language is
// passed to the card as is. The state hook runs once the card exists, and height is the shot's
// height.
struct CardSetup {
    std::optional<const char*> account{}; // a /v1/me reply to sign in with
    QuilAIConfig config{QuilAIProvider::lumigroveCredits};
    std::optional<QuilLanguage> language{};
    std::function<void(QuilAIUnifiedSettingsUIState&)> state{};
    int height = 1000;
};

// A new world is made for each page, so pages never share account state. Signing in or refreshing
// first gives the card fresh data when it is built.
quilgallery::GalleryShot makeCardPage(const CardSetup& setup) {
    auto& world = quilgallery::CreditsGalleryWorld::make();
    if (setup.account) {
        world.signIn(*setup.account);
    } else {
        world.refresh();
    }
    // The config is shared by both binding lambdas, so writes made through the card are seen by
    // its reads.
    auto config = std::make_shared<QuilAIConfig>(setup.config);
    const QuilAIConfigBinding binding{[config] { return *config; }, [config](const QuilAIConfig& next) { *config = next; }};
    QuilAIOwnKeySection::Callbacks callbacks;
    // Saving a key always reports success, so a save from the card never shows an error.
    callbacks.onSaveAPIKey = [](const std::string&) { return true; };
    callbacks.onClearAPIKey = [] {};
    auto [ground, column] = quilgallery::groundColumn(QuilProductPalette::deepViolet, {20, 20, 20, 20});
    // The second argument is true only when the setup's provider is openAI.
    auto* card = new QuilAIUnifiedSettingsCard(binding, setup.config.provider == QuilAIProvider::openAI, callbacks,
                                               quilColor(QuilGlassTokens::accentViolet()), setup.language, world.store(),
                                               galleryCatalog());
    // The hook runs after construction, so it overrides the card's initial UI state.
    if (setup.state) {
        setup.state(card->uiState());
    }
    column->addWidget(card);
    return {.widget = std::move(ground), .size = {680, setup.height}};
}

// No account, so the card is drawn signed out.
const quilgallery::GalleryPageRegistration signedOut("ai-settings-signed-out", [] {
    return makeCardPage({.height = 900});
});
// Signed in near its caps, with the budget editor open.
const quilgallery::GalleryPageRegistration signedIn("ai-settings-signed-in", [] {
    return makeCardPage({.account = quilgallery::credits::busyAccount,
                         .state = [](QuilAIUnifiedSettingsUIState& s) { s.setShowBudgetEditor(true); },
                         .height = 1080});
});
// The model list is opened, searched for "gemini" and narrowed by the cloud chip.
const quilgallery::GalleryPageRegistration modelList("ai-settings-model-list", [] {
    return makeCardPage({.account = quilgallery::credits::busyAccount,
                         .state = [](QuilAIUnifiedSettingsUIState& s) {
                             s.setShowAllModels(true);
                             s.setSearchQuery("gemini");
                             s.setSelectedCategory(QuilAIModelFilterCategory::cloud);
                         },
                         .height = 1180});
});
// The own-key provider is chosen, and its feedback text is set directly rather than produced by a
// save.
const quilgallery::GalleryPageRegistration ownKey("ai-settings-own-key", [] {
    return makeCardPage({.account = quilgallery::credits::busyAccount,
                         .config = QuilAIConfig(QuilAIProvider::openAI),
                         .state = [](QuilAIUnifiedSettingsUIState& s) {
                             s.setShowOwnKeySection(true);
                             s.setApiKeyFeedback(std::string("API key saved."));
                         },
                         .height = 1100});
});
// The local provider is chosen, with the advanced section open.
const quilgallery::GalleryPageRegistration advanced("ai-settings-advanced", [] {
    return makeCardPage({.account = quilgallery::credits::busyAccount,
                         .config = QuilAIConfig(QuilAIProvider::ollamaLocal),
                         .state = [](QuilAIUnifiedSettingsUIState& s) { s.setShowAdvancedSettings(true); },
                         .height = 1100});
});
// The Turkish account reply is paired with the Turkish language, so the server's words and the
// card's own words match.
const quilgallery::GalleryPageRegistration turkish("ai-settings-tr", [] {
    return makeCardPage({.account = quilgallery::credits::busyAccountTurkish, .language = QuilLanguage::tr,
                         .state = [](QuilAIUnifiedSettingsUIState& s) { s.setShowOwnKeySection(true); },
                         .height = 1100});
});

} // namespace
