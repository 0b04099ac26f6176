// The AI settings card's model list, open, on the shipped catalog with two local models: once
// unfiltered and once searched and filtered.

#include "QuilGalleryRegistry.hpp"

#include "QuilKit/Cloud/AI/QuilAIModelRegistry.hpp"
#include "QuilKit/Cloud/AI/QuilUnifiedModelRowItem.hpp"
#include "QuilKit/Design/QuilGroundBackground.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/UI/AI/QuilAIModelListSection.hpp"

#include <QVBoxLayout>

namespace {

using namespace quilkit;

// The UI state is parented to the ground, so it dies with the page; the section holds it by
// reference. If the bundled catalog lacks the qwen entry, an empty spec stands in.
quilgallery::GalleryShot makeModelListPage(const std::string& query, std::optional<QuilAIModelFilterCategory> category) {
    auto [ground, column] = quilgallery::groundColumn(QuilProductPalette::deepViolet, {24, 24, 24, 24});
    auto* state = new QuilAIUnifiedSettingsUIState(ground.get());
    auto* section = new QuilAIModelListSection(*state);
    const auto document = QuilAIModelRegistry::loadBundledFallback();
    QuilAIModelSpec qwen = document.model("ollama/qwen3:8b").value_or(QuilAIModelSpec{});
    // One local model carries its catalog spec and one carries none, so the list shows both a
    // matched and an unmatched local row.
    const std::vector<QuilAIDiscoveredLocalModel> local{
        {"ollama/qwen3:8b", "ollama", "qwen3:8b", qwen.displayName, 5'200'000'000, qwen},
        {"ollama/mistral:7b", "ollama", "mistral:7b", "mistral:7b (Ollama)", 4'100'000'000, std::nullopt},
    };
    section->setRows(QuilUnifiedCatalogBuilder::buildRows(document, local, QuilLanguage::en, 16),
                     QuilAIConfig(QuilAIProvider::lumigroveCredits), QuilLanguage::en,
                     quilColor(QuilGlassTokens::accentViolet()));
    // The filters are set on the state after the rows are in, and the list is opened by the
    // state's show-all flag.
    state->setShowAllModels(true);
    state->setSearchQuery(query);
    // Without a category, the state keeps whatever category it starts with.
    if (category) {
        state->setSelectedCategory(*category);
    }
    column->addWidget(section);
    column->addStretch();
    return {.widget = std::move(ground), .size = {620, 520}};
}

// Two pages: the full list with no query, and the list searched for "qwen" with the local chip
// chosen.
const quilgallery::GalleryPageRegistration all("ai-model-list", [] { return makeModelListPage("", std::nullopt); });
const quilgallery::GalleryPageRegistration searched("ai-model-list-search", [] {
    return makeModelListPage("qwen", QuilAIModelFilterCategory::local);
});

} // namespace
