/*
 * Shows a read-only summary of the application's spending against its caps. The static `spendRow`
 * and `badge` reduce a `QuilAppBudgetStatus` to plain display values, and `rebuild()` turns them
 * into widgets. Every rebuild discards the previous `content_` widget whole and makes a fresh tree
 * inside the fixed `column_`. `setContent` compares all four inputs with the shown ones, so an
 * unchanged refresh costs no widget churn.
 */
#include "QuilKit/UI/Credits/QuilAppBudgetSummaryBlock.hpp"

#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/UI/Credits/QuilCompactProgressBar.hpp"
#include "QuilKit/UI/Credits/QuilCreditsUIFormatter.hpp"
#include "QuilKit/UI/Credits/QuilCreditsViewKit.hpp"
#include "QuilKit/UI/Credits/QuilRoundedPanel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace quilkit {
namespace {

using Kit = QuilCreditsViewKit;

QString credits(double amount, QuilLanguage language) {
    return QString::fromStdString(QuilCreditsUIFormatter::formatCredits(amount, language));
}

// round(ratio × 100) capped at 999, as a whole number. There is no lower bound: a negative
// ratio shows a negative percentage. A ratio that is not a number shows 0 rather than stopping.
QString percent(double ratio) {
    double p = std::round(ratio * 100);
    if (std::isnan(p)) {
        p = 0;
    }
    p = std::clamp(p, std::numeric_limits<double>::lowest(), 999.0);
    char buffer[400];
    // With fixed format and precision 0, the output has no decimal point; for example, 83.0 prints
    // as "83".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, p, std::chars_format::fixed, 0);
    // `to_chars` writes no terminator, so the length comes from `result.ptr`. Its output is ASCII,
    // which Latin-1 reads unchanged.
    return QString::fromLatin1(buffer, static_cast<int>(result.ptr - buffer));
}

} // namespace

