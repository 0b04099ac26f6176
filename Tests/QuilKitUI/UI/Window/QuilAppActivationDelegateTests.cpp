/*
 * Tests QuilAppActivationDelegate in several areas: how it picks an application name from bundle
 * names, and the one lifecycle line it logs on launch. They also cover how launch work waits for
 * the event loop, how the first normal window is chosen as the studio window and brought forward,
 * and how reopen requests either restore a window or post a notification. The tests share
 * process-wide state: the main bundle, loggers looked up by name, and the default notification
 * center. Each test therefore uses its own logger name, and LaunchTest puts back the bundle it
 * changes.
 */
#include "QuilKit/UI/Window/QuilAppActivationDelegate.hpp"
#include "QuilKit/UI/Window/QuilFloatingPanel.hpp"
#include "QuilKit/UI/Window/QuilSingleInstanceChannel.hpp"
#include "QuilKit/Utilities/QuilAppLogger.hpp"
#include "QuilKit/Utilities/QuilBundle.hpp"
#include "QuilKit/Utilities/QuilNotificationCenter.hpp"

#include "Support/TestEnvironment.hpp"

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <gtest/gtest.h>

#include <fstream>

using namespace quilkit;
using Names = QuilAppActivationDelegate::BundleNames;

namespace {

// Reads the kernel's short name for this process from /proc/self/comm, keeping only the first
// line; this is the last fallback that applicationName is expected to return.
std::string processName() {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The cases show the order of precedence: the display name wins when present even if it is empty,
// then the name, then the process name. The final check stops the last case from passing only
// because both sides are empty.
TEST(AppActivationDelegate, NameFallsBackFromDisplayNameToNameToProcess) {
    EXPECT_EQ(QuilAppActivationDelegate::applicationName({"Studio", "studio-bin"}), "Studio");
    EXPECT_EQ(QuilAppActivationDelegate::applicationName({"", "studio-bin"}), "") << "an empty text counts";
    EXPECT_EQ(QuilAppActivationDelegate::applicationName({std::nullopt, "studio-bin"}), "studio-bin");
    EXPECT_EQ(QuilAppActivationDelegate::applicationName({std::nullopt, std::nullopt}), processName());
    EXPECT_FALSE(processName().empty());
}

// The main bundle without version keys, restored afterwards.
class LaunchTest : public ::testing::Test {
protected:
    // Copied when the fixture is built, before SetUp replaces the main bundle, so TearDown
    // restores the bundle exactly as it was.
    QuilBundle saved = QuilBundle::main();
    void SetUp() override {
        QuilBundle bare = saved;
        // Removing both version keys forces the delegate to use its fallback version text, which
        // the launch test expects to read "v1.0.0 (100)".
        bare.shortVersion.reset();
        bare.buildVersion.reset();
        QuilBundle::setMain(bare);
    }
    void TearDown() override { QuilBundle::setMain(saved); }
};

// The first provider field is nullopt, so the name comes from the second. Exactly one debug-level
// entry must exist under that logger, so a launch must log once and nothing more.
TEST_F(LaunchTest, LogsOneLifecycleLineWithFallbackVersionAndLinuxRelease) {
    QuilAppActivationDelegate delegate;
    delegate.setBundleNamesProvider([] { return Names{std::nullopt, "Launch Probe"}; });
    delegate.applicationDidFinishLaunching();
    const auto entries = QuilAppLogger::shared("Launch Probe").recentEntries(10, QuilLogLevel::debug);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].category, "lifecycle");
    EXPECT_EQ(entries[0].message,
              "Launch Probe v1.0.0 (100) launched (" + QuilAppActivationDelegate::operatingSystemDescription() + ")");
    // rfind with position 0 can only match at the start, so this checks that the description
    // begins with "Linux ".
    EXPECT_EQ(QuilAppActivationDelegate::operatingSystemDescription().rfind("Linux ", 0), 0u);
}

// Right after launchWhenEventLoopRuns the log is still empty. The entry only appears once qWaitFor
// spins the event loop, which it does for up to 5000 ms.
TEST(AppActivationDelegate, LaunchWaitsForTheEventLoop) {
    QuilAppActivationDelegate delegate;
    delegate.setBundleNamesProvider([] { return Names{"Event Loop Probe", std::nullopt}; });
    delegate.launchWhenEventLoopRuns();
    QuilAppLogger& logger = QuilAppLogger::shared("Event Loop Probe");
    EXPECT_TRUE(logger.recentEntries(10, QuilLogLevel::debug).empty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return logger.recentEntries(10, QuilLogLevel::debug).size() == 1; }, 5000));
}

