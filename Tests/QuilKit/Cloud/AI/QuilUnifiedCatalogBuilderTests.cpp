/*
 * Tests QuilUnifiedCatalogBuilder::buildRows, which merges a catalog document and the discovered
 * local models into one sorted list of QuilUnifiedModelRowItem, and also tests the row filter used
 * by the picker. Every result begins with the same three managed rows, whatever catalog is passed
 * in. Catalog entries can refine those rows' figures but cannot move or duplicate them. Discovered
 * models, then catalog models, follow in numeric priority bands. Ties fall back to a
 * case-insensitive name order that keeps the input order among equal names.
 */
#include "QuilKit/Cloud/AI/QuilUnifiedModelRowItem.hpp"
#include "QuilKit/Cloud/AICatalogFixtures.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <limits>

using namespace quilkit;
using nlohmann::json;
using quiltest::catalogDocumentJSON;
using quiltest::catalogModelJSON;

namespace {

// Goes through JSON decoding so the builder receives a document exactly as the app would decode
// it.
QuilAIModelCatalogDocument documentWith(std::vector<json> models) {
    return catalogDocumentJSON(json(models)).get<QuilAIModelCatalogDocument>();
}

std::vector<std::string> ids(const std::vector<QuilUnifiedModelRowItem>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.id);
    return out;
}

// Throws std::out_of_range for an unknown id, so a missing row fails the test instead of yielding
// a dangling reference.
const QuilUnifiedModelRowItem& row(const std::vector<QuilUnifiedModelRowItem>& rows, const std::string& id) {
    for (const auto& r : rows) {
        if (r.id == id) return r;
    }
    throw std::out_of_range(id);
}

// The row id becomes "provider/name" and the display name gets " (found)" appended. Size and
// matched spec are optional.
QuilAIDiscoveredLocalModel discovered(const std::string& provider, const std::string& name,
                                      std::optional<std::int64_t> size = std::nullopt,
                                      std::optional<QuilAIModelSpec> match = std::nullopt) {
    return {provider + "/" + name, provider, name, name + " (found)", size, std::move(match)};
}

} // namespace

TEST(QuilUnifiedCatalogBuilder, EmptyCatalogGivesTheThreeManagedRows) {
    const auto rows = QuilUnifiedCatalogBuilder::buildRows(QuilAIModelCatalogDocument{}, {}, QuilLanguage::en, 16);
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"lumigrove/lumigrove-auto", "lumigrove/lumigrove-agent-pro",
                                                   "lumigrove/lumigrove-doc-fast"}));
    const auto& autoRow = rows[0];
    EXPECT_TRUE(autoRow.isManagedAutoRouter);
    // The auto router carries no pricing, even though it supports vision, reasoning and tools.
    EXPECT_FALSE(autoRow.pricing);
    EXPECT_EQ(autoRow.contextWindow, 200000);
    EXPECT_TRUE(autoRow.supportsVision && autoRow.supportsReasoning && autoRow.supportsTools);
    EXPECT_EQ(autoRow.ramFit, QuilAIRamFit::cloud);
    EXPECT_EQ(rows[2].contextWindow, 128000);
    EXPECT_TRUE(rows[2].supportsVision);
    EXPECT_FALSE(rows[2].supportsReasoning);
    // Managed display names are localized when the rows are built, not when they are displayed.
    EXPECT_EQ(QuilUnifiedCatalogBuilder::buildRows({}, {}, QuilLanguage::tr, 16)[0].displayName,
              "Lumigrove Auto (Akıllı Maliyet Yönlendirici)");
}

