/*
 * Tests the app budget summary block and the budget editor. The summary's static helpers, spendRow
 * and badge, are checked against tables of inputs. A built block is then checked through child
 * widgets found by object name. Editor tests sign in with stored caps, type into the fields, then
 * save or clear. They check the JSON bodies and deletion paths the fake gateway recorded, and what
 * the editor shows afterwards. Store results arrive only when the fixture pumps, so each test
 * waits on a uiState or store flag before its checks.
 */
#include "QuilKit/Design/QuilGlassButton.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/UI/Credits/QuilAppBudgetEditorBlock.hpp"
#include "QuilKit/UI/Credits/QuilAppBudgetSummaryBlock.hpp"
#include "QuilKit/UI/Credits/QuilBusyPrimaryButton.hpp"
#include "QuilKit/UI/Credits/QuilCompactProgressBar.hpp"
#include "QuilKit/UI/Credits/QuilDisclosureButton.hpp"
#include "QuilKit/UI/Credits/QuilRoundedPanel.hpp"

#include "Support/CreditsViewFixture.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace quilkit;
using Summary = QuilAppBudgetSummaryBlock;

namespace {

// Converts a design-token colour with quilColor, giving the QColor form that tints and strokes are
// compared in.
QColor token(const QuilColor& color) { return quilColor(color); }

std::vector<QLabel*> labelsNamed(QWidget& root, const char* name) {
    // Collects every descendant label with that object name; the tests then index the result by
    // position.
    const QList<QLabel*> found = root.findChildren<QLabel*>(QString::fromLatin1(name));
    return {found.begin(), found.end()};
}

} // namespace

// A missing, zero or negative limit means no cap: the text is the spent amount plus the no-cap
// phrase, and the tint is not checked. With a cap, the percent comes from ratio, not spent over
// limit, so 10 of 1,000 with ratio 0.01 shows 1%. A ratio of 12 shows 999%, -0.25 shows -25% and
// NaN shows 0%. The tint is success at 0.5, warning at 0.8 and 0.95, and danger from 1.0 up. The
// exceeded flag forces danger even at 1%.
TEST(QuilAppBudgetSummaryBlock, SpendRowsShowCapsPercentAndTint) {
    const QColor danger = token(QuilGlassTokens::danger());
    const QColor warning = token(QuilGlassTokens::warning());
    const QColor success = token(QuilGlassTokens::success());
    struct Case {
        double spent;
        std::optional<double> limit;
        std::optional<double> ratio;
        bool exceeded;
        QuilLanguage language;
        QString text;
        bool hasCap;
        QColor tint;
    };
    for (const Case& c : std::vector<Case>{
             {12.5, std::nullopt, std::nullopt, false, QuilLanguage::en, "12.5 cr · No cap", false, {}},
             {12.5, 0.0, 0.7, false, QuilLanguage::en, "12.5 cr · No cap", false, {}}, // a 0 cap is none
             {12.5, -5.0, 0.7, false, QuilLanguage::tr, "12,5 kr · Limitsiz", false, {}},
             {80, 100.0, 0.8, false, QuilLanguage::en, "80 / 100 cr (80%)", true, warning},
             {95, 100.0, 0.95, false, QuilLanguage::en, "95 / 100 cr (95%)", true, warning},
             {100, 100.0, 1.0, false, QuilLanguage::en, "100 / 100 cr (100%)", true, danger},
             {900, 1000.0, 0.5, false, QuilLanguage::en, "900 / 1,000 cr (50%)", true, success},
             {10, 1000.0, 0.01, true, QuilLanguage::en, "10 / 1,000 cr (1%)", true, danger},
             {1500, 1000.0, 1.5, false, QuilLanguage::tr, "1.500 / 1.000 kr (150%)", true, danger},
             {5, 10.0, 12.0, false, QuilLanguage::en, "5 / 10 cr (999%)", true, danger},
             {5, 10.0, -0.25, false, QuilLanguage::en, "5 / 10 cr (-25%)", true, success},
             {5, 10.0, std::numeric_limits<double>::quiet_NaN(), false, QuilLanguage::en, "5 / 10 cr (0%)", true, success},
         }) {
        SCOPED_TRACE(c.text.toStdString());
        const Summary::SpendRow row = Summary::spendRow(QStringLiteral("Today"), c.spent, c.limit, c.ratio, c.exceeded, c.language);
        EXPECT_EQ(row.valueText, c.text);
        EXPECT_EQ(row.hasCap, c.hasCap);
        if (c.hasCap) {
            EXPECT_EQ(row.tint, c.tint);
        }
    }
}

