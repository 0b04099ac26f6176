/*
 * Tests for how the credit records and the gateway models reply are decoded from JSON with
 * nlohmann's get<T>, how they are written back, and how QuilCreditsError words its messages. A
 * body that breaks a rule makes get<T> throw QuilDecodingError. The profile derives some values:
 * the balance from available plus held, and credits from micros and the credit unit.
 * updatingBalance builds a new profile from dollars or credits. The error test changes the
 * process-wide language with QuilLanguage::setCurrent and sets English again at its end, because
 * later tests read English text.
 */
#include "QuilKit/Cloud/Credits/QuilCreditAccountProfile.hpp"
#include "QuilKit/Cloud/Credits/QuilCreditsError.hpp"
#include "QuilKit/Cloud/Credits/QuilDeviceSignInStart.hpp"
#include "QuilKit/Cloud/Credits/QuilGatewayAIModelsResponse.hpp"
#include "QuilKit/Cloud/Http/QuilDecodingError.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quilkit;
using nlohmann::json;

// An empty object must decode with every optional unset, every amount zero, a credit unit of 1000
// micros and the fixed portal address.
TEST(QuilCreditAccountProfile, DefaultsOfAnEmptyReply) {
    const auto profile = json::object().get<QuilCreditAccountProfile>();
    EXPECT_FALSE(profile.userId || profile.email || profile.name);
    EXPECT_EQ(profile.balanceMicros, 0);
    EXPECT_EQ(profile.heldMicros, 0);
    EXPECT_EQ(profile.availableMicros, 0);
    EXPECT_EQ(profile.creditUnitMicros, 1000);
    EXPECT_FALSE(profile.lowBalance);
    EXPECT_EQ(profile.portalUrl, "https://account.lumigrove.example");
    EXPECT_FALSE(profile.lowBalanceThresholdCredits || profile.appBudgets || profile.currentAppBudget ||
                 profile.budgetWarnings);
    // Nulls count as missing.
    EXPECT_EQ(json::parse(R"({"email":null,"credit_unit_micros":null})").get<QuilCreditAccountProfile>(), profile);
}

// With no balance in the body it is derived as available plus held: 2500000 + 500000 = 3000000.
// creditsAvailable divides by the unit (2500000 / 1000 = 2500), and availableUSD divides by a
// million (2.5).
TEST(QuilCreditAccountProfile, AmountsAndUnits) {
    auto profile = json::parse(R"({"available_micros":2500000,"held_micros":500000})").get<QuilCreditAccountProfile>();
    EXPECT_EQ(profile.balanceMicros, 3000000);
    EXPECT_DOUBLE_EQ(profile.creditsAvailable(), 2500);
    EXPECT_DOUBLE_EQ(profile.availableUSD(), 2.5);
    // Units of zero or below are stored as 1, so 700 micros read as 700 credits. A unit of 2 is
    // kept as it is, giving 350 credits.
    for (const auto& [unit, stored] : std::vector<std::pair<int, int>>{{0, 1}, {1, 1}, {-5, 1}, {2, 2}}) {
        profile = json{{"credit_unit_micros", unit}, {"available_micros", 700}}.get<QuilCreditAccountProfile>();
        EXPECT_EQ(profile.creditUnitMicros, stored) << unit;
        EXPECT_DOUBLE_EQ(profile.creditsAvailable(), 700.0 / stored);
    }
}

// Integer keys take integral doubles such as 2500000.0. They reject fractions, booleans, strings
// and anything past the int64 maximum, including 1e19.
TEST(QuilCreditAccountProfile, IntegersMustBeIntegralAndFit) {
    struct Case {
        const char* body;
        bool decodes;
    };
    // The int64 maximum decodes on its own. Adding a held amount of 1 to it would wrap the derived
    // balance, so that body must fail too.
    for (const Case& c : std::vector<Case>{
             {R"({"available_micros":2500000.0})", true},
             {R"({"available_micros":2.5})", false},
             {R"({"available_micros":true})", false},
             {R"({"available_micros":"5"})", false},
             {R"({"available_micros":9223372036854775807})", true},
             {R"({"available_micros":9223372036854775808})", false},
             {R"({"available_micros":1e19})", false},
             {R"({"available_micros":9223372036854775807,"held_micros":1})", false}, // the sum would wrap
             {R"({"email":5})", false},
             {R"({"low_balance":"yes"})", false},
             {R"({"app_budgets":[{"daily_limit_credits":5}]})", false}, // nested "app" missing
             {R"({"current_app_budget":{"app":"Quil","near_limit":1}})", false},
             {R"({"budget_warnings":[{"kind":"cap","severity":"info","message":"m"}]})", true},
         }) {
        SCOPED_TRACE(c.body);
        if (c.decodes) {
            EXPECT_NO_THROW(json::parse(c.body).get<QuilCreditAccountProfile>());
        } else {
            EXPECT_THROW(json::parse(c.body).get<QuilCreditAccountProfile>(), QuilDecodingError);
        }
    }
}

