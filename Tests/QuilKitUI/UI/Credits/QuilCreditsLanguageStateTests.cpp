#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"
#include "QuilKit/UI/Credits/QuilCompactProgressBar.hpp"
#include "QuilKit/UI/Credits/QuilCreditsHeaderPill.hpp"
#include "QuilKit/UI/Credits/QuilCreditsWalletPopover.hpp"
#include "QuilKit/UI/Language/QuilLanguageAwareUIState.hpp"
#include "QuilKit/Utilities/QuilNotificationCenter.hpp"

#include "Support/CreditsViewFixture.hpp"
#include "Support/PixelProbe.hpp"
#include "Support/StillRunningThread.hpp"

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <cmath>
#include <limits>
#include <new>
#include <thread>

using namespace quilkit;

namespace {

void postLanguageChange(QuilLanguage language) {
    QuilNotificationCenter::defaultCenter().post(std::string(QuilLanguage::didChangeNotification), language);
}

} // namespace

TEST(QuilLanguageAwareUIState, CountsEachChangeOnTheGuiThreadEvenWhenPostedElsewhere) {
    QuilLanguageAwareUIState state;
    EXPECT_EQ(state.languageRevision(), 0);
    postLanguageChange(QuilLanguage::tr);
    // Queued: nothing changes before the event loop runs.
    EXPECT_EQ(state.languageRevision(), 0);
    std::thread([] { postLanguageChange(QuilLanguage::en); }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(state.languageRevision(), 2);
}

TEST(QuilLanguageAwareUIState, CountsAChangePostedByAThreadThatGoesOnRunning) {
    // The poster is not joined before the count is read: only the queued call carries what the
    // poster made for it to the GUI thread.
    QuilLanguageAwareUIState state;
    std::vector<std::int64_t> announced;
    QObject::connect(&state, &QuilLanguageAwareUIState::languageRevisionChanged,
                     [&](std::int64_t revision) { announced.push_back(revision); });
    quiltest::StillRunningThread poster([] { postLanguageChange(QuilLanguage::tr); });
    ASSERT_TRUE(poster.waitUntilWorkDone());
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.languageRevision() == 1; }, 30000));
    EXPECT_EQ(announced, std::vector<std::int64_t>{1});
}

TEST(QuilLanguageAwareUIState, ADestroyedStateIgnoresTheNotification) {
    // The successor is built in the very memory of the destroyed state, so an increment or an
    // observer that outlived the first one would land on it and show in its count.
    alignas(QuilLanguageAwareUIState) unsigned char storage[sizeof(QuilLanguageAwareUIState)];
    auto* state = new (storage) QuilLanguageAwareUIState;
    postLanguageChange(QuilLanguage::tr);
    state->~QuilLanguageAwareUIState(); // with its increment still queued
    postLanguageChange(QuilLanguage::en); // and a notification after it is gone

    auto* successor = new (storage) QuilLanguageAwareUIState;
    std::vector<std::int64_t> announced;
    QObject::connect(successor, &QuilLanguageAwareUIState::languageRevisionChanged,
                     [&](std::int64_t revision) { announced.push_back(revision); });
    QCoreApplication::processEvents();
    EXPECT_EQ(successor->languageRevision(), 0);
    EXPECT_TRUE(announced.empty());

    // The successor counts its own notifications once each.
    postLanguageChange(QuilLanguage::tr);
    QCoreApplication::processEvents();
    EXPECT_EQ(successor->languageRevision(), 1);
    EXPECT_EQ(announced, std::vector<std::int64_t>{1});
    successor->~QuilLanguageAwareUIState();
}

using CreditsLanguage = quiltest::CreditsViewFixture;

TEST_F(CreditsLanguage, AnOverrideStaysWhileAViewWithoutOneFollowsTheInterfaceLanguage) {
    QuilCreditsHeaderPill turkish(*store, QColor(Qt::cyan), QuilLanguage::tr);
    QuilCreditsHeaderPill following(*store, QColor(Qt::cyan), std::nullopt);
    EXPECT_EQ(turkish.text(), QStringLiteral("Kredi"));
    EXPECT_EQ(following.text(), QStringLiteral("Credits"));

    QuilLanguage::setCurrent(QuilLanguage::tr);
    pump();
    EXPECT_EQ(following.text(), QStringLiteral("Kredi"));
    QuilLanguage::setCurrent(QuilLanguage::en);
    pump();
    EXPECT_EQ(turkish.text(), QStringLiteral("Kredi"));
    EXPECT_EQ(turkish.toolTip().contains(QStringLiteral("ortak kredi")), true);
    EXPECT_EQ(following.text(), QStringLiteral("Credits"));

    // A popover opened now takes the language in force; one given a language keeps it.
    QuilLanguage::setCurrent(QuilLanguage::tr);
    pump();
    following.click();
    ASSERT_NE(following.popover(), nullptr);
    EXPECT_EQ(following.popover()->titleLabel()->text(), QStringLiteral("Lumigrove Kredisi"));
    QuilCreditsWalletPopover english(*store, QColor(Qt::cyan), QuilLanguage::en);
    QuilLanguage::setCurrent(QuilLanguage::en);
    pump();
    EXPECT_EQ(english.titleLabel()->text(), QStringLiteral("Lumigrove Credits"));
    // The open popover was given the pill's language when it opened: it stays Turkish.
    ASSERT_NE(following.popover(), nullptr);
    EXPECT_EQ(following.popover()->titleLabel()->text(), QStringLiteral("Lumigrove Kredisi"));
}

TEST(QuilCompactProgressBar, FillsFromTheLeadingEdgeWithAtLeastASliver) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double ratio;
        qreal fill;
    };
    for (const Case& c : std::vector<Case>{{0.001, 4}, {0, 0}, {-0.5, 0}, {7, 300}, {nan, 0}, {0.5, 150}, {1, 300}}) {
        EXPECT_EQ(QuilCompactProgressBar::fillWidth(c.ratio, 300), c.fill) << c.ratio;
    }

    QWidget window;
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::black);
    window.setPalette(palette);
    auto* bar = new QuilCompactProgressBar(0.001, QColor(255, 0, 0), &window);
    bar->setGeometry(0, 0, 300, QuilCompactProgressBar::barHeight);
    quiltest::showAndSettle(window, QSize(300, 5));
    EXPECT_EQ(bar->height(), 5);
    const QImage image = quiltest::grabImage(window);
    EXPECT_TRUE(quiltest::colorNear(quiltest::pixel(image, {2, 2}), QColor(255, 0, 0), 40));
    EXPECT_TRUE(quiltest::colorNear(quiltest::pixel(image, {20, 2}),
                                    quiltest::over(quilColor(QuilGlassTokens::surface2()), Qt::black)));
}
