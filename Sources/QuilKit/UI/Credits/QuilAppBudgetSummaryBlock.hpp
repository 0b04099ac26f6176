#pragma once

#include "QuilKit/Cloud/Credits/QuilAppBudgetStatus.hpp"
#include "QuilKit/Cloud/Credits/QuilBudgetWarning.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace quilkit {

// The running application's spending against its caps: a title with a "Cap Reached" or "Near
// Cap" badge, a row for today and one for this month (or a sentence when there is no budget),
// and the account's budget warnings. It shows what its parent hands it and rebuilds only when
// that changes. GUI thread only.
class QuilAppBudgetSummaryBlock : public QWidget {
    Q_OBJECT
public:
    enum class Badge { none, nearCap, capReached };

    // What one spending row shows.
    struct SpendRow {
        QString label;
        QString valueText;
        bool hasCap = false;    // a limit above 0: the value in medium weight and a bar
        double ratio = 0;       // the bar's ratio
        QColor tint;            // the bar's colour
        bool operator==(const SpendRow&) const = default;
    };

    QuilAppBudgetSummaryBlock(const std::string& appName, const std::optional<QuilAppBudgetStatus>& budget,
                              const std::vector<QuilBudgetWarning>& warnings, QuilLanguage language,
                              QWidget* parent = nullptr);

    // Shows new values; nothing is rebuilt when they equal the shown ones.
    void setContent(const std::string& appName, const std::optional<QuilAppBudgetStatus>& budget,
                    const std::vector<QuilBudgetWarning>& warnings, QuilLanguage language);

    // A row without a cap (absent or not above 0) shows spent and "No cap"; with one, spent,
    // limit and the ratio in whole percent (at most 999) over a bar tinted `danger` from 1 or
    // when exceeded, `warning` from 0.8, else `success`.
    static SpendRow spendRow(const QString& label, double spent, std::optional<double> limit,
                             std::optional<double> ratio, bool exceeded, QuilLanguage language);
    static Badge badge(const std::optional<QuilAppBudgetStatus>& budget);

private:
    void rebuild();
    QWidget* makeSpendRow(const SpendRow& row);
    QWidget* makeWarningRow(const QuilBudgetWarning& warning);

    std::string appName_;
    std::optional<QuilAppBudgetStatus> budget_;
    std::vector<QuilBudgetWarning> warnings_;
    QuilLanguage language_;
    QVBoxLayout* column_;
    QWidget* content_ = nullptr;
};

} // namespace quilkit
