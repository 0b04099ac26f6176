#pragma once

#include "QuilKit/Localization/QuilLanguage.hpp"

#include <QColor>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace quilkit {

class QuilAppBudgetEditorBlock;
class QuilAppBudgetSummaryBlock;
class QuilCreditsAccountStore;
class QuilCreditsAuthBlock;
class QuilCreditsStoreWatcher;
class QuilCreditsWalletPopoverUIState;
class QuilGlassButton;
class QuilRoundedPanel;
class QuilSymbolButton;

// The shared credits wallet: title with a refresh button, balance in credits and dollars, held
// amount, the running application's spending caps (summary and editor), portal, refresh and
// sign-out buttons, the sign-in block, and the store's last error. Signed out (or before the
// profile arrives) it explains the account and offers the sign-in block and the portal.
//
// Reads everything from the store, which must run on the GUI thread's executor and outlive the
// view, and follows it when it reports a change. Its language is `language` when given, else the
// interface language, followed when it changes. Shown, it refreshes the account when the store's
// data is older than 300 s. Outside text (e-mail, warnings, errors) is plain text. The header pill
// makes one as a Qt::Popup at each opening; a host may also place one anywhere. GUI thread only.
class QuilCreditsWalletPopover : public QWidget {
    Q_OBJECT
public:
    static constexpr int contentWidth = 352;

    QuilCreditsWalletPopover(QuilCreditsAccountStore& store, const QColor& accentColor,
                             std::optional<QuilLanguage> language, QWidget* parent = nullptr,
                             Qt::WindowFlags flags = {});
    ~QuilCreditsWalletPopover() override;

    // The language in force now: the override, else the interface language.
    QuilLanguage resolvedLanguage() const;
    QuilCreditsWalletPopoverUIState* uiState() const { return uiState_; }
    // True while the signed-in layout (balance, caps, buttons) shows.
    bool showsAccount() const { return accountSection_ != nullptr; }

    QLabel* titleLabel() const { return title_; }
    QuilSymbolButton* refreshIcon() const { return refreshIcon_; }
    QLabel* balanceLabel() const { return balance_; }
    QLabel* dollarLabel() const { return dollars_; }
    QLabel* emailLabel() const { return email_; }
    QLabel* heldLabel() const { return held_; }
    QLabel* signedOutSentence() const { return sentence_; }
    QuilAppBudgetSummaryBlock* summaryBlock() const { return summary_; }
    QuilAppBudgetEditorBlock* editorBlock() const { return editor_; }
    QuilCreditsAuthBlock* authBlock() const { return auth_; }
    QuilGlassButton* refreshButton() const { return refreshButton_; }
    QWidget* errorBox() const { return errorBox_; }
    QLabel* errorLabel() const { return errorText_; }

    // "≈ $2.50": the available dollars, never below 0.
    static QString dollarText(double availableUSD);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void sync();
    void buildAccountSection();
    void buildSignedOutSection();
    void clearSection();
    void fitHeight();

    QuilCreditsAccountStore& store_;
    QColor accentColor_;
    std::optional<QuilLanguage> languageOverride_;
    QuilCreditsWalletPopoverUIState* uiState_;
    QuilCreditsStoreWatcher* watcher_;

    QVBoxLayout* column_;
    QuilRoundedPanel* dot_;
    QLabel* title_;
    QuilSymbolButton* refreshIcon_;
    QWidget* section_ = nullptr;
    QWidget* accountSection_ = nullptr;
    QLabel* balance_ = nullptr;
    QLabel* dollars_ = nullptr;
    QLabel* email_ = nullptr;
    QLabel* held_ = nullptr;
    QLabel* sentence_ = nullptr;
    QuilAppBudgetSummaryBlock* summary_ = nullptr;
    QuilAppBudgetEditorBlock* editor_ = nullptr;
    QuilCreditsAuthBlock* auth_ = nullptr;
    QAbstractButton* topUp_ = nullptr;
    QuilGlassButton* portal_ = nullptr;
    QuilGlassButton* refreshButton_ = nullptr;
    QuilGlassButton* signOut_ = nullptr;
    QWidget* errorBox_;
    QLabel* errorText_;
};

} // namespace quilkit
