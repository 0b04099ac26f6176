/*
 * Widget tests for the quick-picks section. Rows made by small helpers are passed in with various
 * configs and languages. The test checks which tiles appear and in what order, their badges, which
 * tile is selected, the active-model line and the rowChosen signal.
 */
#include "QuilKit/UI/AI/QuilAIQuickPickTile.hpp"
#include "QuilKit/UI/AI/QuilAIQuickPicksSection.hpp"

#include <QTest>
#include <gtest/gtest.h>

using namespace quilkit;

namespace {

// Builds a minimal row; the local and installed flags decide the badges checked below.
QuilUnifiedModelRowItem row(std::string id, std::string api, bool local = false, bool installed = false) {
    QuilUnifiedModelRowItem r;
    r.id = std::move(id);
    r.apiModelId = std::move(api);
    r.displayName = r.apiModelId + " name";
    r.isLocal = local;
    r.isInstalledLocally = installed;
    return r;
}

std::vector<std::string> tileIds(const QuilAIQuickPicksSection& section) {
    std::vector<std::string> ids;
    for (auto* tile : section.tiles()) ids.push_back(tile->row().id);
    return ids;
}

} // namespace

TEST(QuilAIQuickPicksSection, OffersOnlyTheTilesTheRowsHold) {
    QuilAIQuickPicksSection section;
    const auto managed = QuilUnifiedCatalogBuilder::buildRows(QuilAIModelCatalogDocument{}, {}, QuilLanguage::en, 16);
    section.setRows(managed, QuilAIConfig(QuilAIProvider::openAI, std::nullopt, std::string()), QuilLanguage::tr,
                    QColor(Qt::magenta));
    // From the managed rows alone, only the Lumigrove Auto tile is offered, and the Turkish active
    // line names it.
    EXPECT_EQ(tileIds(section), std::vector<std::string>{"lumigrove/lumigrove-auto"});
    EXPECT_EQ(section.activeText(), QStringLiteral("Aktif: Lumigrove Auto"));

    auto rows = managed;
    rows.push_back(row("openai/gpt-5-mini", "gpt-5-mini"));
    rows.push_back(row("ollama/qwen3:8b", "qwen3:8b", true));
    // The model id in the config is padded and upper-cased, yet it still selects the
    // lumigrove-auto tile.
    section.setRows(rows, QuilAIConfig(QuilAIProvider::lumigroveCredits, std::nullopt, std::string(" LUMIGROVE-AUTO ")),
                    QuilLanguage::en, QColor(Qt::magenta));
    QCoreApplication::processEvents();
    EXPECT_EQ(tileIds(section), (std::vector<std::string>{"lumigrove/lumigrove-auto", "openai/gpt-5-mini", "ollama/qwen3:8b"}));
    const auto tiles = section.tiles();
    EXPECT_TRUE(tiles[0]->isSelectedTile());
    EXPECT_EQ(tiles[0]->badgeText(), QStringLiteral("✓ Selected"));
    // A cloud row reads "Everyday"; a local row not yet installed reads "Offline".
    EXPECT_EQ(tiles[1]->badgeText(), QStringLiteral("Everyday"));
    EXPECT_EQ(tiles[2]->badgeText(), QStringLiteral("Offline"));
    EXPECT_EQ(section.activeText(), QStringLiteral("Active: Lumigrove Auto (Smart Cost Router)"));

    rows.push_back(row("lmstudio/phi", "phi", true, true));
    section.setRows(rows, QuilAIConfig(QuilAIProvider::openAI, std::nullopt, std::string("typed-model")), QuilLanguage::en,
                    QColor(Qt::magenta));
    QCoreApplication::processEvents();
    EXPECT_EQ(section.tiles().back()->row().id, "lmstudio/phi");
    // An installed local row reads "Ready on this computer" instead. A typed model that matches no
    // row is shown verbatim in the active line.
    EXPECT_EQ(section.tiles().back()->badgeText(), QStringLiteral("Ready on this computer"));
    EXPECT_EQ(section.activeText(), QStringLiteral("Active: typed-model"));

    std::vector<std::string> chosen;
    QObject::connect(&section, &QuilAIQuickPicksSection::rowChosen,
                     [&](const QuilUnifiedModelRowItem& r) { chosen.push_back(r.id); });
    // Tile 1 is the OpenAI row, so the signal carries its id.
    section.tiles()[1]->click();
    EXPECT_EQ(chosen, std::vector<std::string>{"openai/gpt-5-mini"});
}
