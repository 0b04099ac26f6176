#pragma once

#include "QuilKit/Cloud/Credits/QuilAppBudgetStatus.hpp"
#include "QuilKit/Cloud/Credits/QuilBudgetWarning.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quilkit {

// The signed-in user's profile and wallet (amounts in micros of a US dollar). Plain data; any
// thread.
struct QuilCreditAccountProfile {
    std::optional<std::string> userId;
    std::optional<std::string> email;
    std::optional<std::string> name;
    std::int64_t balanceMicros = 0;
    std::int64_t heldMicros = 0;
    std::int64_t availableMicros = 0;
    std::int64_t creditUnitMicros = 1000;
    bool lowBalance = false;
    std::string portalUrl;
    std::optional<double> lowBalanceThresholdCredits;
    std::optional<std::vector<QuilAppBudgetStatus>> appBudgets;
    std::optional<QuilAppBudgetStatus> currentAppBudget;
    std::optional<std::vector<QuilBudgetWarning>> budgetWarnings;

    double creditsAvailable() const;
    double creditsHeld() const;
    double availableUSD() const;

    // A copy with a new available balance: dollars win over credits; a NaN, infinite or
    // out-of-range value counts as not given; with neither, an unchanged copy.
    QuilCreditAccountProfile updatingBalance(std::optional<double> availableUSD,
                                             std::optional<double> creditsAvailable) const;

    bool operator==(const QuilCreditAccountProfile&) const = default;
};

// No key is required; missing or null keys take the documented defaults (the balance defaults to
// held + available; a unit below 2 is stored as 1). Throws QuilDecodingError, also when an
// amount does not fit 64 bits.
void from_json(const nlohmann::json& json, QuilCreditAccountProfile& value);
void to_json(nlohmann::json& json, const QuilCreditAccountProfile& value);

} // namespace quilkit
