#pragma once

#include "QuilKit/Cloud/AI/QuilAIModelCatalogStore.hpp"
#include "QuilKit/Cloud/AI/QuilUnifiedModelRowItem.hpp"
#include "QuilKit/Cloud/Credits/QuilCreditsAccountStore.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"
#include "QuilKit/UI/AI/QuilAIConfigBinding.hpp"
#include "QuilKit/UI/AI/QuilAIOwnKeySection.hpp"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace quilkit {

class QuilAIAdvancedSection;
class QuilAIModelListSection;
class QuilAIQuickPicksSection;
class QuilAIUnifiedSettingsUIState;
class QuilAppBudgetEditorBlock;
class QuilAppBudgetSummaryBlock;
class QuilCreditsAuthBlock;
class QuilSpinner;
class QuilCreditsStoreWatcher;
class QuilGlassButton;
class QuilGlassCard;
class QuilPrimaryButton;

// The one view through which a host application sets up AI: the credits account with balance
// and caps, quick model picks, the searchable model list, provider and own key, and advanced
// overrides. The host owns the configuration (read and written through `config`) and the API
// key (handed over through the callbacks); the card stores neither.
//
// Both stores must run on the GUI thread's executor and outlive the card. Each time the card is
// shown it refreshes the account unless it is fresh (300 s), and after that the catalog with
// local discovery; hiding it drops what is still to come. GUI thread only.
class QuilAIUnifiedSettingsCard : public QWidget {
    Q_OBJECT
public:
    QuilAIUnifiedSettingsCard(QuilAIConfigBinding config, bool hasSavedAPIKey, QuilAIOwnKeySection::Callbacks callbacks,
                              QColor accentColor, std::optional<QuilLanguage> language,
                              QuilCreditsAccountStore& creditsStore, QuilAIModelCatalogStore& catalogStore,
                              QWidget* parent = nullptr);
    ~QuilAIUnifiedSettingsCard() override;

    // The host changed the configuration or the saved-key flag itself.
    void configurationChanged();
    void setHasSavedAPIKey(bool hasSavedAPIKey);

    // The language of the card's texts: the override, else the interface language now.
    QuilLanguage language() const;
    const std::vector<QuilUnifiedModelRowItem>& rows() const { return rows_; }
    QuilAIUnifiedSettingsUIState& uiState() const { return *uiState_; }

    QLabel* accountTitle() const { return accountTitle_; }
    QLabel* notConnectedLabel() const { return notConnected_; }
    QuilGlassButton* refreshButton() const { return refresh_; }
    QuilSpinner* refreshSpinner() const { return refreshSpinner_; }
    QLabel* balanceLabel() const { return balance_; }
    QLabel* dollarLabel() const { return dollars_; }
    QWidget* budgetDivider() const { return divider_; }
    QuilAppBudgetSummaryBlock* budgetSummary() const { return summary_; }
    QuilCreditsAuthBlock* authBlock() const { return auth_; }
    QLabel* errorLabel() const { return errorText_; }
    QWidget* signedInBody() const { return signedIn_; }
    QuilAIQuickPicksSection* quickPicks() const { return quickPicks_; }
    QuilAIModelListSection* modelList() const { return modelList_; }
    QuilAIOwnKeySection* ownKeySection() const { return ownKey_; }
    QuilAIAdvancedSection* advancedSection() const { return advanced_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuildRows();
    void syncAccount();
    void applyRow(const QuilUnifiedModelRowItem& row);

    QuilAIConfigBinding config_;
    bool hasSavedAPIKey_;
    QColor accent_;
    std::optional<QuilLanguage> languageOverride_;
    QuilCreditsAccountStore& creditsStore_;
    QuilAIModelCatalogStore& catalogStore_;
    QuilAIUnifiedSettingsUIState* uiState_;
    QuilCreditsStoreWatcher* creditsWatcher_;
    std::uint64_t catalogObserver_ = 0;
    bool catalogChangePending_ = false;
    std::vector<QuilUnifiedModelRowItem> rows_;
    // Counts appearances: a continuation of an older one is dropped.
    std::shared_ptr<std::uint64_t> appearance_ = std::make_shared<std::uint64_t>(0);

    QLabel* dot_;
    QLabel* accountTitle_;
    QLabel* notConnected_;
    QuilGlassButton* refresh_;
    // Stands in for the refresh button's label while a refresh runs.
    QuilSpinner* refreshSpinner_;
    QWidget* signedIn_;
    QLabel* balance_;
    QLabel* dollars_;
    QLabel* email_;
    QuilPrimaryButton* topUp_;
    QuilGlassButton* spending_;
    QuilGlassButton* signOut_;
    QWidget* divider_;
    QuilAppBudgetSummaryBlock* summary_;
    QWidget* capToggle_;
    QLabel* capChevron_;
    QLabel* capText_;
    QuilAppBudgetEditorBlock* editor_;
    QWidget* signedOut_;
    QLabel* pitch_;
    QuilCreditsAuthBlock* auth_;
    QWidget* errorRow_;
    QLabel* errorText_;
    QuilAIQuickPicksSection* quickPicks_;
    QuilAIModelListSection* modelList_;
    QuilAIOwnKeySection* ownKey_;
    QuilAIAdvancedSection* advanced_;
};

} // namespace quilkit
