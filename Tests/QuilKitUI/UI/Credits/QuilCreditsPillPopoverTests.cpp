/*
 * Exercises the credits header pill and its wallet popover against a fixture that owns a store, an
 * account manager and a scripted gateway; signIn and refresh put the store into each account state
 * before widgets are built or checked. The pill tests check that label, tooltip and health follow
 * the store's profile and the pill's language, that health picks colours from the glass tokens,
 * and that right-to-left layout moves the dot but not the amount. The popover tests cover the
 * balance card, the switch between signed-out and signed-in layouts as the store changes, refresh
 * controls during a refresh, and a pill click that presents a popup popover rebuilt on each
 * opening. After store changes the tests pump the event loop so the views catch up before they are
 * checked.
 */
#include "QuilKit/Design/QuilGlassButton.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/UI/Credits/QuilAppBudgetSummaryBlock.hpp"
#include "QuilKit/UI/Credits/QuilCreditsAuthBlock.hpp"
#include "QuilKit/UI/Credits/QuilCreditsHeaderPill.hpp"
#include "QuilKit/UI/Credits/QuilCreditsHeaderPillUIState.hpp"
#include "QuilKit/UI/Credits/QuilCreditsViewKit.hpp"
#include "QuilKit/UI/Credits/QuilCreditsWalletPopover.hpp"
#include "QuilKit/UI/Credits/QuilDisclosureButton.hpp"
#include "QuilKit/UI/Credits/QuilSymbolButton.hpp"

#include "Support/CreditsViewFixture.hpp"
#include "Support/PixelProbe.hpp"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTest>

#include <vector>

using namespace quilkit;

namespace {

using Pill = quiltest::CreditsViewFixture;

// Turns a design-token colour into a QColor so it can be compared with the kit's colour functions
// by EXPECT_EQ.
QColor token(const QuilColor& color) { return quilColor(color); }

} // namespace

TEST_F(Pill, LabelAndTooltipFollowTheAccount) {
    // Profile is the JSON the gateway returns on sign-in, or null for signed out; the other fields
    // are what the pill must show.
    struct Case {
        const char* profile; // absent: signed out
        QuilLanguage language;
        QString label;
        QString tooltip;
        QuilCreditsHealthStatus health;
    };
    // Amounts are micros over 1000: 2500000 micros reads "2,500 cr", with the grouping and unit of
    // the language. Without an email the tooltip names the account site, only the first budget
    // warning is appended after a dash, low_balance gives warning, and a negative balance shows 0
    // and critical.
    for (const Case& c : std::vector<Case>{
             {nullptr, QuilLanguage::en, "Credits", "Connect your account.lumigrove.example shared credits wallet",
              QuilCreditsHealthStatus::disconnected},
             {nullptr, QuilLanguage::tr, "Kredi", "account.lumigrove.example ortak kredi cüzdanınızı bağlayın",
              QuilCreditsHealthStatus::disconnected},
             {R"({"available_micros":2500000,"email":"ada@example.org"})", QuilLanguage::en, "2,500 cr",
              "2,500 cr · ada@example.org", QuilCreditsHealthStatus::healthy},
             {R"({"available_micros":2500000,"email":"ada@example.org"})", QuilLanguage::tr, "2.500 kr",
              "2.500 kr · ada@example.org", QuilCreditsHealthStatus::healthy},
             {R"({"available_micros":2500000})", QuilLanguage::en, "2,500 cr", "2,500 cr · account.lumigrove.example",
              QuilCreditsHealthStatus::healthy},
             {R"({"available_micros":2500000,"low_balance":true,"budget_warnings":[
                 {"kind":"a","severity":"info","message":"<b>x</b>"},{"kind":"b","severity":"info","message":"second"}]})",
              QuilLanguage::en, "2,500 cr", "2,500 cr · account.lumigrove.example — <b>x</b>", QuilCreditsHealthStatus::warning},
             {R"({"available_micros":-5})", QuilLanguage::en, "0 cr", "0 cr · account.lumigrove.example",
              QuilCreditsHealthStatus::critical},
         }) {
        // Tags each failure with the expected label and the profile, since all cases share one
        // test.
        SCOPED_TRACE(c.label.toStdString() + " " + (c.profile ? c.profile : "signed out"));
        // Cases share one store, so each sets the account state itself; signing out needs the
        // token cleared and a refresh before the store drops the previous case's account.
        if (c.profile) {
            signIn(c.profile);
        } else {
            manager->clearLocalToken();
            refresh();
        }
        // Built after the store is in the case's state, so the pill reads that state when it is
        // constructed.
        QuilCreditsHeaderPill pill(*store, QColor(Qt::cyan), c.language);
        EXPECT_EQ(pill.text(), c.label);
        EXPECT_EQ(pill.tooltipText(), c.tooltip);
        EXPECT_EQ(pill.health(), c.health);
        // Qt shows tooltips as rich text when they look like it: the tooltip is escaped.
        EXPECT_EQ(pill.toolTip(), QuilCreditsViewKit::tooltipText(c.tooltip));
        // The "<b>" from the warning message must not survive into the tooltip that Qt displays.
        EXPECT_FALSE(pill.toolTip().contains(QStringLiteral("<b>")));
    }
}