TEST(QuilUnifiedCatalogBuilder, ManagedRowsTakeCatalogFiguresAndHideCatalogDuplicates) {
    const json pricing = {{"currency", "USD"}, {"inputPer1M", 1.0}, {"outputPer1M", 2.0}, {"freeTierAvailable", false}};
    // A catalog entry for the auto router overrides its context window (64000) and tool support,
    // but pricing stays absent for that row only. The agent-pro row does take its price.
    json autoModel = catalogModelJSON("lumigrove-auto", "lumigrove");
    autoModel["pricing"] = pricing;
    autoModel["contextWindow"] = 64000;
    autoModel["capabilities"]["toolCalling"] = false;
    json agent = catalogModelJSON("lumigrove-agent-pro", "lumigrove");
    agent["pricing"] = pricing;
    // The provider is upper case and the API id differs from a managed row's only in case. The
    // entry is still recognised as that managed row and is hidden.
    json shadow = catalogModelJSON("maker/agent", "LUMIGROVE");
    shadow["apiModelId"] = "Lumigrove-Agent-PRO";
    // A managed-provider entry whose API id matches no managed row is kept and marked
    // isLumigroveManaged.
    json ownModel = catalogModelJSON("maker/other", "LUMIGROVE");
    // The twins share an API id that differs only in case, under "openai" and "OpenAI". Only the
    // first is kept, together with its display name.
    json twinA = catalogModelJSON("openai/a", "openai");
    twinA["apiModelId"] = "Same";
    twinA["displayName"] = "first twin";
    json twinB = catalogModelJSON("openai/b", "OpenAI");
    twinB["apiModelId"] = "same";
    const auto rows = QuilUnifiedCatalogBuilder::buildRows(documentWith({autoModel, agent, shadow, ownModel, twinA, twinB}),
                                                           {}, QuilLanguage::en, 16);
    const auto& autoRow = row(rows, "lumigrove/lumigrove-auto");
    EXPECT_EQ(autoRow.contextWindow, 64000);
    EXPECT_FALSE(autoRow.supportsTools);
    EXPECT_FALSE(autoRow.pricing);
    EXPECT_EQ(row(rows, "lumigrove/lumigrove-agent-pro").pricing->inputPer1M, 1.0);
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"lumigrove/lumigrove-auto", "lumigrove/lumigrove-agent-pro",
                                                   "lumigrove/lumigrove-doc-fast", "openai/a", "maker/other"}));
    EXPECT_TRUE(row(rows, "maker/other").isLumigroveManaged);
    EXPECT_EQ(row(rows, "openai/a").displayName, "first twin");
}

TEST(QuilUnifiedCatalogBuilder, DiscoveredAndInstalledRowsGetTheirBands) {
    json tagged = catalogModelJSON("ollama/qwen", "ollama");
    tagged["deployment"] = "local";
    tagged["sortOrder"] = 5;
    tagged["family"] = "qwen3";
    tagged["tags"] = {"small"};
    tagged["localSpecs"] = {{"ollamaTag", "Qwen3:8B"}, {"minRamGb", 8}};
    json localMissing = catalogModelJSON("ollama/absent", "ollama");
    localMissing["deployment"] = "local";
    localMissing["sortOrder"] = 3;
    json cloud = catalogModelJSON("openai/gpt", "openai");
    cloud["sortOrder"] = 7;
    // "qwen3:8b" matches the catalog tag "Qwen3:8B" when case is ignored. "MYSTERY" repeats
    // "mystery" and yields no second row.
    const std::vector<QuilAIDiscoveredLocalModel> found{
        discovered("ollama", "mystery", 42),
        discovered("ollama", "qwen3:8b", 5000),
        discovered("lmstudio", "phi"),
        discovered("ollama", "MYSTERY"), // the same model again under another spelling
    };
    const auto rows = QuilUnifiedCatalogBuilder::buildRows(documentWith({tagged, localMissing, cloud}), found,
                                                           QuilLanguage::en, 16);
    // Discovered rows come straight after the managed rows. The catalog rows follow in bands:
    // installed local sortOrder 5 becomes 25, cloud sortOrder 7 becomes 107, and uninstalled local
    // sortOrder 3 becomes 203. A discovered match keeps its own row and also marks the catalog row
    // as installed.
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"lumigrove/lumigrove-auto", "lumigrove/lumigrove-agent-pro",
                                                   "lumigrove/lumigrove-doc-fast", "ollama/mystery", "ollama/qwen3:8b",
                                                   "lmstudio/phi", "ollama/qwen", "openai/gpt", "ollama/absent"}));
    const auto& mystery = row(rows, "ollama/mystery");
    EXPECT_EQ(mystery.vendor, "Ollama");
    EXPECT_EQ(mystery.summaryText, "Installed locally on this computer (ollama). 100% offline.");
    // Discovered rows get the tags local, installed and then the provider. The tag is the
    // discovered name, but only for the ollama provider.
    EXPECT_EQ(mystery.tags, (std::vector<std::string>{"local", "installed", "ollama"}));
    EXPECT_EQ(mystery.ollamaTag, "mystery");
    // Discovered priorities start at 10 and follow discovery order: mystery, which was found
    // first, gets 10, and phi, found third, gets 12.
    EXPECT_EQ(mystery.sortPriority, 10);
    EXPECT_EQ(mystery.localSizeBytes, 42);
    const auto& phi = row(rows, "lmstudio/phi");
    EXPECT_EQ(phi.vendor, "LM Studio");
    EXPECT_FALSE(phi.ollamaTag);
    EXPECT_EQ(phi.sortPriority, 12);
    const auto& qwen = row(rows, "ollama/qwen");
    EXPECT_TRUE(qwen.isInstalledLocally);
    EXPECT_EQ(qwen.localSizeBytes, 5000);
    EXPECT_EQ(qwen.sortPriority, 25);
    // The catalog's own tags come first, and the family name is appended after them.
    EXPECT_EQ(qwen.tags, (std::vector<std::string>{"small", "qwen3"}));
    EXPECT_EQ(qwen.ramFit, QuilAIRamFit::comfortable);
    EXPECT_EQ(row(rows, "ollama/absent").sortPriority, 203);
    EXPECT_EQ(row(rows, "openai/gpt").sortPriority, 107);
    // Index 3 is the first row after the three managed ones, here the single discovered model.
    EXPECT_EQ(QuilUnifiedCatalogBuilder::buildRows({}, {discovered("ollama", "x")}, QuilLanguage::tr, 16)[3].summaryText,
              "Bu bilgisayarda yerel olarak kurulu (ollama). %100 çevrimdışı.");
}

