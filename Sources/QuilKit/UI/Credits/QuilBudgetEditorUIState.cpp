/*
 * Loads the editor's two field texts from a stored budget, leaving a field empty when the budget
 * or its limit is absent, and clears the validation error.
 */
#include "QuilKit/UI/Credits/QuilBudgetEditorUIState.hpp"

#include "QuilKit/UI/Credits/QuilCreditsUIFormatter.hpp"

namespace quilkit {

void QuilBudgetEditorUIState::hydrate(const std::optional<QuilAppBudgetStatus>& budget) {
    dailyLimitText = QuilCreditsUIFormatter::editableNumberText(budget ? budget->dailyLimitCredits : std::nullopt);
    monthlyLimitText = QuilCreditsUIFormatter::editableNumberText(budget ? budget->monthlyLimitCredits : std::nullopt);
    validationError.reset();
}

} // namespace quilkit
