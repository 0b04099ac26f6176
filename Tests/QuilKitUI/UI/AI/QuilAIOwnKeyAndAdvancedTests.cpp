/*
 * Widget tests for the own-key and advanced sections of the AI settings. A Host stands in for the
 * settings owner: it holds the config behind a binding and records each write, saved key and
 * clear. Each test clicks tiles, types keys or edits overrides, then checks both the host's record
 * and the labels and shared UI state the sections show.
 */
#include "QuilKit/Design/QuilGlassButton.hpp"
#include "QuilKit/Design/QuilPrimaryButton.hpp"
#include "QuilKit/UI/AI/QuilAIAdvancedSection.hpp"
#include "QuilKit/UI/AI/QuilAIOwnKeySection.hpp"
#include "QuilKit/UI/AI/QuilAIProviderTile.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

using namespace quilkit;

namespace {

// Starts from an OpenAI config with a custom endpoint and model, so a write that rebuilds the
// config can be told apart from one that keeps those overrides.
struct Host {
    QuilAIConfig config{QuilAIProvider::openAI, std::string("https://custom.invalid/v1/chat"), std::string("custom")};
    int writes = 0;
    std::vector<std::string> savedKeys;
    // Value the save callback returns; false plays a keyring that refuses the key.
    bool keyringWorks = true;
    int clears = 0;
    QuilAIConfigBinding binding() {
        return {[this] { return config; }, [this](const QuilAIConfig& next) {
                    config = next;
                    ++writes;
                }};
    }
    QuilAIOwnKeySection::Callbacks callbacks(bool withClear = true) {
        QuilAIOwnKeySection::Callbacks c;
        c.onSaveAPIKey = [this](const std::string& key) {
            savedKeys.push_back(key);
            return keyringWorks;
        };
        // Without a clear callback, the section is expected to hide its clear button, which the
        // last check of the saving test relies on.
        if (withClear) {
            c.onClearAPIKey = [this] { ++clears; };
        }
        return c;
    }
};

} // namespace

TEST(QuilAIOwnKeySection, ProviderTilesResetTheConfigurationFeedbackAndFilter) {
    Host host;
    QuilAIUnifiedSettingsUIState state;
    QuilAIOwnKeySection section(state, host.binding(), host.callbacks());
    section.setContext({.hasSavedAPIKey = false, .isSignedIn = false, .discoveredLocalModelCount = 0,
                        .language = QuilLanguage::en, .accent = QColor(Qt::magenta)});
    state.setApiKeyFeedback(std::string("API key saved."));
    // Clicking the tile of the provider already chosen still writes once. It replaces the custom
    // endpoint and model with the provider's plain config, clears the feedback and picks the cloud
    // filter.
    qobject_cast<QAbstractButton*>(section.providerTile(QuilAIProvider::openAI))->click(); // already selected
    EXPECT_EQ(host.config, QuilAIConfig(QuilAIProvider::openAI));
    EXPECT_EQ(host.writes, 1);
    EXPECT_FALSE(state.apiKeyFeedback());
    EXPECT_EQ(state.selectedCategory(), QuilAIModelFilterCategory::cloud);

    qobject_cast<QAbstractButton*>(section.providerTile(QuilAIProvider::ollamaLocal))->click();
    EXPECT_EQ(state.selectedCategory(), QuilAIModelFilterCategory::local);
    EXPECT_TRUE(section.keyBlock()->isHidden());
    // With local models discovered, the same Ollama tile picks the installed filter instead of
    // local.
    section.setContext({.discoveredLocalModelCount = 2, .accent = QColor(Qt::magenta)});
    qobject_cast<QAbstractButton*>(section.providerTile(QuilAIProvider::ollamaLocal))->click();
    EXPECT_EQ(state.selectedCategory(), QuilAIModelFilterCategory::installed);
    qobject_cast<QAbstractButton*>(section.providerTile(QuilAIProvider::lumigroveCredits))->click();
    EXPECT_EQ(state.selectedCategory(), QuilAIModelFilterCategory::lumigrove);
    EXPECT_EQ(section.creditsNote()->text(), QStringLiteral("Sign in to Lumigrove above — no separate API key needed."));
}

