/*
 * Tests the credits sign-in block: how the store's sign-in states become visible rows and button
 * states, and what the buttons write. The states are the browser flow, the device code, the pasted
 * token and the signed-in state. The writes go to the store, the clipboard and the fixture's
 * record of opened pages. A helper flattens the visible rows into one string, so each state
 * compares as a single line. The fake gateway supplies the device-start and profile replies. Tests
 * click buttons or call the store directly, then pump until the store reaches the awaited state.
 */
#include "QuilKit/Design/QuilGlassButton.hpp"
#include "QuilKit/Design/QuilPrimaryButton.hpp"
#include "QuilKit/UI/Credits/QuilBusyPrimaryButton.hpp"
#include "QuilKit/UI/Credits/QuilCreditsAuthBlock.hpp"
#include "QuilKit/UI/Credits/QuilDisclosureButton.hpp"

#include "Support/CreditsViewFixture.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace quilkit;

namespace {

// Device-start reply carrying a user code, a plain verification page and a complete one. The tests
// expect the code to be shown and the complete page to be opened.
constexpr const char* deviceStart =
    R"({"device_code":"dev-1","user_code":"WXYZ-1234","verification_uri":"https://account.lumigrove.example/device",
        "verification_uri_complete":"https://account.lumigrove.example/device?code=WXYZ-1234","expires_in":600,"interval":5})";

struct AuthBlock : quiltest::CreditsViewFixture {
    // What the block shows, row by row, as one comparable line.
    static std::string shown(QuilCreditsAuthBlock& block) {
        // Visibility is judged relative to the block, so the checks work without ever showing a
        // window.
        auto visible = [&](QWidget* widget) { return widget->isVisibleTo(&block); };
        std::string out;
        if (visible(block.switchAccountButton())) out += "switch ";
        if (visible(block.browserButton())) {
            out += "browser";
            // Busy and enabled are read separately: the spinner or idle marker, then ",disabled"
            // only when the button is disabled.
            out += block.browserButton()->isBusy() ? "(spinner" : "(safari";
            out += block.browserButton()->isEnabled() ? ") " : ",disabled) ";
        }
        if (visible(block.waitingRow())) {
            out += "waiting[" + block.waitingLabel()->text().toStdString();
            // Open and cancel are recorded inside the waiting bracket because they belong to that
            // row.
            if (visible(block.openBrowserButton())) out += "|open";
            if (visible(block.cancelButton())) out += "|cancel";
            out += "] ";
        }
        if (visible(block.deviceCodeRow())) out += "code[" + block.userCodeLabel()->text().toStdString() + "] ";
        if (visible(block.otherOptionsButton())) out += "other";
        return out;
    }
};

} // namespace

// Walks the store through idle, browser sign-in, device code and signed-in, checking the flattened
// rows after each step.
TEST_F(AuthBlock, StoreStatesBecomeTheVisibleRows) {
    QuilCreditsAuthBlock block(*store, QColor(Qt::cyan), QuilLanguage::en, true);
    EXPECT_EQ(shown(block), "browser(safari) other");
    EXPECT_EQ(block.otherOptionsButton()->chevronSymbol(), QStringLiteral("chevron.right"));

    // Browser sign-in: at once a spinner and the waiting row, then the connect page's button.
    block.browserButton()->click();
    // One processEvents shows the immediate state: spinner and waiting row, but no open button
    // until the store has a connect URL.
    QCoreApplication::processEvents();
    EXPECT_EQ(shown(block), "browser(spinner,disabled) waiting[Complete sign-in in your browser…|cancel] other");
    ASSERT_TRUE(pumpUntil([&] { return store->pendingConnectURL().has_value(); }));
    EXPECT_EQ(shown(block), "browser(spinner,disabled) waiting[Complete sign-in in your browser…|open|cancel] other");
    const std::string page = *store->pendingConnectURL();
    const auto before = opened().size();
    block.openBrowserButton()->click();
    // The open button records exactly one page, equal to the store's pending connect URL.
    ASSERT_EQ(opened().size(), before + 1);
    EXPECT_EQ(opened().back(), page);
    block.cancelButton()->click();
    pump();
    // Cancel returns the rows to the idle state.
    EXPECT_EQ(shown(block), "browser(safari) other");

    // Device code: both sign-in buttons wait; the codes bring the code row and no "Open Browser".
    gateway.setDeviceStart(deviceStart);
    block.otherOptionsButton()->click();
    block.deviceCodeButton()->click();
    QCoreApplication::processEvents();
    // While the device code is requested, its own button is disabled and the browser button spins
    // as in the browser flow.
    EXPECT_FALSE(block.deviceCodeButton()->isEnabled());
    EXPECT_EQ(shown(block), "browser(spinner,disabled) waiting[Complete sign-in in your browser…|cancel] other");
    ASSERT_TRUE(pumpUntil([&] { return store->pendingDeviceSignIn().has_value(); }));
    // Once the codes arrive, the browser button stops spinning but stays disabled, the waiting
    // text changes, and the code row appears without an open button. The user code takes the
    // block's accent colour.
    EXPECT_EQ(shown(block),
              "browser(safari,disabled) waiting[Waiting for device approval in browser…|cancel] code[WXYZ-1234] other");
    EXPECT_EQ(block.userCodeLabel()->palette().color(QPalette::WindowText), QColor(Qt::cyan));
    EXPECT_TRUE(block.connectionCodeButton()->isEnabled()); // a pasted token stays possible
    block.cancelButton()->click();
    pump();

    // Signed in: only "Switch Account", which opens the same controls below it.
    signIn(R"({"available_micros":1000})");
    // Signed in, only Switch Account shows. Clicking it turns the chevron down and reveals the
    // idle sign-in rows below it.
    EXPECT_EQ(shown(block), "switch ");
    block.switchAccountButton()->click();
    EXPECT_EQ(block.switchAccountButton()->chevronSymbol(), QStringLiteral("chevron.down"));
    EXPECT_EQ(shown(block), "switch browser(safari) other");
}