// Badge priority: exceeded gives cap reached over near limit, neither flag gives none, and no
// budget at all gives none.
TEST(QuilAppBudgetSummaryBlock, BadgesRowsAndWarnings) {
    QuilAppBudgetStatus budget;
    budget.app = "QuilConvert";
    budget.dailyLimitCredits = 0.0;
    budget.monthlyLimitCredits = 1000.0;
    budget.spentTodayCredits = 3;
    budget.spentMonthCredits = 1200;
    budget.dailyRatio = 0.9;
    budget.nearLimit = true;
    budget.exceeded = true;
    EXPECT_EQ(Summary::badge(budget), Summary::Badge::capReached);
    budget.exceeded = false;
    EXPECT_EQ(Summary::badge(budget), Summary::Badge::nearCap);
    budget.nearLimit = false;
    EXPECT_EQ(Summary::badge(budget), Summary::Badge::none);
    EXPECT_EQ(Summary::badge(std::nullopt), Summary::Badge::none);

    // Exceeded is set again so the built block shows the cap-reached badge.
    budget.exceeded = true;
    // An upper-case CRITICAL severity maps to the octagon symbol and a danger stroke, and info
    // maps to the triangle and a warning stroke. A message containing markup must stay plain text.
    const std::vector<QuilBudgetWarning> warnings{
        {.kind = "cap", .severity = "CRITICAL", .app = std::nullopt, .message = "<b>x</b>"},
        {.kind = "low", .severity = "info", .app = std::nullopt, .message = "Running low"}};
    Summary block("QuilConvert", budget, warnings, QuilLanguage::en);
    EXPECT_EQ(block.findChild<QLabel*>(QStringLiteral("summaryTitle"))->text(), QStringLiteral("QuilConvert Spending"));
    EXPECT_EQ(block.findChild<QLabel*>(QStringLiteral("badgeText"))->text(), QStringLiteral("Cap Reached"));
    const auto values = labelsNamed(block, "spendValue");
    ASSERT_EQ(values.size(), 2U);
    // The daily limit of 0 counts as no cap, so dailyRatio 0.9 draws no bar. Only the monthly row
    // has a bar: 1,200 of 1,000 is 120%, tinted danger.
    EXPECT_EQ(values[0]->text(), QStringLiteral("3 cr · No cap")); // a daily ratio alone draws no bar
    EXPECT_EQ(values[1]->text(), QStringLiteral("1,200 / 1,000 cr (120%)"));
    const auto bars = block.findChildren<QuilCompactProgressBar*>();
    ASSERT_EQ(bars.size(), 1);
    EXPECT_EQ(bars[0]->tint(), token(QuilGlassTokens::danger()));

    const auto rows = block.findChildren<QuilRoundedPanel*>(QStringLiteral("warningRow"));
    ASSERT_EQ(rows.size(), 2);
    const auto symbols = labelsNamed(block, "warningSymbol");
    EXPECT_EQ(symbols[0]->property("quilSymbol").toString(), QStringLiteral("exclamationmark.octagon.fill"));
    EXPECT_EQ(symbols[1]->property("quilSymbol").toString(), QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_EQ(rows[0]->stroke().rgb(), token(QuilGlassTokens::danger()).rgb());
    EXPECT_EQ(rows[1]->stroke().rgb(), token(QuilGlassTokens::warning()).rgb());
    const auto messages = labelsNamed(block, "warningMessage");
    EXPECT_EQ(messages[0]->text(), QStringLiteral("<b>x</b>"));
    EXPECT_EQ(messages[0]->textFormat(), Qt::PlainText);

    // setContent rebuilds in place. Without a budget it shows the no-budget line and drops the
    // badge and every warning row.
    block.setContent("QuilConvert", std::nullopt, {}, QuilLanguage::tr);
    EXPECT_EQ(block.findChild<QLabel*>(QStringLiteral("noBudget"))->text(),
              QStringLiteral("QuilConvert için henüz harcama limiti tanımlanmadı."));
    EXPECT_EQ(block.findChild<QLabel*>(QStringLiteral("badgeText")), nullptr);
    EXPECT_TRUE(block.findChildren<QuilRoundedPanel*>(QStringLiteral("warningRow")).isEmpty());
}

namespace {

struct BudgetEditor : quiltest::CreditsViewFixture {
    // Signed in with caps 50 and 1234.5 on the running application's budget.
    void signInWithCaps() {
        // Caps of 50 daily and 1234.5 monthly, with 10 and 20 spent.
        signIn(R"({"available_micros":5000000,"current_app_budget":{"app":"QuilConvert","daily_limit_credits":50,
                   "monthly_limit_credits":1234.5,"spent_today_credits":10,"spent_month_credits":20}})");
    }
    // Parses a request body the gateway recorded so fields can be compared as JSON values.
    static nlohmann::json body(const std::string& text) { return nlohmann::json::parse(text); }
};

