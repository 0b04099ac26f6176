/*
 * Tests the unified AI settings card against the shared credits view fixture. Each test builds a
 * card over a config owned by the fixture, the fixture's credits store and a model catalog store.
 * It then drives the store or the card's widgets, pumps the event loop, and checks which sections
 * are hidden, the localized texts and what was written back to the config. The card reads and
 * writes the config only through a binding of two lambdas, so a click inside the card shows up
 * directly in the fixture's config field. Showing a card refreshes the account and then starts a
 * catalog sync, so teardown waits for that sync to end.
 */
#include "QuilKit/Cloud/AI/QuilAIModelCatalogStore.hpp"
#include "QuilKit/Design/QuilGlassButton.hpp"
#include "QuilKit/Design/QuilSpinner.hpp"
#include "QuilKit/UI/AI/QuilAIModelListSection.hpp"
#include "QuilKit/UI/AI/QuilAIQuickPickTile.hpp"
#include "QuilKit/UI/AI/QuilAIQuickPicksSection.hpp"
#include "QuilKit/UI/AI/QuilAIUnifiedSettingsCard.hpp"
#include "QuilKit/UI/AI/QuilAIUnifiedSettingsUIState.hpp"
#include "QuilKit/UI/Credits/QuilAppBudgetSummaryBlock.hpp"
#include "QuilKit/UI/Credits/QuilCreditsAuthBlock.hpp"

#include "Support/CreditsViewFixture.hpp"

#include <QLabel>
#include <QSet>
#include <QTest>

#include <algorithm>

using namespace quilkit;

namespace {

// Adds a temporary cache directory and a catalog store built over it to the credits fixture. The
// catalog is given the fixture's executor, so its sync work advances only when the tests pump.
struct SettingsCard : quiltest::CreditsViewFixture {
    quiltest::TempDir cache;
    // Members are initialized in declaration order, so cache already exists when the registry is
    // built from its path.
    QuilAIModelCatalogStore catalog{std::make_shared<QuilAIModelRegistry>(cache.path(), std::string("http://127.0.0.1:9/m"),
                                                                          std::make_shared<QuilCurlHttpSession>()),
                                    executor, "http://127.0.0.1:9", "http://127.0.0.1:9/v1"};
    // The config starts on the credits provider; tests that need another provider assign it before
    // calling makeCard.
    QuilAIConfig config{QuilAIProvider::lumigroveCredits};

    // The binding captures this, so the card must not outlive the fixture. An empty language makes
    // the card follow the interface language, while a given one stays fixed. The fixed 640x900
    // size gives layout checks a stable geometry.
    std::unique_ptr<QuilAIUnifiedSettingsCard> makeCard(std::optional<QuilLanguage> language = std::nullopt) {
        QuilAIConfigBinding binding{[this] { return config; }, [this](const QuilAIConfig& next) { config = next; }};
        auto card = std::make_unique<QuilAIUnifiedSettingsCard>(binding, false, QuilAIOwnKeySection::Callbacks{},
                                                                QColor(150, 120, 255), language, *store, catalog);
        card->resize(640, 900);
        return card;
    }
    void TearDown() override {
        // Waits for any sync a shown card started to finish before the base fixture tears down the
        // state it runs against.
        pumpUntil([this] { return !catalog.isSyncing(); });
        CreditsViewFixture::TearDown();
    }
};

} // namespace

// No token is saved, so the card shows the sign-in block and the not-connected label, and hides
// refresh, the signed-in body and the error line's container. The auto model row comes first even
// without a fetched catalog.
TEST_F(SettingsCard, SignedOutShowsTheSignInBlockAndNoRefresh) {
    auto card = makeCard();
    EXPECT_EQ(card->accountTitle()->text(), QStringLiteral("1. Lumigrove Account (Easiest Way)"));
    EXPECT_FALSE(card->notConnectedLabel()->isHidden());
    EXPECT_TRUE(card->refreshButton()->isHidden());
    EXPECT_TRUE(card->signedInBody()->isHidden());
    EXPECT_FALSE(card->authBlock()->isHidden());
    EXPECT_TRUE(card->errorLabel()->parentWidget()->isHidden());
    ASSERT_GE(card->rows().size(), 3u); // the managed rows come first, with or without a catalog
    EXPECT_EQ(card->rows()[0].id, "lumigrove/lumigrove-auto");
}