// Healthy and disconnected share the subtle border and have no triangle; warning and critical tint
// the border with their token at reduced alpha and draw a triangle in the token colour.
TEST(QuilCreditsHeaderPillColours, HealthPicksDotBorderAndTriangle) {
    using Kit = QuilCreditsViewKit;
    using H = QuilCreditsHealthStatus;
    EXPECT_EQ(Kit::healthDotColor(H::disconnected), token(QuilGlassTokens::textMuted()));
    EXPECT_EQ(Kit::healthDotColor(H::healthy), token(QuilGlassTokens::success()));
    EXPECT_EQ(Kit::healthDotColor(H::warning), token(QuilGlassTokens::warning()));
    EXPECT_EQ(Kit::healthDotColor(H::critical), token(QuilGlassTokens::danger()));
    EXPECT_EQ(Kit::healthBorderColor(H::disconnected), token(QuilGlassTokens::borderSubtle()));
    EXPECT_EQ(Kit::healthBorderColor(H::healthy), token(QuilGlassTokens::borderSubtle()));
    // Alpha and rgb are checked separately because the border is the token colour with only its
    // alpha lowered.
    EXPECT_NEAR(Kit::healthBorderColor(H::warning).alphaF(), 0.55, 0.01);
    EXPECT_EQ(Kit::healthBorderColor(H::warning).rgb(), token(QuilGlassTokens::warning()).rgb());
    EXPECT_NEAR(Kit::healthBorderColor(H::critical).alphaF(), 0.65, 0.01);
    EXPECT_EQ(Kit::healthBorderColor(H::critical).rgb(), token(QuilGlassTokens::danger()).rgb());
    // An invalid colour is what the kit returns for the states that get no triangle.
    EXPECT_FALSE(Kit::healthTriangleColor(H::healthy).isValid());
    EXPECT_FALSE(Kit::healthTriangleColor(H::disconnected).isValid());
    EXPECT_EQ(Kit::healthTriangleColor(H::warning), token(QuilGlassTokens::warning()));
    EXPECT_EQ(Kit::healthTriangleColor(H::critical), token(QuilGlassTokens::danger()));
}

TEST_F(Pill, APillWithATriangleIsWider) {
    // The same pill stays alive across both sign-ins, so its health and width must follow the
    // store without rebuilding it.
    signIn(R"({"available_micros":2500000})");
    QuilCreditsHeaderPill healthy(*store, QColor(Qt::cyan), QuilLanguage::en);
    const int plain = healthy.sizeHint().width();
    signIn(R"({"available_micros":2500000,"low_balance":true})");
    EXPECT_EQ(healthy.health(), QuilCreditsHealthStatus::warning);
    // Switching to low_balance turns health to warning, and the triangle adds more than 10 px to
    // the size hint.
    EXPECT_GT(healthy.sizeHint().width(), plain + 10);
}