// `column_` is installed on this widget in the initializer list, so `rebuild()` can add to it
// right away.
QuilAppBudgetSummaryBlock::QuilAppBudgetSummaryBlock(const std::string& appName,
                                                     const std::optional<QuilAppBudgetStatus>& budget,
                                                     const std::vector<QuilBudgetWarning>& warnings,
                                                     QuilLanguage language, QWidget* parent)
    : QWidget(parent), appName_(appName), budget_(budget), warnings_(warnings), language_(language),
      column_(new QVBoxLayout(this)) {
    column_->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

void QuilAppBudgetSummaryBlock::setContent(const std::string& appName, const std::optional<QuilAppBudgetStatus>& budget,
                                           const std::vector<QuilBudgetWarning>& warnings, QuilLanguage language) {
    // Equality needs all four values to match; a change in any one, including only the language,
    // rebuilds everything.
    if (appName == appName_ && budget == budget_ && warnings == warnings_ && language == language_) {
        return;
    }
    appName_ = appName;
    budget_ = budget;
    warnings_ = warnings;
    language_ = language;
    rebuild();
}

QuilAppBudgetSummaryBlock::SpendRow QuilAppBudgetSummaryBlock::spendRow(const QString& label, double spent,
                                                                        std::optional<double> limit,
                                                                        std::optional<double> ratio, bool exceeded,
                                                                        QuilLanguage language) {
    SpendRow row;
    row.label = label;
    const QString unit = Kit::creditUnit(language);
    const QString spentText = credits(spent, language);
    // `!(*limit > 0)` treats an absent limit, 0, a negative value and NaN the same: no cap, no
    // bar.
    if (!limit || !(*limit > 0)) {
        row.valueText = spentText + QLatin1Char(' ') + unit + QStringLiteral(" · ") + Kit::text("No cap", "Limitsiz", language);
        return row;
    }
    // A missing ratio counts as 0, which gives an empty bar and a success tint unless `exceeded`
    // is set.
    const double r = ratio.value_or(0);
    row.hasCap = true;
    row.ratio = r;
    // For example, a ratio of 0.8 adds "(80%)" and a warning tint, and 1.05 adds "(105%)" and
    // danger.
    row.valueText = spentText + QStringLiteral(" / ") + credits(*limit, language) + QLatin1Char(' ') + unit +
                    QStringLiteral(" (") + percent(r) + QStringLiteral("%)");
    // `exceeded` forces danger even when the ratio is below 1.
    if (r >= 1 || exceeded) {
        row.tint = quilColor(QuilGlassTokens::danger());
    } else if (r >= 0.8) {
        row.tint = quilColor(QuilGlassTokens::warning());
    } else {
        row.tint = quilColor(QuilGlassTokens::success());
    }
    return row;
}

QuilAppBudgetSummaryBlock::Badge QuilAppBudgetSummaryBlock::badge(const std::optional<QuilAppBudgetStatus>& budget) {
    if (!budget) {
        return Badge::none;
    }
    // A reached cap outranks "near": a status with both flags shows only Cap Reached.
    if (budget->exceeded) {
        return Badge::capReached;
    }
    return budget->nearLimit ? Badge::nearCap : Badge::none;
}

// The widget is made without a parent; it joins `content_`'s tree when the caller adds it to that
// layout. The object names let the parts be found with `findChild`.
QWidget* QuilAppBudgetSummaryBlock::makeSpendRow(const SpendRow& row) {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("spendRow"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    line->addWidget(Kit::label(row.label, quilFont(11), quilColor(QuilGlassTokens::textSecondary())));
    line->addStretch(1);
    auto* value = row.hasCap ? Kit::label(row.valueText, quilFont(11, QuilFontWeight::medium),
                                          quilColor(QuilGlassTokens::textPrimary()))
                             : Kit::label(row.valueText, quilFont(11), quilColor(QuilGlassTokens::textSecondary()));
    value->setObjectName(QStringLiteral("spendValue"));
    line->addWidget(value);
    column->addLayout(line);
    // Only a row with a cap gets a bar, so an uncapped row is a single line.
    if (row.hasCap) {
        auto* bar = new QuilCompactProgressBar(row.ratio, row.tint);
        bar->setObjectName(QStringLiteral("spendBar"));
        column->addWidget(bar);
    }
    return box;
}

QWidget* QuilAppBudgetSummaryBlock::makeWarningRow(const QuilBudgetWarning& warning) {
    const bool critical = warning.isCritical();
    // Critical warnings use the danger tone and others use warning; the same tone fills the
    // background at 0.14 opacity and the border at 0.32.
    const QuilColor& tone = critical ? QuilGlassTokens::danger() : QuilGlassTokens::warning();
    auto* panel = new QuilRoundedPanel(Kit::opacity(tone, 0.14), Kit::opacity(tone, 0.32), 8);
    panel->setObjectName(QStringLiteral("warningRow"));
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(6);
    auto* symbol = Kit::symbol(critical ? QStringLiteral("exclamationmark.octagon.fill")
                                        : QStringLiteral("exclamationmark.triangle.fill"),
                               quilColor(tone), 11);
    symbol->setObjectName(QStringLiteral("warningSymbol"));
    symbol->setContentsMargins(0, 1, 0, 0);
    symbol->setFixedSize(11, 12);
    row->addWidget(symbol, 0, Qt::AlignTop);
    auto* message = Kit::label(QString::fromStdString(warning.message), quilFont(11),
                               quilColor(QuilGlassTokens::textPrimary()));
    message->setObjectName(QStringLiteral("warningMessage"));
    message->setWordWrap(true);
    row->addWidget(message, 1, Qt::AlignTop);
    return panel;
}

void QuilAppBudgetSummaryBlock::rebuild() {
    // Deleting the old tree also removes it from `column_`. On the first call `content_` is null,
    // and deleting null does nothing.
    delete content_;
    content_ = new QWidget(this);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* title = new QHBoxLayout;
    title->setSpacing(6);
    title->addWidget(Kit::symbol(QStringLiteral("gauge.with.dots.needle.33percent"),
                                 quilColor(QuilGlassTokens::textSecondary()), 11));
    const std::string name = appName_;
    auto* titleText = Kit::label(Kit::text(name + " Spending", name + " Harcaması", language_),
                                 quilFont(11.5, QuilFontWeight::semibold), quilColor(QuilGlassTokens::textPrimary()));
    titleText->setObjectName(QStringLiteral("summaryTitle"));
    title->addWidget(titleText);
    title->addStretch(1);
    // The badge capsule appears only for nearCap or capReached, and its tone follows which one it
    // is.
    if (const Badge shown = badge(budget_); shown != Badge::none) {
        const QuilColor& tone = shown == Badge::capReached ? QuilGlassTokens::danger() : QuilGlassTokens::warning();
        auto* capsule = new QuilRoundedPanel(Kit::opacity(tone, 0.16), QColor(), -1);
        capsule->setObjectName(QStringLiteral("badge"));
        auto* inside = new QHBoxLayout(capsule);
        inside->setContentsMargins(6, 2, 6, 2);
        auto* text = Kit::label(shown == Badge::capReached ? Kit::text("Cap Reached", "Limit Doldu", language_)
                                                           : Kit::text("Near Cap", "Limite Yakın", language_),
                                quilFont(10, QuilFontWeight::semibold), quilColor(tone));
        text->setObjectName(QStringLiteral("badgeText"));
        inside->addWidget(text);
        title->addWidget(capsule);
    }
    column->addLayout(title);

    if (budget_) {
        // A period is flagged exceeded only when the whole budget is exceeded and that period's
        // own ratio is at least 1. For example, a daily ratio of 1.2 with a monthly ratio of 0.6
        // forces danger only on Today.
        const bool dayExceeded = budget_->exceeded && budget_->effectiveDailyRatio().value_or(0) >= 1;
        const bool monthExceeded = budget_->exceeded && budget_->effectiveMonthlyRatio().value_or(0) >= 1;
        column->addWidget(makeSpendRow(spendRow(Kit::text("Today", "Bugün", language_), budget_->spentTodayCredits,
                                                budget_->dailyLimitCredits, budget_->effectiveDailyRatio(),
                                                dayExceeded, language_)));
        column->addWidget(makeSpendRow(spendRow(Kit::text("This Month", "Bu Ay", language_), budget_->spentMonthCredits,
                                                budget_->monthlyLimitCredits, budget_->effectiveMonthlyRatio(),
                                                monthExceeded, language_)));
    } else {
        // Without a budget there are no spend rows, only this sentence.
        auto* none = Kit::label(Kit::text("No spending cap configured for " + name + " yet.",
                                          name + " için henüz harcama limiti tanımlanmadı.", language_),
                                quilFont(11), quilColor(QuilGlassTokens::textMuted()));
        none->setObjectName(QStringLiteral("noBudget"));
        none->setWordWrap(true);
        column->addWidget(none);
    }

    // The list is added only when there are warnings, so an empty list adds no extra spacing.
    if (!warnings_.empty()) {
        auto* list = new QVBoxLayout;
        list->setSpacing(5);
        for (const QuilBudgetWarning& warning : warnings_) {
            list->addWidget(makeWarningRow(warning));
        }
        column->addLayout(list);
    }
    // The new tree goes into the same `column_`, which takes the place left by the deleted one.
    column_->addWidget(content_);
}

} // namespace quilkit
