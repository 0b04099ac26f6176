/*
 * Converts the wallet's integer micro amounts into credits and dollars, builds an updated copy
 * when a new available balance arrives, and reads and writes the profile JSON. Credits are micros
 * divided by creditUnitMicros, which unitOf raises to at least 1. Balances stay integral micros,
 * and double inputs pass through `micros`, so only finite values inside int64 are stored.
 */
#include "QuilKit/Cloud/Credits/QuilCreditAccountProfile.hpp"

#include "QuilKit/Cloud/Credits/QuilCreditsAccountManager.hpp"
#include "QuilKit/Cloud/Http/detail/QuilJSONFields.hpp"

#include <algorithm>
#include <cmath>

namespace quilkit {
namespace {

// A unit of 1, 0 or a negative number becomes 1, so no division uses zero; e.g. 1000 stays 1000.
std::int64_t unitOf(std::int64_t creditUnitMicros) { return creditUnitMicros >= 2 ? creditUnitMicros : 1; }

// `value` × `scale` rounded half away from zero, when it is a finite number inside int64.
std::optional<std::int64_t> micros(std::optional<double> value, double scale) {
    if (!value || !std::isfinite(*value)) {
        return std::nullopt;
    }
    // E.g. 2.5 credits at a 1000-micro unit give 2500; -0.5 at a unit of 1 rounds to -1.
    const double m = std::round(*value * scale);
    // The bounds are -2^63 (inclusive) and 2^63 (exclusive), because 2^63 itself does not fit
    // int64. This keeps the cast below defined.
    if (!std::isfinite(m) || m < -9223372036854775808.0 || m >= 9223372036854775808.0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(m);
}

} // namespace

double QuilCreditAccountProfile::creditsAvailable() const {
    // E.g. 2,500,000 available micros at the default unit of 1000 read as 2500 credits.
    return static_cast<double>(availableMicros) / static_cast<double>(unitOf(creditUnitMicros));
}

double QuilCreditAccountProfile::creditsHeld() const {
    return static_cast<double>(heldMicros) / static_cast<double>(unitOf(creditUnitMicros));
}

// Dollars ignore the credit unit: 1,000,000 micros is one dollar.
double QuilCreditAccountProfile::availableUSD() const { return static_cast<double>(availableMicros) / 1'000'000.0; }

QuilCreditAccountProfile QuilCreditAccountProfile::updatingBalance(std::optional<double> usd,
                                                                   std::optional<double> credits) const {
    const std::int64_t unit = unitOf(creditUnitMicros);
    // Dollars are tried first. Credits are used only when the dollar value is absent or unusable.
    std::optional<std::int64_t> m = micros(usd, 1'000'000.0);
    if (!m) {
        m = micros(credits, static_cast<double>(unit));
    }
    if (!m) {
        return *this;
    }
    // A negative amount is stored as 0. Held micros are added back to form the balance.
    const std::int64_t available = std::max<std::int64_t>(*m, 0);
    std::int64_t balance = 0;
    if (__builtin_add_overflow(available, heldMicros, &balance)) {
        return *this; // no balance is better than a wrapped one
    }
    QuilCreditAccountProfile copy = *this;
    copy.availableMicros = available;
    copy.balanceMicros = balance;
    // The clamped unit is stored, so a profile holding a unit below 2 comes back with 1.
    copy.creditUnitMicros = unit;
    const double creditsLeft = static_cast<double>(available) / static_cast<double>(unit);
    // The flag is recomputed here instead of kept: the balance is low when nothing is left or when
    // the credits fall below the threshold, which is 2000 when none is set. E.g. 1500 credits left
    // is low.
    copy.lowBalance = available == 0 || creditsLeft < lowBalanceThresholdCredits.value_or(2000);
    return copy;
}

void from_json(const nlohmann::json& json, QuilCreditAccountProfile& value) {
    using namespace detail;
    requireObject(json, "profile");
    QuilCreditAccountProfile decoded;
    decoded.userId = optionalString(json, "user_id");
    decoded.email = optionalString(json, "email");
    decoded.name = optionalString(json, "name");
    decoded.availableMicros = optionalInt64(json, "available_micros").value_or(0);
    decoded.heldMicros = optionalInt64(json, "held_micros").value_or(0);
    // A given balance is kept as sent, even when it differs from held + available. Only a missing
    // one is computed.
    if (const auto balance = optionalInt64(json, "balance_micros")) {
        decoded.balanceMicros = *balance;
    } else if (__builtin_add_overflow(decoded.heldMicros, decoded.availableMicros, &decoded.balanceMicros)) {
        throw QuilDecodingError(QuilDecodingError::dataCorrupted, "balance_micros", "held + available overflows");
    }
    if (const auto unit = optionalInt64(json, "credit_unit_micros")) {
        // A unit of 1 or below is stored as 1, while a missing key keeps the default of 1000.
        decoded.creditUnitMicros = *unit <= 1 ? 1 : *unit;
    }
    decoded.lowBalance = optionalBool(json, "low_balance").value_or(false);
    // A missing portal_url falls back to the manager's default portal address.
    decoded.portalUrl =
        optionalString(json, "portal_url").value_or(std::string(QuilCreditsAccountManager::defaultPortalURL));
    decoded.lowBalanceThresholdCredits = optionalDouble(json, "low_balance_threshold_credits");
    // The lists and the current budget are set only when the key is present, so otherwise they
    // stay absent rather than empty.
    if (const nlohmann::json* budgets = present(json, "app_budgets")) {
        decoded.appBudgets = asRecordList<QuilAppBudgetStatus>(*budgets, "app_budgets");
    }
    if (const nlohmann::json* current = present(json, "current_app_budget")) {
        decoded.currentAppBudget = current->get<QuilAppBudgetStatus>();
    }
    if (const nlohmann::json* warnings = present(json, "budget_warnings")) {
        decoded.budgetWarnings = asRecordList<QuilBudgetWarning>(*warnings, "budget_warnings");
    }
    value = std::move(decoded);
}

// Every amount and the portal address are always written; optional fields only when set, so
// decoding this output gives back the same balance fields.
void to_json(nlohmann::json& json, const QuilCreditAccountProfile& value) {
    json = nlohmann::json::object();
    detail::putOptional(json, "user_id", value.userId);
    detail::putOptional(json, "email", value.email);
    detail::putOptional(json, "name", value.name);
    json["balance_micros"] = value.balanceMicros;
    json["held_micros"] = value.heldMicros;
    json["available_micros"] = value.availableMicros;
    json["credit_unit_micros"] = value.creditUnitMicros;
    json["low_balance"] = value.lowBalance;
    json["portal_url"] = value.portalUrl;
    if (value.lowBalanceThresholdCredits) json["low_balance_threshold_credits"] = *value.lowBalanceThresholdCredits;
    if (value.appBudgets) json["app_budgets"] = *value.appBudgets;
    if (value.currentAppBudget) json["current_app_budget"] = *value.currentAppBudget;
    if (value.budgetWarnings) json["budget_warnings"] = *value.budgetWarnings;
}

} // namespace quilkit