// Right to left, the dot moves to the right end but the amount still reads "2,500 cr": the label's
// ink, column by column, is the same as left to right.
TEST_F(Pill, RightToLeftMirrorsThePiecesButNotTheAmount) {
    signIn(R"({"available_micros":2500000})");
    const auto draw = [this](Qt::LayoutDirection direction) {
        // As in a right-to-left application (-reverse), where painters start right to left too.
        QGuiApplication::setLayoutDirection(direction);
        // A black backdrop makes the white label and the green dot easy to tell apart when probing
        // pixels.
        QWidget backdrop;
        backdrop.setAutoFillBackground(true);
        QPalette palette = backdrop.palette();
        palette.setColor(QPalette::Window, Qt::black);
        backdrop.setPalette(palette);
        // Owned by the backdrop, so it is deleted when the lambda returns.
        auto* pill = new QuilCreditsHeaderPill(*store, QColor(Qt::cyan), QuilLanguage::en, &backdrop);
        quiltest::showAndSettle(backdrop, pill->sizeHint());
        // Pinned at the origin at its size hint so both directions give images of equal size.
        pill->setGeometry(QRect(QPoint(0, 0), pill->sizeHint()));
        const QImage image = quiltest::grabImage(*pill);
        // Restores left to right so the next draw and later tests start from the default
        // direction.
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
        return image;
    };
    const QImage ltr = draw(Qt::LeftToRight);
    const QImage rtl = draw(Qt::RightToLeft);
    ASSERT_EQ(ltr.size(), rtl.size());
    const int width = ltr.width();
    // The middle row passes through the dot.
    const int middle = ltr.height() / 2;
    // The health dot (the success green, where the label is white): 9 px in from the leading end.
    const auto dot = [](const QColor& c) { return c.greenF() > 0.5 && c.redF() < 0.45; };
    EXPECT_TRUE(dot(ltr.pixelColor(12, middle)));
    // Mirrored, x = 12 becomes width - 1 - 12 = width - 13, the same distance from the right edge.
    EXPECT_TRUE(dot(rtl.pixelColor(width - 13, middle)));
    EXPECT_FALSE(dot(rtl.pixelColor(12, middle)));
    // The label: 9 + 7 + 5 px in from the leading end, as wide as the rest of the pill.
    const int textWidth = width - 2 * 9 - 7 - 5;
    // Counts, for each of textWidth columns starting at left, the bright pixels (lightness above
    // 120); the profile is independent of where the label sits.
    const auto ink = [&](const QImage& image, int left) {
        std::vector<int> columns;
        for (int x = left; x < left + textWidth; ++x) {
            int count = 0;
            for (int y = 0; y < image.height(); ++y) {
                count += image.pixelColor(x, y).lightness() > 120 ? 1 : 0;
            }
            columns.push_back(count);
        }
        return columns;
    };
    // Right to left, the label begins 21 px from the right end; equal column profiles mean the
    // text is placed in mirror but drawn in reading order, not flipped.
    EXPECT_EQ(ink(rtl, width - 21 - textWidth), ink(ltr, 21));
}

