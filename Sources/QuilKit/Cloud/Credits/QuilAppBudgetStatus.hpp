#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace quilkit {

// One application's spending caps and spending, in credits, as the gateway reports them.
// Plain data; any thread.
struct QuilAppBudgetStatus {
    std::string app;
    std::optional<double> dailyLimitCredits;
    std::optional<double> monthlyLimitCredits;
    double spentTodayCredits = 0;
    double spentMonthCredits = 0;
    std::optional<double> dailyRatio;
    std::optional<double> monthlyRatio;
    bool nearLimit = false;
    bool exceeded = false;
    std::optional<double> lowBalanceThresholdCredits;

    const std::string& id() const { return app; }
    // The gateway's ratio, else spent / limit for a limit above 0, else absent.
    std::optional<double> effectiveDailyRatio() const;
    std::optional<double> effectiveMonthlyRatio() const;
    bool hasAnyLimit() const;

    bool operator==(const QuilAppBudgetStatus&) const = default;
};

// JSON with the gateway's snake_case keys; "app" is required. Decoding throws QuilDecodingError.
void from_json(const nlohmann::json& json, QuilAppBudgetStatus& value);
void to_json(nlohmann::json& json, const QuilAppBudgetStatus& value);

} // namespace quilkit