// Replaces a field's text. selectAll makes the typed keys overwrite the content; empty text types
// nothing, so a Backspace removes the selection.
void type(QLineEdit* field, const QString& text) {
    field->selectAll();
    QTest::keyClicks(field, text);
    if (text.isEmpty()) {
        QTest::keyClick(field, Qt::Key_Backspace);
    }
}

} // namespace

// The editor starts collapsed. Opening fills the fields from the stored caps, with the monthly cap
// written to two decimals. Saving 0 and " 1 500,5 " sends null for daily and 1500.5 for monthly:
// spaces are dropped and the comma is read as the decimal point.
TEST_F(BudgetEditor, OpensWithTheStoredCapsAndSavesWhatWasTyped) {
    signInWithCaps();
    QuilAppBudgetEditorBlock editor(*store, QuilLanguage::en);
    EXPECT_FALSE(editor.panel()->isVisibleTo(&editor));
    EXPECT_EQ(editor.toggleButton()->trailingText(), QStringLiteral("Edit"));
    editor.toggleButton()->click();
    EXPECT_TRUE(editor.panel()->isVisibleTo(&editor));
    EXPECT_EQ(editor.toggleButton()->chevronSymbol(), QStringLiteral("chevron.down"));
    EXPECT_EQ(editor.toggleButton()->trailingText(), QStringLiteral("Hide"));
    EXPECT_EQ(editor.dailyField()->text(), QStringLiteral("50"));
    EXPECT_EQ(editor.monthlyField()->text(), QStringLiteral("1234.50"));
    EXPECT_EQ(editor.dailyField()->placeholderText(), QStringLiteral("Unlimited"));
    EXPECT_TRUE(editor.clearButton()->isVisibleTo(&editor));

    type(editor.dailyField(), QStringLiteral("0"));
    type(editor.monthlyField(), QStringLiteral(" 1 500,5 "));
    editor.saveButton()->click();
    // The store reports saving as soon as save is clicked, before any event runs.
    EXPECT_TRUE(store->isSavingBudget());
    // Only the view's queued update runs here; the store's result waits for pump().
    QCoreApplication::processEvents();
    // While saving, both buttons are disabled and save shows its busy state.
    EXPECT_FALSE(editor.saveButton()->isEnabled());
    EXPECT_FALSE(editor.clearButton()->isEnabled());
    EXPECT_TRUE(editor.saveButton()->isBusy());
    ASSERT_TRUE(pumpUntil([&] { return editor.uiState().savedNotice.has_value(); }));
    EXPECT_EQ(editor.messageLabel()->text(), QStringLiteral("App limits updated."));
    EXPECT_TRUE(editor.saveButton()->isEnabled());
    const auto bodies = gateway.budgetBodies();
    ASSERT_EQ(bodies.size(), 1U);
    EXPECT_TRUE(body(bodies[0])["daily_limit_credits"].is_null()); // 0 means no cap
    EXPECT_EQ(body(bodies[0])["monthly_limit_credits"], 1500.5);
    EXPECT_EQ(store->currentAppBudget()->monthlyLimitCredits, 1500.5);
    EXPECT_EQ(editor.monthlyField()->text(), QStringLiteral(" 1 500,5 ")); // a save leaves the fields alone

    // Both blank: both caps absent.
    type(editor.dailyField(), QString());
    type(editor.monthlyField(), QString());
    editor.saveButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return gateway.budgetBodies().size() == 2 && editor.uiState().savedNotice; }));
    EXPECT_TRUE(body(gateway.budgetBodies()[1])["daily_limit_credits"].is_null());
    EXPECT_TRUE(body(gateway.budgetBodies()[1])["monthly_limit_credits"].is_null());
}