TEST_F(Pill, TheBalanceCardShowsCreditsDollarsAndHeldAmounts) {
    struct Case {
        const char* profile;
        QString balance;
        QString dollars;
        bool showsEmail;
        QString held; // empty: not shown
    };
    // 2500000 micros is 2,500 cr and about $2.50; negative balances clamp to 0; an empty email
    // hides its label; held micros are shown in credits, 12500 as 12.5 and 1 as 0.
    for (const Case& c : std::vector<Case>{
             {R"({"available_micros":2500000,"email":"ada@example.org"})", "2,500 cr", "≈ $2.50", true, ""},
             {R"({"available_micros":-2500000,"email":""})", "0 cr", "≈ $0.00", false, ""},
             {R"({"available_micros":1000,"held_micros":1})", "1 cr", "≈ $0.00", false, "· Held: 0"},
             {R"({"available_micros":1000,"held_micros":12500})", "1 cr", "≈ $0.00", false, "· Held: 12.5"},
         }) {
        SCOPED_TRACE(c.profile);
        signIn(c.profile);
        QuilCreditsWalletPopover popover(*store, QColor(Qt::cyan), QuilLanguage::en);
        // Stops the case if the popover shows the signed-out layout, where the account labels
        // would mean nothing.
        ASSERT_TRUE(popover.showsAccount());
        EXPECT_EQ(popover.balanceLabel()->text(), c.balance);
        EXPECT_EQ(popover.dollarLabel()->text(), c.dollars);
        // isVisibleTo the popover checks visibility relative to it, since the popover itself is
        // never shown.
        EXPECT_EQ(popover.emailLabel()->isVisibleTo(&popover), c.showsEmail);
        EXPECT_EQ(popover.heldLabel()->isVisibleTo(&popover), !c.held.isEmpty());
        if (!c.held.isEmpty()) {
            EXPECT_EQ(popover.heldLabel()->text(), c.held);
        }
        EXPECT_FALSE(popover.errorBox()->isVisibleTo(&popover));
    }
}

TEST_F(Pill, SignedOutAndSignedInLayoutsSwitchWithTheStore) {
    // The fixture starts signed out, so the popover is first built in the signed-out layout.
    QuilCreditsWalletPopover popover(*store, QColor(Qt::cyan), QuilLanguage::en);
    EXPECT_FALSE(popover.showsAccount());
    EXPECT_EQ(popover.signedOutSentence()->text(),
              QStringLiteral("Connect your account.lumigrove.example account once to share Lumigrove AI credits and "
                             "per-app spending limits across all Lumigrove apps."));
    EXPECT_FALSE(popover.authBlock()->switchAccountButton()->isVisibleTo(&popover));

    // Signing in on the live store must switch the existing popover to the account layout without
    // rebuilding it.
    signIn(R"({"available_micros":2500000,"budget_warnings":[{"kind":"a","severity":"critical","message":"<b>x</b>"},
               {"kind":"b","severity":"info","message":"second"}]})");
    ASSERT_TRUE(popover.showsAccount());
    EXPECT_EQ(popover.balanceLabel()->text(), QStringLiteral("2,500 cr"));
    // One warningMessage label per budget warning, in order.
    const auto messages = popover.findChildren<QLabel*>(QStringLiteral("warningMessage"));
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0]->text(), QStringLiteral("<b>x</b>"));
    // Plain text, so the markup in the message is shown literally instead of rendered.
    EXPECT_EQ(messages[0]->textFormat(), Qt::PlainText);
    EXPECT_TRUE(popover.authBlock()->switchAccountButton()->isVisibleTo(&popover));

    // Portal buttons open the pages in the popover's language.
    const auto before = opened().size();
    const auto buttons = popover.findChildren<QAbstractButton*>();
    for (QAbstractButton* button : buttons) {
        // The buttons are found by their English text, so a change of label breaks this test.
        if (button->text() == QStringLiteral("Top Up ↗") || button->text() == QStringLiteral("Manage in Portal ↗")) {
            button->click();
        }
    }
    EXPECT_EQ(opened().size(), before + 2);

    // A refresh that fails keeps the account on screen and shows the error box, literally.
    gateway.setProfile("<b>not json</b>");
    store->refresh();
    // Waits for both the error and the end of the refresh, then pumps once more so the popover
    // handles the store's change.
    ASSERT_TRUE(pumpUntil([&] { return store->lastError().has_value() && !store->isRefreshing(); }));
    pump();
    EXPECT_TRUE(popover.showsAccount());
    ASSERT_TRUE(popover.errorBox()->isVisibleTo(&popover));
    EXPECT_EQ(popover.errorLabel()->textFormat(), Qt::PlainText);
    // The error label shows the store's error verbatim, as plain text.
    EXPECT_EQ(popover.errorLabel()->text(), QString::fromStdString(*store->lastError()));

    // Signing out brings the signed-out layout back.
    for (QAbstractButton* button : popover.findChildren<QAbstractButton*>()) {
        // Stops at the first "Sign Out" so it is clicked only once.
        if (button->text() == QStringLiteral("Sign Out")) {
            button->click();
            break;
        }
    }
    ASSERT_TRUE(pumpUntil([&] { return !store->isSignedIn(); }));
    pump();
    EXPECT_FALSE(popover.showsAccount());
    // Signing out also hides the error box left by the failed refresh.
    EXPECT_FALSE(popover.errorBox()->isVisibleTo(&popover));
}