// The panel and the Qt::Tool widget are passed over, and studio is the first normal top-level
// widget created. Another window is already shown, yet studio is still shown and activated, but
// only after a delay, so it is hidden straight after applicationDidFinishLaunching.
TEST(AppActivationDelegate, LaunchBringsTheFirstNormalWindowForwardOnlyAfterTheDelay) {
    QuilAppActivationDelegate delegate;
    delegate.setBundleNamesProvider([] { return Names{"Launch Order", std::nullopt}; });
    QuilFloatingPanel panel;
    QWidget tool(nullptr, Qt::Tool);
    QWidget studio;
    QWidget second;
    second.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&second));

    delegate.applicationDidFinishLaunching();
    EXPECT_FALSE(studio.isVisible()) << "nothing before the delay";
    EXPECT_TRUE(QTest::qWaitFor([&] { return studio.isVisible(); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &studio; }, 5000));
    EXPECT_FALSE(panel.isVisible());
    EXPECT_FALSE(tool.isVisible());
}

// With only a floating panel, a Qt::Tool and a Qt::Popup there is no studio window. Bringing to
// front and reopening must show none of them, and reopen still returns true.
TEST(AppActivationDelegate, OnlyPanelsMeansNothingIsBroughtForward) {
    QuilAppActivationDelegate delegate;
    QuilFloatingPanel panel;
    QWidget tool(nullptr, Qt::Tool);
    QWidget popup(nullptr, Qt::Popup);
    EXPECT_EQ(QuilAppActivationDelegate::studioWindow(), nullptr);
    QuilAppActivationDelegate::bringStudioWindowToFront();
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(false));
    EXPECT_FALSE(panel.isVisible() || tool.isVisible() || popup.isVisible());
}

// child is a plain child widget, not a window. The dialog is a window despite its parent and is
// created before later, so creation order picks it; none of these widgets is ever shown.
TEST(AppActivationDelegate, StudioWindowIsTheFirstNormalWindowMadeEvenWithAParent) {
    QuilAppActivationDelegate delegate;
    QWidget owner(nullptr, Qt::Tool);
    QWidget child(&owner);
    QDialog dialog(&owner);
    QWidget later;
    EXPECT_EQ(QuilAppActivationDelegate::studioWindow(), &dialog);
}

TEST(AppActivationDelegate, MinimisedStudioWindowIsRestored) {
    QuilAppActivationDelegate delegate;
    QWidget studio;
    studio.showMinimized();
    // Lets the minimise request take effect before the visibility checks run.
    QCoreApplication::processEvents();
    EXPECT_FALSE(QuilAppActivationDelegate::hasVisibleWindows()) << "minimised is not visible";
    QuilAppActivationDelegate::bringStudioWindowToFront();
    EXPECT_FALSE(studio.isMinimized());
    EXPECT_TRUE(studio.isVisible());
    EXPECT_TRUE(QuilAppActivationDelegate::hasVisibleWindows());
}

// Reopen with no visible window returns true and posts the reopen notification once without
// showing studio. Once studio is visible, a reopen passing true posts nothing, so the count stays
// at 1.
TEST(AppActivationDelegate, ReopenWithoutVisibleWindowPostsOnceAndBringsNothingForward) {
    QuilAppActivationDelegate delegate;
    QWidget studio;
    int posted = 0;
    QuilObservation observation(QuilNotificationCenter::defaultCenter(),
                                QuilAppActivationDelegate::reopenStudioWindowNotification,
                                [&](const QuilNotification&) { ++posted; });
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(false));
    EXPECT_EQ(posted, 1);
    EXPECT_FALSE(studio.isVisible());

    studio.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&studio));
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(true));
    EXPECT_EQ(posted, 1);
}

TEST(AppActivationDelegate, LaterLaunchRunsTheReopenHandling) {
    // XDG_RUNTIME_DIR points at a fresh temporary directory only for the scope of this test.
    quiltest::TempDir runtime;
    quiltest::ScopedEnv variable("XDG_RUNTIME_DIR", runtime.path().c_str());
    QuilAppActivationDelegate delegate;
    QuilSingleInstanceChannel channel(QStringLiteral("com.lumigrove.reopen-delegate"));
    ASSERT_TRUE(channel.becomePrimary());
    // Emitting argumentsReceived stands for a later launch reaching the primary instance. The
    // delegate answers with reopen handling, and since no window exists it posts exactly once.
    delegate.handleReopenFrom(channel);
    int posted = 0;
    QuilObservation observation(QuilNotificationCenter::defaultCenter(),
                                QuilAppActivationDelegate::reopenStudioWindowNotification,
                                [&](const QuilNotification&) { ++posted; });
    Q_EMIT channel.argumentsReceived({});
    EXPECT_EQ(posted, 1) << "no window is visible";
}

} // namespace
