/*
 * Builds every sign-in control once in the constructor and then drives all of their text,
 * visibility and enabled state from one method, sync, which reads the store and the block's own
 * uiState_. Clicks either ask the store to start or cancel a sign-in, or flip a uiState_ flag and
 * call sync directly. Store changes come back through the watcher's queued storeChanged signal,
 * which also calls sync. Widgets are never created or destroyed after construction, only shown or
 * hidden, so every accessor returns a live widget. The Open buttons use the addresses sync last
 * recorded, not the store's values at click time.
 */
#include "QuilKit/UI/Credits/QuilCreditsAuthBlock.hpp"

#include "QuilKit/Cloud/Credits/QuilCreditsAccountStore.hpp"
#include "QuilKit/Cloud/Http/QuilUrl.hpp"
#include "QuilKit/Cloud/Http/QuilUrlOpener.hpp"
#include "QuilKit/Design/QuilFlowLayout.hpp"
#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilGlassButton.hpp"
#include "QuilKit/Design/QuilGlassInputField.hpp"
#include "QuilKit/Design/QuilPrimaryButton.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/QuilSpinner.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/UI/Credits/QuilBusyPrimaryButton.hpp"
#include "QuilKit/UI/Credits/QuilCreditsStoreWatcher.hpp"
#include "QuilKit/UI/Credits/QuilCreditsViewKit.hpp"
#include "QuilKit/UI/Credits/QuilDisclosureButton.hpp"
#include "QuilKit/UI/Credits/QuilRoundedPanel.hpp"
#include "QuilKit/Utilities/UnicodeText.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace quilkit {
namespace {

using Kit = QuilCreditsViewKit;

// Constructing the layout with `owner` installs it as that widget's layout; the zero margins keep
// nested rows flush with the column's edge.
QHBoxLayout* row(QWidget* owner, int spacing) {
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace

QuilCreditsAuthBlock::QuilCreditsAuthBlock(QuilCreditsAccountStore& store, const QColor& accentColor,
                                           QuilLanguage language, bool compact, QWidget* parent)
    : QWidget(parent), store_(store), accentColor_(accentColor), language_(language), compact_(compact),
      watcher_(new QuilCreditsStoreWatcher(store, this)) {
    const QColor secondary = quilColor(QuilGlassTokens::textSecondary());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    switchAccount_ = new QuilDisclosureButton(
        {.chevronPx = 10, .chevronColor = secondary, .titleFont = quilFont(11, QuilFontWeight::medium), .titleColor = secondary, .spacing = 6},
        this);
    column->addWidget(switchAccount_);

    // Every sign-in row below is a child of this container, so the single setVisible call in sync
    // hides all of them once the account is signed in.
    authButtons_ = new QWidget(this);
    auto* buttons = new QVBoxLayout(authButtons_);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    column->addWidget(authButtons_);

    // Buttons and labels start with empty text; sync supplies every string, including on the first
    // call at the end of the constructor.
    browser_ = new QuilBusyPrimaryButton({}, QStringLiteral("safari"), 6, authButtons_);
    buttons->addWidget(browser_, 0, Qt::AlignLeft);

    waitingRow_ = new QWidget(authButtons_);
    auto* waiting = row(waitingRow_, 8);
    waitingSpinner_ = new QuilSpinner(QuilSpinnerSize::small, waitingRow_);
    waitingLabel_ = Kit::label({}, quilFont(11), secondary, waitingRow_);
    waitingLabel_->setWordWrap(true);
    openBrowser_ = new QuilGlassButton({}, false, waitingRow_);
    cancel_ = new QuilGlassButton({}, false, waitingRow_);
    waiting->addWidget(waitingSpinner_);
    // The label takes the stretch and wraps, so the buttons beside it keep their natural width.
    waiting->addWidget(waitingLabel_, 1);
    waiting->addWidget(openBrowser_);
    waiting->addWidget(cancel_);
    buttons->addWidget(waitingRow_);

    deviceRow_ = new QWidget(authButtons_);
    auto* device = row(deviceRow_, 8);
    auto* codePanel = new QuilRoundedPanel(quilColor(QuilGlassTokens::surface2()), QColor(), 8, deviceRow_);
    auto* codeInside = row(codePanel, 0);
    codeInside->setContentsMargins(10, 5, 10, 5);
    userCode_ = Kit::label({}, quilFont(14, QuilFontWeight::bold, QuilFontDesign::monospaced), accentColor_, codePanel);
    // The code can be selected by mouse as well as copied with the Copy button.
    userCode_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    codeInside->addWidget(userCode_);
    copy_ = new QuilGlassButton({}, false, deviceRow_);
    openVerification_ = new QuilGlassButton({}, false, deviceRow_);
    device->addWidget(codePanel);
    device->addWidget(copy_);
    device->addWidget(openVerification_);
    // The trailing stretch keeps the code panel and its buttons at their natural width on the
    // leading side.
    device->addStretch(1);
    buttons->addWidget(deviceRow_);

    otherOptions_ = new QuilDisclosureButton({.chevronPx = 9.5,
                                              .chevronColor = quilColor(QuilGlassTokens::textMuted()),
                                              .titleFont = quilFont(11, QuilFontWeight::medium),
                                              .titleColor = secondary,
                                              .spacing = 5},
                                             authButtons_);
    buttons->addWidget(otherOptions_);

    optionsBox_ = new QWidget(authButtons_);
    auto* options = new QVBoxLayout(optionsBox_);
    options->setContentsMargins(0, 0, 0, 0);
    options->setSpacing(8);
    auto* choices = new QuilFlowLayout(7, 7);
    deviceCode_ = new QuilGlassButton({}, QStringLiteral("qrcode"), false, optionsBox_);
    connectionCode_ = new QuilGlassButton({}, QStringLiteral("key.fill"), false, optionsBox_);
    choices->addWidget(deviceCode_);
    choices->addWidget(connectionCode_);
    options->addLayout(choices);
    tokenRow_ = new QWidget(optionsBox_);
    auto* token = row(tokenRow_, 6);
    tokenField_ = new QLineEdit(tokenRow_);
    tokenField_->setEchoMode(QLineEdit::Password);
    quilGlassInputField(tokenField_, 8, 8, 6);
    saveToken_ = new QuilPrimaryButton({}, tokenRow_);
    token->addWidget(tokenField_, 1);
    token->addWidget(saveToken_);
    options->addWidget(tokenRow_);
    buttons->addWidget(optionsBox_);

    // Toggles that only change what is shown flip a uiState_ flag and call sync themselves,
    // because nothing else would redraw the block.
    connect(switchAccount_, &QAbstractButton::clicked, this, [this] {
        uiState_.showReconnectOptions = !uiState_.showReconnectOptions;
        sync();
    });
    // Store actions do not call sync here: the watcher reports the resulting store change
    // afterwards.
    connect(browser_, &QAbstractButton::clicked, this, [this] { store_.startOneClickSignIn(); });
    // The click uses the address recorded by the last sync. While a device sign-in is pending,
    // that address is cleared, so the click does nothing.
    connect(openBrowser_, &QAbstractButton::clicked, this, [this] {
        if (shownConnectURL_) {
            QuilUrlOpener::open(*shownConnectURL_);
        }
    });
    connect(cancel_, &QAbstractButton::clicked, this, [this] { store_.cancelPendingSignIn(); });
    connect(copy_, &QAbstractButton::clicked, this, &QuilCreditsAuthBlock::copyUserCode);
    connect(openVerification_, &QAbstractButton::clicked, this, [this] {
        if (shownVerificationPage_) {
            QuilUrlOpener::open(*shownVerificationPage_);
        }
    });
    connect(otherOptions_, &QAbstractButton::clicked, this, [this] {
        uiState_.showOtherOptions = !uiState_.showOtherOptions;
        sync();
    });
    connect(deviceCode_, &QAbstractButton::clicked, this, [this] { store_.startDeviceSignIn(); });
    connect(connectionCode_, &QAbstractButton::clicked, this, [this] {
        uiState_.showManualToken = !uiState_.showManualToken;
        sync();
    });
    // textEdited fires only for user edits, not for the programmatic setText in sync, so syncing
    // the field never loops back into this handler.
    connect(tokenField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        uiState_.manualTokenInput = text.toStdString();
        sync();
    });
    connect(saveToken_, &QAbstractButton::clicked, this, &QuilCreditsAuthBlock::saveManualToken);
    connect(watcher_, &QuilCreditsStoreWatcher::storeChanged, this, &QuilCreditsAuthBlock::sync);
    // Fills in all texts and visibilities before the block is first shown.
    sync();
}

void QuilCreditsAuthBlock::setLanguage(QuilLanguage language) {
    // sync runs only when the language actually changes.
    if (language != language_) {
        language_ = language;
        sync();
    }
}

// The complete address wins whenever QuilUrl::parse accepts it. For example, if the complete
// address fails to parse and the plain one parses, the plain one is returned.
std::optional<std::string> QuilCreditsAuthBlock::verificationPage(const std::string& complete, const std::string& plain) {
    if (QuilUrl::parse(complete)) {
        return complete;
    }
    if (QuilUrl::parse(plain)) {
        return plain;
    }
    return std::nullopt;
}

void QuilCreditsAuthBlock::copyUserCode() {
    // Reads the pending device sign-in at click time; with none pending, nothing is copied and
    // copiedCode is left unchanged.
    const auto& device = store_.pendingDeviceSignIn();
    if (!device) {
        return;
    }
    // setText replaces whatever the clipboard held: the code is its only content.
    QGuiApplication::clipboard()->setText(QString::fromStdString(device->userCode));
    // Once set, copiedCode is never cleared here or in sync, so the Copy label keeps reading
    // "Copied".
    uiState_.copiedCode = true;
    sync();
}

void QuilCreditsAuthBlock::saveManualToken() {
    // The store trims; the text goes as typed.
    const QPointer<QuilCreditsAuthBlock> self(this);
    store_.saveManualToken(uiState_.manualTokenInput, [self](bool ok) {
        // A failed save keeps the typed text and the open disclosures as they were.
        if (!self || !ok) {
            return;
        }
        // Emptying the input makes sync clear the field, because the field's text then differs
        // from the state. Closing all three disclosures collapses the block back to its signed-in
        // form.
        self->uiState_.manualTokenInput.clear();
        self->uiState_.showManualToken = false;
        self->uiState_.showOtherOptions = false;
        self->uiState_.showReconnectOptions = false;
        self->sync();
    });
}

void QuilCreditsAuthBlock::sync() {
    // The four store values are read once at the start, so every widget is set from the same
    // snapshot.
    const QuilLanguage l = language_;
    const bool signedIn = store_.isSignedIn();
    const bool signingIn = store_.isSigningIn();
    const auto& device = store_.pendingDeviceSignIn();
    const auto& connectPage = store_.pendingConnectURL();

    switchAccount_->setVisible(signedIn);
    switchAccount_->setOpen(uiState_.showReconnectOptions);
    switchAccount_->setTitle(Kit::text("Switch Account", "Hesap Değiştir", l));
    // The sign-in controls show when signed out, or when signed in with the Switch Account
    // disclosure open.
    authButtons_->setVisible(!signedIn || uiState_.showReconnectOptions);

    browser_->setText(Kit::text("Sign In via Browser ↗", "Tarayıcı Üzerinden Giriş Yap ↗", l));
    // The spinner shows only during the browser flow (signing in with no device code). The button
    // is disabled during any sign-in, so no second one is started from it.
    browser_->setBusy(signingIn && !device);
    browser_->setEnabled(!signingIn);

    waitingRow_->setVisible(signingIn);
    waitingLabel_->setText(device ? Kit::text("Waiting for device approval in browser…", "Tarayıcıda cihaz onayı bekleniyor…", l)
                                  : Kit::text("Complete sign-in in your browser…", "Tarayıcıda oturum açmayı tamamlayın…", l));
    // The connect page is offered only in the browser flow. In the device flow it is cleared,
    // which hides Open Browser.
    shownConnectURL_ = device ? std::nullopt : connectPage;
    openBrowser_->setText(Kit::text("Open Browser ↗", "Tarayıcıda Aç ↗", l));
    openBrowser_->setVisible(shownConnectURL_.has_value());
    cancel_->setText(Kit::text("Cancel", "İptal", l));

    // The user code text is replaced only while a device sign-in is pending; when the row is
    // hidden, the label keeps the last code shown.
    deviceRow_->setVisible(device.has_value());
    shownVerificationPage_ = device ? verificationPage(device->verificationURIComplete, device->verificationURI) : std::nullopt;
    if (device) {
        userCode_->setText(QString::fromStdString(device->userCode));
    }
    copy_->setText(uiState_.copiedCode ? Kit::text("Copied", "Kopyalandı", l) : Kit::text("Copy", "Kopyala", l));
    openVerification_->setText(Kit::text("Open ↗", "Aç ↗", l));
    openVerification_->setVisible(shownVerificationPage_.has_value());

    otherOptions_->setOpen(uiState_.showOtherOptions);
    otherOptions_->setTitle(Kit::text("Other sign-in options (Device Code, Connection Code)",
                                      "Diğer giriş yöntemleri (Cihaz Kodu, Bağlantı Kodu)", l));
    optionsBox_->setVisible(uiState_.showOtherOptions);
    deviceCode_->setText(Kit::text("Device Code", "Cihaz Koduyla Bağlan", l));
    // Like the browser button, starting a device sign-in is blocked while any sign-in is in
    // progress.
    deviceCode_->setEnabled(!signingIn);
    connectionCode_->setText(Kit::text("Connection Code", "Bağlantı Kodu Gir", l));
    connectionCode_->setActive(uiState_.showManualToken);

    tokenRow_->setVisible(uiState_.showManualToken);
    const std::string host = Kit::portalHost().toStdString();
    const std::string prefix(Kit::connectionTokenPrefix);
    tokenField_->setPlaceholderText(Kit::text("Paste " + host + " connection code (" + prefix + "…)…",
                                              host + " bağlantı kodunu yapıştırın (" + prefix + "…)…", l));
    // The field is written only when it differs from the state, because QLineEdit::setText moves
    // the cursor to the end and clears undo history. After each keystroke the two already match,
    // so editing is not disturbed.
    const QString wanted = QString::fromStdString(uiState_.manualTokenInput);
    if (tokenField_->text() != wanted) {
        tokenField_->setText(wanted);
    }
    saveToken_->setText(Kit::text("Save", "Kaydet", l));
    // Save is enabled only for non-blank input: "   " disables it, while "  abc " enables it.
    saveToken_->setEnabled(!UnicodeText::trimmingWhitespace(uiState_.manualTokenInput).empty());
}

} // namespace quilkit
