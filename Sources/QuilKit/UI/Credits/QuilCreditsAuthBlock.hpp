#pragma once

#include "QuilKit/Localization/QuilLanguage.hpp"
#include "QuilKit/UI/Credits/QuilCreditsAuthUIState.hpp"

#include <QColor>
#include <QWidget>

#include <optional>
#include <string>

class QLabel;
class QLineEdit;

namespace quilkit {

class QuilBusyPrimaryButton;
class QuilCreditsAccountStore;
class QuilCreditsStoreWatcher;
class QuilDisclosureButton;
class QuilGlassButton;
class QuilPrimaryButton;
class QuilRoundedPanel;
class QuilSpinner;

// Where a user connects the application to the credits account, or switches to another one:
// the browser sign-in as the main button and, behind "Other sign-in options", the device code and
// a pasted connection token. While a sign-in waits it shows what to do, the device's user code
// with Copy and Open, and Cancel. Signed in, everything sits behind "Switch Account".
//
// Shows no error of its own (a failed sign-in is the store's lastError, which the host shows).
// Pages open through QuilUrlOpener; the token field hides what is typed and is emptied after a
// successful save. Follows the store (which must run on the GUI thread's executor and outlive
// the block) when it reports a change. GUI thread only.
class QuilCreditsAuthBlock : public QWidget {
    Q_OBJECT
public:
    // `accentColor` colours the device user code; `compact` changes nothing in the layout.
    QuilCreditsAuthBlock(QuilCreditsAccountStore& store, const QColor& accentColor, QuilLanguage language,
                         bool compact, QWidget* parent = nullptr);

    const QuilCreditsAuthUIState& uiState() const { return uiState_; }
    QuilLanguage language() const { return language_; }
    void setLanguage(QuilLanguage language);
    bool isCompact() const { return compact_; }

    QuilDisclosureButton* switchAccountButton() const { return switchAccount_; }
    QWidget* authButtons() const { return authButtons_; }
    QuilBusyPrimaryButton* browserButton() const { return browser_; }
    QWidget* waitingRow() const { return waitingRow_; }
    QLabel* waitingLabel() const { return waitingLabel_; }
    QuilGlassButton* openBrowserButton() const { return openBrowser_; }
    QuilGlassButton* cancelButton() const { return cancel_; }
    QWidget* deviceCodeRow() const { return deviceRow_; }
    QLabel* userCodeLabel() const { return userCode_; }
    QuilGlassButton* copyButton() const { return copy_; }
    QuilGlassButton* openVerificationButton() const { return openVerification_; }
    QuilDisclosureButton* otherOptionsButton() const { return otherOptions_; }
    QWidget* otherOptions() const { return optionsBox_; }
    QuilGlassButton* deviceCodeButton() const { return deviceCode_; }
    QuilGlassButton* connectionCodeButton() const { return connectionCode_; }
    QWidget* tokenRow() const { return tokenRow_; }
    QLineEdit* tokenField() const { return tokenField_; }
    QuilPrimaryButton* saveTokenButton() const { return saveToken_; }

    // The verification page "Open ↗" opens: the complete address when it is one, else the plain
    // one; absent when neither is.
    static std::optional<std::string> verificationPage(const std::string& complete, const std::string& plain);

private:
    void sync();
    void copyUserCode();
    void saveManualToken();

    QuilCreditsAccountStore& store_;
    QColor accentColor_;
    QuilLanguage language_;
    bool compact_;
    QuilCreditsAuthUIState uiState_;
    QuilCreditsStoreWatcher* watcher_;
    // The pages as shown when the rows were last drawn.
    std::optional<std::string> shownConnectURL_;
    std::optional<std::string> shownVerificationPage_;

    QuilDisclosureButton* switchAccount_;
    QWidget* authButtons_;
    QuilBusyPrimaryButton* browser_;
    QWidget* waitingRow_;
    QuilSpinner* waitingSpinner_;
    QLabel* waitingLabel_;
    QuilGlassButton* openBrowser_;
    QuilGlassButton* cancel_;
    QWidget* deviceRow_;
    QLabel* userCode_;
    QuilGlassButton* copy_;
    QuilGlassButton* openVerification_;
    QuilDisclosureButton* otherOptions_;
    QWidget* optionsBox_;
    QuilGlassButton* deviceCode_;
    QuilGlassButton* connectionCode_;
    QWidget* tokenRow_;
    QLineEdit* tokenField_;
    QuilPrimaryButton* saveToken_;
};

} // namespace quilkit