TEST(QuilAIOwnKeySection, SavingTrimsEmptiesAndShowsAFailedKeyring) {
    Host host;
    QuilAIUnifiedSettingsUIState state;
    state.setShowOwnKeySection(true);
    QuilAIOwnKeySection section(state, host.binding(), host.callbacks());
    section.setContext({.hasSavedAPIKey = false, .accent = QColor(Qt::magenta)});
    EXPECT_EQ(section.keyField()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(section.clearButton()->isHidden()); // nothing saved yet
    // Whitespace alone does not count as a key, so save stays disabled.
    QTest::keyClicks(section.keyField(), QStringLiteral("   "));
    EXPECT_FALSE(section.saveButton()->isEnabled());
    section.keyField()->clear();
    QTest::keyClicks(section.keyField(), QStringLiteral("  sk-123  "));
    EXPECT_TRUE(section.saveButton()->isEnabled());
    // The key is saved trimmed, and the field is emptied afterwards.
    section.saveButton()->click();
    EXPECT_EQ(host.savedKeys, std::vector<std::string>{"sk-123"});
    EXPECT_EQ(section.keyField()->text(), QString());
    EXPECT_EQ(section.feedbackLabel()->text(), QStringLiteral("API key saved."));

    // A refused save reports an error, but the field is still emptied.
    host.keyringWorks = false;
    QTest::keyClicks(section.keyField(), QStringLiteral("sk-456"));
    section.saveButton()->click();
    EXPECT_EQ(section.feedbackLabel()->text(), QStringLiteral("The API key could not be saved to the keyring."));
    EXPECT_TRUE(state.apiKeyFeedbackIsError());
    EXPECT_EQ(section.keyField()->text(), QString());

    section.setContext({.hasSavedAPIKey = true, .accent = QColor(Qt::magenta)});
    EXPECT_FALSE(section.clearButton()->isHidden());
    section.clearButton()->click();
    EXPECT_EQ(host.clears, 1);
    EXPECT_EQ(section.feedbackLabel()->text(), QStringLiteral("API key removed."));
    EXPECT_FALSE(state.apiKeyFeedbackIsError());

    // Shares the state and host with the first section; lacking a clear callback, it hides the
    // clear button even though a key is saved.
    QuilAIOwnKeySection withoutClear(state, host.binding(), host.callbacks(false));
    withoutClear.setContext({.hasSavedAPIKey = true, .accent = QColor(Qt::magenta)});
    EXPECT_TRUE(withoutClear.clearButton()->isHidden());
}

TEST(QuilAIAdvancedSection, ShowsTheCatalogLineAndWritesOverridesAsTyped) {
    Host host;
    QuilAIUnifiedSettingsUIState state;
    state.setShowAdvancedSettings(true);
    int updates = 0;
    QuilAIAdvancedSection section(state, host.binding(), [&] { ++updates; });
    // The catalog line joins the version, the row count and the installed local count.
    section.setContext({.catalogVersion = "fallback", .rowCount = 3, .localCount = 0, .isSyncing = false,
                        .language = QuilLanguage::en});
    EXPECT_EQ(section.catalogLabel()->text(), QStringLiteral("fallback · 3 models · 0 local installed"));
    section.updateButton()->click();
    EXPECT_EQ(updates, 1);
    // While a sync runs, the update button is disabled.
    section.setContext({.catalogVersion = "v", .isSyncing = true});
    EXPECT_FALSE(section.updateButton()->isEnabled());

    section.endpointField()->clear();
    // Each edit writes the config. The endpoint is stored exactly as typed, surrounding spaces
    // included, and the model is left alone.
    QTest::keyClicks(section.endpointField(), QStringLiteral(" http://x "));
    EXPECT_EQ(host.config.endpointURL, " http://x ");
    EXPECT_EQ(host.config.model, "custom");
    section.modelField()->selectAll();
    // Emptying the model field stores an empty model; the field then shows "gpt-4o-mini" as its
    // placeholder.
    QTest::keyClick(section.modelField(), Qt::Key_Backspace);
    EXPECT_EQ(host.config.model, "");
    EXPECT_EQ(section.modelField()->placeholderText(), QStringLiteral("gpt-4o-mini"));
}