TEST_F(Pill, RefreshControlsWaitWhileARefreshRuns) {
    signIn(R"({"available_micros":2500000})");
    QuilCreditsWalletPopover popover(*store, QColor(Qt::cyan), QuilLanguage::tr);
    // In Turkish the refresh icon's tooltip is "Yenile", escaped like every tooltip the kit sets.
    EXPECT_EQ(popover.refreshIcon()->toolTip(), QuilCreditsViewKit::tooltipText(QStringLiteral("Yenile")));
    store->refresh();
    QCoreApplication::processEvents(); // the view's update only; the refresh's result waits
    // While the store refreshes, the icon shows busy and both controls are disabled, so a second
    // refresh cannot be started from the popover.
    EXPECT_TRUE(popover.refreshIcon()->isBusy());
    EXPECT_FALSE(popover.refreshIcon()->isEnabled());
    EXPECT_FALSE(popover.refreshButton()->isEnabled());
    ASSERT_TRUE(pumpUntil([&] { return !store->isRefreshing(); }));
    pump();
    EXPECT_FALSE(popover.refreshIcon()->isBusy());
    EXPECT_TRUE(popover.refreshButton()->isEnabled());
}

TEST_F(Pill, AClickOpensThePopoverUnderThePillAndAnOutsideClickClosesIt) {
    signIn(R"({"available_micros":2500000})");
    QWidget window;
    // Owned by the window, which is shown so mapToGlobal and the popup's placement use real screen
    // positions.
    auto* pill = new QuilCreditsHeaderPill(*store, QColor(Qt::cyan), QuilLanguage::en, &window);
    pill->move(200, 20);
    window.resize(600, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Taken after signIn loaded the profile, to show that opening the popover does not fetch it
    // again.
    const int callsBefore = gateway.profileCalls();
    pill->click();
    ASSERT_NE(pill->popover(), nullptr);
    EXPECT_TRUE(pill->uiState()->isPopoverPresented());
    EXPECT_TRUE(pill->popover()->isVisible());
    // A Qt::Popup window is closed by Qt when the user clicks outside it.
    EXPECT_TRUE(pill->popover()->windowFlags().testFlag(Qt::Popup));
    const QPoint below = pill->mapToGlobal(QPoint(0, pill->height()));
    // The popover's top is at or below the pill's bottom edge, in global coordinates.
    EXPECT_GE(pill->popover()->geometry().top(), below.y());
    pump();
    EXPECT_EQ(gateway.profileCalls(), callsBefore); // fresh data: no second round

    // Closing clears the presented flag at once; the popover itself is deleted through a deferred
    // delete, which sendPostedEvents runs before popover() is checked.
    pill->popover()->close();
    EXPECT_FALSE(pill->uiState()->isPopoverPresented());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(pill->popover(), nullptr);
    // Each opening makes a new popover with closed disclosures.
    pill->click();
    ASSERT_NE(pill->popover(), nullptr);
    // A new popover each time, so the reconnect options start closed.
    EXPECT_FALSE(pill->popover()->authBlock()->uiState().showReconnectOptions);
    // A click while the popover is open closes it, and the same deferred delete follows.
    pill->click();
    EXPECT_FALSE(pill->uiState()->isPopoverPresented());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(pill->popover(), nullptr);
}