// Writing uses the same snake_case keys and leaves out unset optionals such as user_id. It writes
// the derived balance (5 + 0 held = 5) and fills defaults inside nested budgets. Reading the
// written JSON gives back an equal profile.
TEST(QuilCreditAccountProfile, WritesBackWithTheSameKeys) {
    const auto profile = json::parse(R"({"email":"a@b.co","available_micros":5,"app_budgets":[{"app":"Quil"}]})")
                             .get<QuilCreditAccountProfile>();
    const json written = profile;
    EXPECT_FALSE(written.contains("user_id"));
    EXPECT_EQ(written["balance_micros"], 5);
    EXPECT_EQ(written["app_budgets"][0]["spent_today_credits"], 0.0);
    EXPECT_EQ(written.get<QuilCreditAccountProfile>(), profile);
}

// With a zero daily limit, effectiveDailyRatio has no value until dailyRatio is set explicitly.
// With a limit of 200 and 150 spent it computes 150 / 200 = 0.75. The budget's id is its app name,
// and a null app fails to decode.
TEST(QuilAppBudgetStatus, EffectiveRatiosAndLimits) {
    auto budget = json::parse(R"({"app":"Quil","daily_limit_credits":0,"spent_today_credits":5})").get<QuilAppBudgetStatus>();
    EXPECT_FALSE(budget.effectiveDailyRatio());
    EXPECT_FALSE(budget.hasAnyLimit());
    budget.monthlyLimitCredits = 10;
    EXPECT_TRUE(budget.hasAnyLimit());
    budget.dailyRatio = 0.4;
    EXPECT_EQ(budget.effectiveDailyRatio(), 0.4);
    budget = json::parse(R"({"app":"Quil","daily_limit_credits":200,"spent_today_credits":150})").get<QuilAppBudgetStatus>();
    EXPECT_EQ(budget.effectiveDailyRatio(), 0.75);
    EXPECT_EQ(budget.id(), "Quil");
    EXPECT_THROW(json::parse(R"({"app":null})").get<QuilAppBudgetStatus>(), QuilDecodingError);
}

// The id joins kind, severity, the unset third field as an empty string, and the message with '|'.
// isCritical accepts "CRITICAL" in capitals but not " critical" with a leading space. Severity is
// a required key.
TEST(QuilBudgetWarning, IdAndCriticality) {
    const auto warning = json::parse(R"({"kind":"cap","severity":"CRITICAL","message":"Stop"})").get<QuilBudgetWarning>();
    EXPECT_EQ(warning.id(), "cap|CRITICAL||Stop");
    EXPECT_TRUE(warning.isCritical());
    EXPECT_FALSE((QuilBudgetWarning{"cap", " critical", std::nullopt, "m"}.isCritical()));
    EXPECT_THROW(json::parse(R"({"kind":"cap","message":"Stop"})").get<QuilBudgetWarning>(), QuilDecodingError);
}

