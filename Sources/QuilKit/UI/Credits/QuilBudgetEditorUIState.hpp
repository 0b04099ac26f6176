#pragma once

#include "QuilKit/Cloud/Credits/QuilAppBudgetStatus.hpp"

#include <optional>
#include <string>

namespace quilkit {

// What the spending-cap editor holds between redraws: open or closed, the two field texts and
// the one message under them. Plain data; owned by its editor on the GUI thread.
struct QuilBudgetEditorUIState {
    bool isExpanded = false;
    std::string dailyLimitText;
    std::string monthlyLimitText;
    std::optional<std::string> validationError;
    std::optional<std::string> savedNotice;

    // Fills both fields from the stored caps (empty for none) and drops the validation error;
    // the notice and isExpanded stay.
    void hydrate(const std::optional<QuilAppBudgetStatus>& budget);
};

} // namespace quilkit
