/*
 * Implements the setters of the AI settings card's UI state. Each setter goes through one helper
 * that writes the field and emits its signal only when the value actually differs.
 */
#include "QuilKit/UI/AI/QuilAIUnifiedSettingsUIState.hpp"

namespace quilkit {

namespace {
// Writes the field before emitting, so slots already read the new value. Setting a search query to
// the text it already holds emits nothing.
template <typename T, typename Emit> void assign(T& field, const T& value, Emit&& emit) {
    if (!(field == value)) {
        field = value;
        emit();
    }
}
} // namespace

QuilAIUnifiedSettingsUIState::QuilAIUnifiedSettingsUIState(QObject* parent) : QuilLanguageAwareUIState(parent) {}

void QuilAIUnifiedSettingsUIState::setSearchQuery(const std::string& query) {
    assign(searchQuery_, query, [this] { Q_EMIT searchQueryChanged(); });
}
void QuilAIUnifiedSettingsUIState::setSelectedCategory(QuilAIModelFilterCategory category) {
    assign(selectedCategory_, category, [this] { Q_EMIT selectedCategoryChanged(); });
}
void QuilAIUnifiedSettingsUIState::setApiKeyInput(const std::string& input) {
    assign(apiKeyInput_, input, [this] { Q_EMIT apiKeyInputChanged(); });
}
void QuilAIUnifiedSettingsUIState::setApiKeyFeedback(const std::optional<std::string>& feedback) {
    assign(apiKeyFeedback_, feedback, [this] { Q_EMIT apiKeyFeedbackChanged(); });
}
// The error flag shares apiKeyFeedbackChanged with the feedback text, so one listener covers both;
// changing both values emits twice.
void QuilAIUnifiedSettingsUIState::setApiKeyFeedbackIsError(bool isError) {
    assign(apiKeyFeedbackIsError_, isError, [this] { Q_EMIT apiKeyFeedbackChanged(); });
}
void QuilAIUnifiedSettingsUIState::setShowBudgetEditor(bool show) {
    assign(showBudgetEditor_, show, [this] { Q_EMIT showBudgetEditorChanged(); });
}
void QuilAIUnifiedSettingsUIState::setShowAllModels(bool show) {
    assign(showAllModels_, show, [this] { Q_EMIT showAllModelsChanged(); });
}
void QuilAIUnifiedSettingsUIState::setShowOwnKeySection(bool show) {
    assign(showOwnKeySection_, show, [this] { Q_EMIT showOwnKeySectionChanged(); });
}
void QuilAIUnifiedSettingsUIState::setShowAdvancedSettings(bool show) {
    assign(showAdvancedSettings_, show, [this] { Q_EMIT showAdvancedSettingsChanged(); });
}

} // namespace quilkit