// Each case checks several things. Dollars win over credits unless they are NaN or out of range.
// Negative amounts become zero, and the balance is recomputed as available plus held 10. Held
// micros and budgets are kept as they were.
TEST(QuilCreditAccountProfile, UpdatingBalance) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QuilCreditAccountProfile base;
    base.heldMicros = 10;
    base.availableMicros = 99;
    base.balanceMicros = 109;
    QuilAppBudgetStatus budget;
    budget.app = "Quil";
    base.appBudgets = std::vector<QuilAppBudgetStatus>{budget};
    struct Case {
        const char* label;
        std::optional<double> usd, credits, threshold;
        std::int64_t available;
        bool low;
    };
    // 0.0000025 USD is 2.5 micros and rounds half away from zero to 3. 1500 credits times the 1000
    // unit gives 1500000. Without a threshold, 1500 credits counts as low and 2500 does not. A
    // 1000-credit threshold makes 1500 not low.
    for (const Case& c : std::vector<Case>{
             {"dollars win, half away from zero", 0.0000025, 5.0, std::nullopt, 3, true},
             {"negative becomes zero", -3.0, std::nullopt, std::nullopt, 0, true},
             {"NaN dollars fall to credits", nan, 1500.0, std::nullopt, 1500000, true},
             {"threshold below", nan, 1500.0, 1000.0, 1500000, false},
             {"out of range dollars fall to credits", 1e300, 2500.0, std::nullopt, 2500000, false},
         }) {
        SCOPED_TRACE(c.label);
        QuilCreditAccountProfile profile = base;
        profile.lowBalanceThresholdCredits = c.threshold;
        const auto updated = profile.updatingBalance(c.usd, c.credits);
        EXPECT_EQ(updated.availableMicros, c.available);
        EXPECT_EQ(updated.balanceMicros, c.available + 10);
        EXPECT_EQ(updated.lowBalance, c.low);
        EXPECT_EQ(updated.heldMicros, 10);
        EXPECT_EQ(updated.appBudgets, base.appBudgets);
    }
    // When no input is usable, either because both are missing or because the dollars are NaN and
    // the credits infinite, the profile comes back unchanged.
    EXPECT_EQ(base.updatingBalance(std::nullopt, std::nullopt), base);
    EXPECT_EQ(base.updatingBalance(nan, INFINITY), base);
}

// Server and sign-in-failure texts are returned as given, without escaping or translation. Fixed
// cases such as signInCancelled are looked up in the current language each time description() is
// read, so one error object changes its text after setCurrent.
TEST(QuilCreditsError, Messages) {
    EXPECT_EQ(QuilCreditsError::makeServerError(0, "No HTTP response").description(), "HTTP 0: No HTTP response");
    EXPECT_EQ(QuilCreditsError::makeSignInFailed("<b>x</b>").description(), "<b>x</b>");
    EXPECT_EQ(QuilCreditsError(QuilCreditsError::notSignedIn).description(),
              "Connect your account.lumigrove.example account first to use Lumigrove Credits.");
    QuilLanguage::setCurrent(QuilLanguage::tr);
    const QuilCreditsError error(QuilCreditsError::signInCancelled);
    EXPECT_EQ(error.description(), "Hesap bağlantısı iptal edildi.");
    EXPECT_EQ(QuilCreditsError::makeServerError(0, "No HTTP response").description(), "HTTP 0: No HTTP response");
    QuilLanguage::setCurrent(QuilLanguage::en);
    EXPECT_EQ(error.description(), "Sign-in was cancelled.");
}

// Every key of a models provider is required: erasing hold_usd alone makes decoding throw. The
// reply also round-trips through json equal to itself. The device sign-in start body lists five
// keys but still fails, so those keys alone are not enough.
TEST(QuilGatewayAIModelsResponse, EveryKeyIsRequired) {
    const char* good = R"({"credit_unit_micros":1000,"aliases":["fast"],"providers":[
        {"id":"openai","name":"OpenAI","description":"d","status":"ok","price_multiplier":1.2,"hold_usd":0.05,"models":["m"]}]})";
    const auto reply = json::parse(good).get<QuilGatewayAIModelsResponse>();
    EXPECT_EQ(reply.providers.at(0).holdUSD, 0.05);
    EXPECT_EQ(json(reply).get<QuilGatewayAIModelsResponse>(), reply);
    auto missing = json::parse(good);
    missing["providers"][0].erase("hold_usd");
    EXPECT_THROW(missing.get<QuilGatewayAIModelsResponse>(), QuilDecodingError);
    EXPECT_THROW(json::parse(R"({"device_code":"d","user_code":"u","verification_uri":"v",
        "verification_uri_complete":"w","expires_in":600})").get<QuilDeviceSignInStart>(),
                 QuilDecodingError);
}
