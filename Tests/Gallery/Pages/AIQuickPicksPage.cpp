// The AI settings card's quick picks on the shipped catalog with one installed local model, the
// Auto pick in use.

#include "QuilGalleryRegistry.hpp"

#include "QuilKit/Cloud/AI/QuilAIModelRegistry.hpp"
#include "QuilKit/Cloud/AI/QuilUnifiedModelRowItem.hpp"
#include "QuilKit/Design/QuilGroundBackground.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/UI/AI/QuilAIQuickPicksSection.hpp"

#include <QVBoxLayout>

namespace {

using namespace quilkit;

// If the bundled catalog lacks the llama entry, an empty spec stands in. The local model carries
// that same spec, so its row can match the catalog.
quilgallery::GalleryShot makeQuickPicksPage(QuilLanguage language) {
    auto [ground, column] = quilgallery::groundColumn(QuilProductPalette::deepViolet, {24, 24, 24, 24});
    auto* section = new QuilAIQuickPicksSection;
    const auto document = QuilAIModelRegistry::loadBundledFallback();
    QuilAIModelSpec llama = document.model("ollama/llama3.2").value_or(QuilAIModelSpec{});
    const std::vector<QuilAIDiscoveredLocalModel> local{
        {"ollama/llama3.2", "ollama", "llama3.2", llama.displayName, 2'000'000'000, llama}};
    // The config names the credits provider, and the section marks its pick from it.
    section->setRows(QuilUnifiedCatalogBuilder::buildRows(document, local, language, 16),
                     QuilAIConfig(QuilAIProvider::lumigroveCredits), language, quilColor(QuilGlassTokens::accentViolet()));
    column->addWidget(section);
    column->addStretch();
    return {.widget = std::move(ground), .size = {620, 360}};
}

// One page per language, built the same way.
const quilgallery::GalleryPageRegistration english("ai-quick-picks", [] { return makeQuickPicksPage(QuilLanguage::en); });
const quilgallery::GalleryPageRegistration turkish("ai-quick-picks-tr", [] { return makeQuickPicksPage(QuilLanguage::tr); });

} // namespace
