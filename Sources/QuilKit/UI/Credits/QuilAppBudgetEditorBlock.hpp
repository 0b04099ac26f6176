#pragma once

#include "QuilKit/Localization/QuilLanguage.hpp"
#include "QuilKit/UI/Credits/QuilBudgetEditorUIState.hpp"

#include <QWidget>

class QLabel;
class QLineEdit;

namespace quilkit {

class QuilBusyPrimaryButton;
class QuilCreditsAccountStore;
class QuilCreditsStoreWatcher;
class QuilDisclosureButton;
class QuilGlassButton;

// The running application's spending caps, behind an "App Spending Caps" disclosure: a daily and
// a monthly field, Save Caps and, when caps exist, Clear. Opening loads the stored caps; Save
// checks both fields first and sends nothing when one is not a usable number; both buttons wait
// while the store saves. Failures are the store's lastError, shown by the host.
//
// Follows the store (which must run on the GUI thread's executor and outlive the block) when it
// reports a change. GUI thread only.
class QuilAppBudgetEditorBlock : public QWidget {
    Q_OBJECT
public:
    QuilAppBudgetEditorBlock(QuilCreditsAccountStore& store, QuilLanguage language, QWidget* parent = nullptr);

    const QuilBudgetEditorUIState& uiState() const { return uiState_; }
    QuilLanguage language() const { return language_; }
    void setLanguage(QuilLanguage language);

    // The toggle's action: opening loads the caps and clears the notice.
    void toggle();
    // Checks both fields and, when they are usable, saves them through the store.
    void saveCaps();
    // Removes both caps through the store.
    void removeCaps();

    QuilDisclosureButton* toggleButton() const { return toggle_; }
    QLineEdit* dailyField() const { return dailyField_; }
    QLineEdit* monthlyField() const { return monthlyField_; }
    QLabel* messageLabel() const { return message_; }
    QuilBusyPrimaryButton* saveButton() const { return save_; }
    QuilGlassButton* clearButton() const { return clear_; }
    QWidget* panel() const { return panel_; }

private:
    void sync();

    QuilCreditsAccountStore& store_;
    QuilLanguage language_;
    QuilBudgetEditorUIState uiState_;
    QuilCreditsStoreWatcher* watcher_;
    QuilDisclosureButton* toggle_;
    QWidget* panel_;
    QLabel* dailyLabel_;
    QLabel* monthlyLabel_;
    QLineEdit* dailyField_;
    QLineEdit* monthlyField_;
    QLabel* message_;
    QuilBusyPrimaryButton* save_;
    QuilGlassButton* clear_;
};

} // namespace quilkit