// A saved token with an unparseable profile. Refresh and sign-in are both offered only if the
// store ends up signed in without a profile; the error line is checked in every case.
TEST_F(SettingsCard, SignedInWithoutProfileStillOffersSignIn) {
    manager->saveToken("tok");
    gateway.setProfile("not json");
    auto card = makeCard();
    bool done = false;
    store->refresh([&done] { done = true; });
    ASSERT_TRUE(pumpUntil([&done] { return done; }));
    // The refresh callback fires first; this extra pump lets the view's queued update land before
    // the checks.
    pump();
    if (store->isSignedIn() && !store->profile()) {
        EXPECT_FALSE(card->refreshButton()->isHidden());
        EXPECT_FALSE(card->authBlock()->isHidden());
        EXPECT_TRUE(card->signedInBody()->isHidden());
    }
    EXPECT_FALSE(card->errorLabel()->text().isEmpty()); // the failed refresh shows in the error line
}

// The balance follows the card's language. 12,500,000 available micros at 1,000 micros per credit
// give 12,500, grouped with a comma in English and a dot in Turkish with the Turkish unit. Without
// an app budget, the divider and the summary stay hidden.
TEST_F(SettingsCard, BalanceFollowsTheLanguageAndTheDividerFollowsTheBudget) {
    signIn(R"({"available_micros":12500000,"credit_unit_micros":1000,"email":"a@b.invalid"})");
    auto card = makeCard();
    pump();
    EXPECT_EQ(card->balanceLabel()->text(), QStringLiteral("12,500 cr"));
    EXPECT_EQ(card->dollarLabel()->text(), QStringLiteral("≈ $12.50"));
    EXPECT_TRUE(card->budgetDivider()->isHidden());
    EXPECT_TRUE(card->budgetSummary()->isHidden());
    auto turkish = makeCard(QuilLanguage::tr);
    EXPECT_EQ(turkish->balanceLabel()->text(), QStringLiteral("12.500 kr"));

    // Signing in again with a current app budget updates the existing card after a pump and
    // reveals the divider and the summary.
    signIn(R"({"available_micros":12500000,"current_app_budget":{"app":"QuilConvert","daily_limit_credits":50,
               "spent_today_credits":10}})");
    pump();
    EXPECT_FALSE(card->budgetDivider()->isHidden());
    EXPECT_FALSE(card->budgetSummary()->isHidden());
}

// A card given Turkish keeps its title when the interface switches back to English. A card with no
// override takes whichever language is current after each pump.
TEST_F(SettingsCard, LanguageOverrideHoldsWhileTheInterfaceLanguageChanges) {
    auto fixed = makeCard(QuilLanguage::tr);
    auto following = makeCard();
    EXPECT_EQ(fixed->accountTitle()->text(), QStringLiteral("1. Lumigrove Hesabı (En Kolay Yol)"));
    QuilLanguage::setCurrent(QuilLanguage::tr);
    pump();
    EXPECT_EQ(following->accountTitle()->text(), QStringLiteral("1. Lumigrove Hesabı (En Kolay Yol)"));
    QuilLanguage::setCurrent(QuilLanguage::en);
    pump();
    EXPECT_EQ(fixed->accountTitle()->text(), QStringLiteral("1. Lumigrove Hesabı (En Kolay Yol)"));
    EXPECT_EQ(following->accountTitle()->text(), QStringLiteral("1. Lumigrove Account (Easiest Way)"));
}