TEST_F(BudgetEditor, InvalidInputSendsNothingAndClearsTheNotice) {
    signInWithCaps();
    QuilAppBudgetEditorBlock editor(*store, QuilLanguage::tr);
    // Opens the editor and saves the stored caps unchanged. That saved notice is the one request
    // sent, and every check below must leave the count at one.
    editor.toggle();
    editor.saveCaps();
    ASSERT_TRUE(pumpUntil([&] { return editor.uiState().savedNotice.has_value(); }));
    // Each invalid monthly value (text, a negative number or infinity) sends nothing, clears the
    // notice, shows the Turkish validation message and leaves the save label unchanged.
    for (const QString& bad : {QStringLiteral("abc"), QStringLiteral("-1"), QStringLiteral("inf")}) {
        type(editor.monthlyField(), bad);
        editor.saveButton()->click();
        pump();
        EXPECT_FALSE(editor.uiState().savedNotice);
        EXPECT_EQ(editor.messageLabel()->text(),
                  QStringLiteral("Geçerli, negatif olmayan sayılar girin (limitsiz için boş bırakın)."));
    }
    EXPECT_EQ(gateway.budgetBodies().size(), 1U);
    EXPECT_EQ(editor.saveButton()->text(), QStringLiteral("Limitleri Kaydet"));

    // Closing and reopening drops what was typed and reloads the stored caps.
    editor.toggle();
    editor.toggle();
    EXPECT_EQ(editor.monthlyField()->text(), QStringLiteral("1234.50"));
    EXPECT_FALSE(editor.uiState().validationError);
}

TEST_F(BudgetEditor, ClearRemovesBothCapsAndAFailedClearChangesNothing) {
    signInWithCaps();
    QuilAppBudgetEditorBlock editor(*store, QuilLanguage::en);
    editor.toggle();
    // With the gateway answering 500, the failed clear keeps the stored daily cap in the field and
    // shows no message.
    gateway.setBudgetStatus(500);
    editor.clearButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return !store->isSavingBudget() && store->lastError(); }));
    pump();
    EXPECT_EQ(editor.dailyField()->text(), QStringLiteral("50"));
    EXPECT_FALSE(editor.messageLabel()->isVisibleTo(&editor));

    gateway.setBudgetStatus(200);
    editor.clearButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return editor.uiState().savedNotice.has_value(); }));
    // A successful clear deletes the budget at a path built from the encoded current app name,
    // empties both fields and hides Clear since no caps remain.
    EXPECT_EQ(gateway.budgetDeletions().back(),
              "/v1/app-budgets/" + QuilCreditsAccountManager::encodedBudgetName(store->currentAppName()));
    EXPECT_EQ(editor.dailyField()->text(), QString());
    EXPECT_EQ(editor.monthlyField()->text(), QString());
    EXPECT_EQ(editor.messageLabel()->text(), QStringLiteral("Caps removed."));
    EXPECT_FALSE(editor.clearButton()->isVisibleTo(&editor)); // no caps left

    // Without a budget the editor opens empty and offers no Clear.
    editor.toggle();
    editor.toggle();
    EXPECT_EQ(editor.dailyField()->text(), QString());
    EXPECT_FALSE(editor.clearButton()->isVisibleTo(&editor));
}
