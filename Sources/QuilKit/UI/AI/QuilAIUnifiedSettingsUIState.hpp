#pragma once

#include "QuilKit/Cloud/AI/QuilUnifiedModelRowItem.hpp"
#include "QuilKit/UI/Language/QuilLanguageAwareUIState.hpp"


#include <optional>
#include <string>

namespace quilkit {

// What the AI settings card remembers of the user's own doings for as long as it lives: the
// model search and filter, the typed key and its feedback, and which sections are open. It
// starts empty, on `all`, with every section collapsed. Each setter emits its signal only on a
// change; the base counts interface-language changes. Created, read and destroyed on the GUI
// thread.
class QuilAIUnifiedSettingsUIState : public QuilLanguageAwareUIState {
    Q_OBJECT
public:
    explicit QuilAIUnifiedSettingsUIState(QObject* parent = nullptr);

    const std::string& searchQuery() const { return searchQuery_; }
    void setSearchQuery(const std::string& query);
    QuilAIModelFilterCategory selectedCategory() const { return selectedCategory_; }
    void setSelectedCategory(QuilAIModelFilterCategory category);
    // The key as typed; never logged and never stored anywhere else.
    const std::string& apiKeyInput() const { return apiKeyInput_; }
    void setApiKeyInput(const std::string& input);
    const std::optional<std::string>& apiKeyFeedback() const { return apiKeyFeedback_; }
    void setApiKeyFeedback(const std::optional<std::string>& feedback);
    // True when the feedback reports a failure (shown in the danger colour).
    bool apiKeyFeedbackIsError() const { return apiKeyFeedbackIsError_; }
    void setApiKeyFeedbackIsError(bool isError);
    bool showBudgetEditor() const { return showBudgetEditor_; }
    void setShowBudgetEditor(bool show);
    bool showAllModels() const { return showAllModels_; }
    void setShowAllModels(bool show);
    bool showOwnKeySection() const { return showOwnKeySection_; }
    void setShowOwnKeySection(bool show);
    bool showAdvancedSettings() const { return showAdvancedSettings_; }
    void setShowAdvancedSettings(bool show);

Q_SIGNALS:
    void searchQueryChanged();
    void selectedCategoryChanged();
    void apiKeyInputChanged();
    void apiKeyFeedbackChanged();
    void showBudgetEditorChanged();
    void showAllModelsChanged();
    void showOwnKeySectionChanged();
    void showAdvancedSettingsChanged();

private:
    std::string searchQuery_;
    QuilAIModelFilterCategory selectedCategory_ = QuilAIModelFilterCategory::all;
    std::string apiKeyInput_;
    std::optional<std::string> apiKeyFeedback_;
    bool apiKeyFeedbackIsError_ = false;
    bool showBudgetEditor_ = false;
    bool showAllModels_ = false;
    bool showOwnKeySection_ = false;
    bool showAdvancedSettings_ = false;
};

} // namespace quilkit
