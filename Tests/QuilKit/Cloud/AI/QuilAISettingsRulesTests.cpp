/*
 * Tests the rules behind the AI settings screen: choosing a provider, saving or clearing an API
 * key, and the catalog summary line. The keyring is passed in as callbacks, so each test can
 * record the keys written, count clears, or force a failed write.
 */
#include "QuilKit/Cloud/AI/QuilAISettingsRules.hpp"
#include "QuilKit/Cloud/AI/QuilUnifiedModelRowItem.hpp"

#include <gtest/gtest.h>

using namespace quilkit;
using Category = QuilAIModelFilterCategory;

TEST(QuilAISettingsRules, SelectingAProviderResetsItsDefaultsAndTheFilter) {
    struct Case {
        QuilAIProvider provider;
        std::size_t discovered;
        Category category;
        std::string model;
    };
    // For ollamaLocal the filter opens on installed once discovery has found at least one model (1
    // here), and on local when it found none. openAI opens on cloud even with 2 discovered models.
    for (const Case& c : std::vector<Case>{
             {QuilAIProvider::lumigroveCredits, 0, Category::lumigrove, "lumigrove-auto"},
             {QuilAIProvider::openAI, 2, Category::cloud, "gpt-4o-mini"},
             {QuilAIProvider::ollamaLocal, 0, Category::local, "llama3.2"},
             {QuilAIProvider::ollamaLocal, 1, Category::installed, "llama3.2"},
         }) {
        SCOPED_TRACE(std::string(c.provider.rawValue()));
        // The resulting config always uses the provider's own default endpoint, whatever was
        // configured before.
        const auto choice = QuilAISettingsRules::selectProvider(c.provider, c.discovered);
        EXPECT_EQ(choice.category, c.category);
        EXPECT_EQ(choice.config.provider, c.provider);
        EXPECT_EQ(choice.config.endpointURL, c.provider.defaultEndpoint());
        EXPECT_EQ(choice.config.model, c.model);
    }
}

TEST(QuilAISettingsRules, SavingTrimsEmptiesAndReportsAFailedKeyring) {
    std::vector<std::string> saved;
    const auto accept = [&](const std::string& key) {
        saved.push_back(key);
        return true;
    };
    using Feedback = QuilAISettingsRules::KeyFeedback;
    // The key is trimmed before it is stored, so "  sk-abc \n" is saved as "sk-abc". The feedback
    // clears the field, shows a message and sets no error flag.
    EXPECT_EQ(QuilAISettingsRules::saveAPIKey("  sk-abc \n", accept, QuilLanguage::en),
              (Feedback{"", std::string("API key saved."), false}));
    EXPECT_EQ(saved, std::vector<std::string>{"sk-abc"});
    EXPECT_FALSE(QuilAISettingsRules::canSaveAPIKey("   "));
    // Blank input never reaches the callback: the typed text stays in the field and no message is
    // shown. The saved count stays at 1.
    EXPECT_EQ(QuilAISettingsRules::saveAPIKey("   ", accept, QuilLanguage::en), (Feedback{"   ", std::nullopt, false}));
    EXPECT_EQ(saved.size(), 1u);
    // When the callback returns false, the field is still cleared, the error flag is set, and a
    // localized failure message is shown.
    EXPECT_EQ(QuilAISettingsRules::saveAPIKey("sk", [](const std::string&) { return false; }, QuilLanguage::tr),
              (Feedback{"", std::string("API anahtarı anahtarlığa kaydedilemedi."), true}));
    int cleared = 0;
    // Clearing calls the callback exactly once and reports success.
    EXPECT_EQ(QuilAISettingsRules::clearAPIKey([&] { ++cleared; }, QuilLanguage::en),
              (Feedback{"", std::string("API key removed."), false}));
    EXPECT_EQ(cleared, 1);
}

TEST(QuilAISettingsRules, CatalogLineCountsEveryRow) {
    const auto rows = QuilUnifiedCatalogBuilder::buildRows(QuilAIModelCatalogDocument{}, {}, QuilLanguage::en, 16);
    // An empty catalog still builds the three managed rows, so the count reads 3.
    EXPECT_EQ(QuilAISettingsRules::catalogLine("fallback", rows.size(), 0, QuilLanguage::en),
              "fallback · 3 models · 0 local installed");
    EXPECT_EQ(QuilAISettingsRules::catalogLine("v2", 12, 4, QuilLanguage::tr), "v2 · 12 model · 4 yerel yüklü");
}
