/*
 * Fills in usage ratios the gateway may leave out, and converts budget records to and from the
 * gateway's JSON. Both effective ratios go through one helper that prefers the gateway's own ratio
 * over a computed one.
 */
#include "QuilKit/Cloud/Credits/QuilAppBudgetStatus.hpp"

#include "QuilKit/Cloud/Http/detail/QuilJSONFields.hpp"

namespace quilkit {
namespace {

// E.g. with no given ratio, 150 spent and a limit of 600 give 0.25. A limit that is absent, 0 or
// negative gives none, so the division never uses zero.
std::optional<double> ratio(std::optional<double> given, double spent, std::optional<double> limit) {
    if (given) {
        return given;
    }
    if (limit && *limit > 0) {
        return spent / *limit;
    }
    return std::nullopt;
}

} // namespace

std::optional<double> QuilAppBudgetStatus::effectiveDailyRatio() const {
    return ratio(dailyRatio, spentTodayCredits, dailyLimitCredits);
}

std::optional<double> QuilAppBudgetStatus::effectiveMonthlyRatio() const {
    return ratio(monthlyRatio, spentMonthCredits, monthlyLimitCredits);
}

// A limit of 0 or below counts as no limit, the same rule the ratio helper uses.
bool QuilAppBudgetStatus::hasAnyLimit() const {
    return (dailyLimitCredits && *dailyLimitCredits > 0) || (monthlyLimitCredits && *monthlyLimitCredits > 0);
}

void from_json(const nlohmann::json& json, QuilAppBudgetStatus& value) {
    using namespace detail;
    requireObject(json, "app budget");
    QuilAppBudgetStatus decoded;
    decoded.app = asString(required(json, "app"), "app");
    decoded.dailyLimitCredits = optionalDouble(json, "daily_limit_credits");
    decoded.monthlyLimitCredits = optionalDouble(json, "monthly_limit_credits");
    // Missing spending reads as 0 rather than absent. The ratio fields stay absent, so the
    // effective ratios can compute them.
    decoded.spentTodayCredits = optionalDouble(json, "spent_today_credits").value_or(0);
    decoded.spentMonthCredits = optionalDouble(json, "spent_month_credits").value_or(0);
    decoded.dailyRatio = optionalDouble(json, "daily_ratio");
    decoded.monthlyRatio = optionalDouble(json, "monthly_ratio");
    decoded.nearLimit = optionalBool(json, "near_limit").value_or(false);
    decoded.exceeded = optionalBool(json, "exceeded").value_or(false);
    decoded.lowBalanceThresholdCredits = optionalDouble(json, "low_balance_threshold_credits");
    // Assigned only after every field has decoded, so a decoding error leaves `value` as it was.
    value = std::move(decoded);
}

// Optional fields that are absent are left out rather than written as null. Spending and both
// flags are always written.
void to_json(nlohmann::json& json, const QuilAppBudgetStatus& value) {
    json = nlohmann::json::object();
    json["app"] = value.app;
    detail::putOptional(json, "daily_limit_credits", value.dailyLimitCredits);
    detail::putOptional(json, "monthly_limit_credits", value.monthlyLimitCredits);
    json["spent_today_credits"] = value.spentTodayCredits;
    json["spent_month_credits"] = value.spentMonthCredits;
    detail::putOptional(json, "daily_ratio", value.dailyRatio);
    detail::putOptional(json, "monthly_ratio", value.monthlyRatio);
    json["near_limit"] = value.nearLimit;
    json["exceeded"] = value.exceeded;
    detail::putOptional(json, "low_balance_threshold_credits", value.lowBalanceThresholdCredits);
}

} // namespace quilkit