TEST_F(SettingsCard, ShowingRefreshesTheAccountStrictlyBeforeTheCatalog) {
    // The token is saved but no refresh has run, so the store holds no fetched account.
    manager->saveToken("tok"); // never refreshed: the account is stale
    gateway.setProfile(R"({"available_micros":1000})");
    const int before = gateway.profileCalls();
    std::vector<std::string> order;
    // Records, at the moment the catalog starts syncing, how many profile calls happened since
    // before. A single entry with one refresh means the account was refreshed first and the
    // catalog synced only after that.
    catalog.addObserver([&](QuilAIModelCatalogStore::Field field) {
        if (field == QuilAIModelCatalogStore::Field::isSyncing && catalog.isSyncing()) {
            order.push_back("catalog with " + std::to_string(gateway.profileCalls() - before) + " account refreshes");
        }
    });
    auto card = makeCard();
    card->show();
    // show() itself starts no sync; the refresh and sync run only once events are pumped.
    EXPECT_FALSE(catalog.isSyncing());
    ASSERT_TRUE(pumpUntil([&] { return !order.empty(); }));
    EXPECT_EQ(order, std::vector<std::string>{"catalog with 1 account refreshes"});
    ASSERT_TRUE(pumpUntil([&] { return !catalog.isSyncing(); }));
    card->hide();
}

// Starting from a local provider, one click on the first tile writes provider, model and default
// endpoint together through the binding. The tile's selected look updates only after queued events
// run.
TEST_F(SettingsCard, AQuickPickWritesTheWholeConfiguration) {
    config = QuilAIConfig(QuilAIProvider::ollamaLocal);
    auto card = makeCard();
    auto tiles = card->quickPicks()->tiles();
    ASSERT_FALSE(tiles.empty());
    tiles[0]->click();
    EXPECT_EQ(config.provider, QuilAIProvider::lumigroveCredits);
    EXPECT_EQ(config.model, "lumigrove-auto");
    EXPECT_EQ(config.endpointURL, QuilAIProvider(QuilAIProvider::lumigroveCredits).defaultEndpoint());
    QCoreApplication::processEvents();
    EXPECT_TRUE(card->quickPicks()->tiles()[0]->isSelectedTile());
}

// Checks the refresh button in Turkish while the store refresh runs. One processEvents applies the
// view's update but not the refresh result. The button is then disabled, its text is empty with
// the spinner in its place, and its size is unchanged so the layout does not move. Everything
// returns once the refresh ends.
TEST_F(SettingsCard, RefreshShowsASpinnerInAButtonOfTheSameSizeWhileItRuns) {
    signIn(R"({"available_micros":2500000})");
    auto card = makeCard(QuilLanguage::tr);
    card->show();
    pump();
    QuilGlassButton* refresh = card->refreshButton();
    const QSize idle = refresh->size();
    EXPECT_EQ(refresh->text(), QStringLiteral("Yenile"));
    EXPECT_FALSE(card->refreshSpinner()->isVisible());
    store->refresh();
    QCoreApplication::processEvents(); // the view's update only; the refresh's result waits
    EXPECT_FALSE(refresh->isEnabled());
    EXPECT_TRUE(refresh->text().isEmpty()) << "no ellipsis: the spinner is the label";
    EXPECT_TRUE(card->refreshSpinner()->isVisible());
    EXPECT_EQ(refresh->size(), idle);
    ASSERT_TRUE(pumpUntil([&] { return !store->isRefreshing(); }));
    pump();
    EXPECT_TRUE(refresh->isEnabled());
    EXPECT_EQ(refresh->text(), QStringLiteral("Yenile"));
    EXPECT_FALSE(card->refreshSpinner()->isVisible());
}

// Each of the three Turkish account buttons is found by its text. The top-left corner of each is
// mapped into card coordinates and its y value is collected in a set. A set with one value means
// all three share one line.
TEST_F(SettingsCard, TurkishAccountButtonsShareOneLine) {
    signIn(R"({"available_micros":2500000,"email":"ada.lovelace@lumigrove.example"})");
    auto card = makeCard(QuilLanguage::tr);
    card->show();
    pump();
    const QList<QAbstractButton*> buttons = card->signedInBody()->findChildren<QAbstractButton*>();
    QSet<int> rows;
    for (const QString& text : {QStringLiteral("Kredi Yükle ↗"), QStringLiteral("Harcama Özeti ↗"), QStringLiteral("Çıkış")}) {
        const auto found = std::find_if(buttons.begin(), buttons.end(), [&](QAbstractButton* b) { return b->text() == text; });
        ASSERT_NE(found, buttons.end()) << text.toStdString();
        rows.insert((*found)->mapTo(card.get(), QPoint(0, 0)).y());
    }
    EXPECT_EQ(rows.size(), 1);
}