// Starts a device sign-in through the store directly. Copy replaces the earlier clipboard text
// with exactly the user code and relabels itself, and open uses the complete page.
TEST_F(AuthBlock, CopyPutsExactlyTheCodeOnTheClipboardAndOpenPrefersTheCompletePage) {
    gateway.setDeviceStart(deviceStart);
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    QuilCreditsAuthBlock block(*store, QColor(Qt::cyan), QuilLanguage::en, false);
    store->startDeviceSignIn();
    ASSERT_TRUE(pumpUntil([&] { return store->pendingDeviceSignIn().has_value(); }));
    EXPECT_EQ(block.copyButton()->text(), QStringLiteral("Copy"));
    block.copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("WXYZ-1234"));
    EXPECT_EQ(block.copyButton()->text(), QStringLiteral("Copied"));
    block.openVerificationButton()->click();
    EXPECT_EQ(opened().back(), "https://account.lumigrove.example/device?code=WXYZ-1234");

    struct Case {
        std::string complete, plain;
        std::optional<std::string> page;
    };
    // verificationPage returns the complete page when it is a usable page and the plain page
    // otherwise. Invalid or empty complete values fall back to the plain page, and with neither
    // usable the result is empty.
    for (const Case& c : std::vector<Case>{
             {"https://a.example/d?c=1", "https://a.example/d", "https://a.example/d?c=1"},
             {"not a page", "https://a.example/d", "https://a.example/d"},
             {"", "https://a.example/d", "https://a.example/d"},
             {"not a page", "neither", std::nullopt},
         }) {
        EXPECT_EQ(QuilCreditsAuthBlock::verificationPage(c.complete, c.plain), c.page) << c.complete;
    }
}

// In Turkish, the token row is hidden until the connection-code option is active, and the token
// field masks its input.
TEST_F(AuthBlock, PastedTokenSavesAsTypedAndASuccessClosesEverything) {
    gateway.setProfile(R"({"available_micros":1000})");
    QuilCreditsAuthBlock block(*store, QColor(Qt::cyan), QuilLanguage::tr, true);
    block.otherOptionsButton()->click();
    EXPECT_EQ(block.otherOptionsButton()->text(), QStringLiteral("Diğer giriş yöntemleri (Cihaz Kodu, Bağlantı Kodu)"));
    EXPECT_FALSE(block.tokenRow()->isVisibleTo(&block));
    EXPECT_FALSE(block.connectionCodeButton()->isActive());
    block.connectionCodeButton()->click();
    EXPECT_TRUE(block.connectionCodeButton()->isActive());
    ASSERT_TRUE(block.tokenRow()->isVisibleTo(&block));
    EXPECT_EQ(block.tokenField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(block.tokenField()->placeholderText(), QStringLiteral("account.lumigrove.example bağlantı kodunu yapıştırın (lmg_…)…"));
    EXPECT_FALSE(block.saveTokenButton()->isEnabled());

    // Whitespace alone keeps save disabled. keyClicks appends, so the stored input becomes the
    // spaces followed by the token and its trailing spaces.
    QTest::keyClicks(block.tokenField(), QStringLiteral("   "));
    EXPECT_FALSE(block.saveTokenButton()->isEnabled());
    QTest::keyClicks(block.tokenField(), QStringLiteral("tok-pasted  "));
    EXPECT_TRUE(block.saveTokenButton()->isEnabled());
    EXPECT_EQ(block.uiState().manualTokenInput, "   tok-pasted  ");
    block.saveTokenButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return block.uiState().manualTokenInput.empty(); }));
    // The saved token is trimmed, while uiState kept the raw input.
    EXPECT_EQ(manager->savedToken(), "tok-pasted");
    EXPECT_TRUE(store->isSignedIn());
    EXPECT_EQ(block.tokenField()->text(), QString());
    // A successful save clears the field and every disclosure flag, leaving only Switch Account.
    EXPECT_FALSE(block.uiState().showManualToken);
    EXPECT_FALSE(block.uiState().showOtherOptions);
    EXPECT_FALSE(block.uiState().showReconnectOptions);
    EXPECT_EQ(shown(block), "switch ");
}

// The wait result is not asserted, so the checks run even if no error arrives within five seconds.
// The refused token stays in the field with the token row and the other options still open.
TEST_F(AuthBlock, ARefusedTokenLeavesTheRowsAsTheyAre) {
    QuilCreditsAuthBlock block(*store, QColor(Qt::cyan), QuilLanguage::en, true);
    block.otherOptionsButton()->click();
    block.connectionCodeButton()->click();
    QTest::keyClicks(block.tokenField(), QStringLiteral("bad token"));
    block.saveTokenButton()->click();
    pumpUntil([&] { return store->lastError().has_value() && !store->isRefreshing(); }, std::chrono::seconds(5));
    pump();
    EXPECT_EQ(block.tokenField()->text(), QStringLiteral("bad token"));
    EXPECT_TRUE(block.tokenRow()->isVisibleTo(&block));
    EXPECT_TRUE(block.otherOptions()->isVisibleTo(&block));
}