TEST(QuilUnifiedCatalogBuilder, EqualPrioritiesSortByNameIgnoringCaseThenStay) {
    std::vector<json> models;
    for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{
             {"m1", "beta"}, {"m2", "Alpha"}, {"m3", "alpha"}, {"m4", "Beta"}}) {
        json m = catalogModelJSON(id);
        m["displayName"] = name;
        models.push_back(m);
    }
    json extreme = catalogModelJSON("late");
    // Adding the band offset to the largest int64 would overflow. The expected priority is capped
    // at that maximum, so the row sorts last.
    extreme["sortOrder"] = std::numeric_limits<std::int64_t>::max();
    models.push_back(extreme);
    const auto rows = QuilUnifiedCatalogBuilder::buildRows(documentWith(models), {}, QuilLanguage::en, 16);
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"lumigrove/lumigrove-auto", "lumigrove/lumigrove-agent-pro",
                                                   "lumigrove/lumigrove-doc-fast", "m2", "m3", "m1", "m4", "late"}));
    EXPECT_EQ(rows.back().sortPriority, std::numeric_limits<std::int64_t>::max()); // saturated, not wrapped
}

TEST(QuilUnifiedModelRowItem, MatchesCategoryThenQuery) {
    QuilUnifiedModelRowItem local;
    local.displayName = "My GPT Local";
    local.isLocal = true;
    local.tags = {"secretword"};
    QuilUnifiedModelRowItem cloud;
    cloud.displayName = "Cloud Thing";
    cloud.vendor = "Vendor";
    cloud.supportsVision = true;
    struct Case {
        const QuilUnifiedModelRowItem* row;
        QuilAIModelFilterCategory category;
        std::string query;
        bool expected;
    };
    for (const Case& c : std::vector<Case>{
             {&local, QuilAIModelFilterCategory::all, "  gpt \n", true},
             {&local, QuilAIModelFilterCategory::all, "SECRET", true},
             {&local, QuilAIModelFilterCategory::cloud, "", false},
             {&local, QuilAIModelFilterCategory::cloud, "gpt", false},
             {&local, QuilAIModelFilterCategory::local, "   ", true},
             {&cloud, QuilAIModelFilterCategory::vision, "vendor", true},
             {&cloud, QuilAIModelFilterCategory::installed, "", false},
             {&cloud, QuilAIModelFilterCategory::all, "nothing", false},
         }) {
        SCOPED_TRACE(std::string(c.category.rawValue()) + " '" + c.query + "'");
        EXPECT_EQ(c.row->matches(c.category, c.query), c.expected);
    }
    EXPECT_EQ(QuilAIModelFilterCategory(QuilAIModelFilterCategory::reasoning).title(QuilLanguage::tr), "Akıl Yürütme");
    EXPECT_EQ(QuilAIModelFilterCategory(QuilAIModelFilterCategory::lumigrove).title(QuilLanguage::tr), "Lumigrove");
    // Category raw values are case-sensitive like provider ones. There are seven categories.
    EXPECT_FALSE(QuilAIModelFilterCategory::fromRawValue("All"));
    EXPECT_EQ(QuilAIModelFilterCategory::allCases().size(), 7u);
}
