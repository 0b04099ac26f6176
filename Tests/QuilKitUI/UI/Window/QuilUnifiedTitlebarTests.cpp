/*
 * Tests the unified title bar pieces: metrics that place content beside the window buttons,
 * configure and measure on a real window, and the observer that re-measures as the window changes.
 * It also covers the drag area's double-click and move handling, the header bar's layout in both
 * directions, and the buttons. RecordingOperations takes the window operations and logs which of
 * minimize, zoom and startMove was asked for, so requests are checked without moving real windows.
 */
#include "QuilKit/UI/Window/QuilTitlebarObserver.hpp"
#include "QuilKit/UI/Window/QuilUnifiedHeaderBar.hpp"
#include "QuilKit/UI/Window/QuilUnifiedTitlebar.hpp"
#include "QuilKit/UI/Window/QuilWindowButtons.hpp"
#include "QuilKit/UI/Window/QuilWindowDragArea.hpp"

#include "Support/PixelProbe.hpp"
#include "Support/TestEnvironment.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>
#include <QToolBar>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace quilkit;

namespace {

using Metrics = QuilUnifiedTitlebarMetrics;

TEST(UnifiedTitlebarMetrics, CalculateFallsBackForValuesNotAboveZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double maxX, centre, bottom;
        bool fullScreen;
        double gap;
        Metrics expected;
    };
    // As the rows show, 72 + 14 gives the clearance 86, and a bottom of 28.2 + 14 = 42.2 comes out
    // as 43, so that sum is rounded up. A zero, negative or NaN value falls back to 93, 26 or 23.
    // Full screen gives 16, 0 and 16 whatever was measured.
    for (const Case& c : std::vector<Case>{
             {0, 20, 30, false, 14, {93, 20, 30, 44, false}},
             {-5, 20, 30, false, 14, {93, 20, 30, 44, false}},
             {nan, 20, 30, false, 14, {93, 20, 30, 44, false}},
             {69.5, 0, 0, false, 14, {84, 26, 23, 37, false}},
             {69.5, nan, nan, false, 14, {84, 26, 23, 37, false}},
             {72, 26, 28.2, false, 14, {86, 26, 28.2, 43, false}},
             {72, 26, 32, true, 14, {16, 26, 0, 16, true}},
             {nan, nan, nan, true, 14, {16, 26, 0, 16, true}},
         }) {
        SCOPED_TRACE(::testing::Message() << c.maxX << ", " << c.centre << ", " << c.bottom << ", " << c.fullScreen);
        EXPECT_EQ(Metrics::calculate(c.maxX, c.centre, c.bottom, c.fullScreen, 16, c.gap, 14), c.expected);
    }
    EXPECT_EQ(Metrics{}, (Metrics{93, 26, 33, 37, false})) << "the defaults before any measurement";
}

class UnifiedTitlebarWindowTest : public ::testing::Test {
protected:
    QWidget window;
    void SetUp() override { window.resize(640, 400); }
};

TEST_F(UnifiedTitlebarWindowTest, ConfiguredWindowIsFramelessWithButtonsMeasuredAtItsTopLeadingCorner) {
    // Set before configure, so the test sees that configure adds the frameless flag without
    // dropping others.
    window.setWindowFlag(Qt::WindowStaysOnTopHint);
    QuilUnifiedTitlebar::configure(window, QuilUnifiedTitlebarMode::unifiedHeader);
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint) << "other flags stay";
    QuilWindowButtons* buttons = QuilUnifiedTitlebar::windowButtons(window);
    ASSERT_NE(buttons, nullptr);
    // Worked through: the discs' right edge 72 + 14 gives 86, their bottom is 26 + 6 = 32, and 32
    // + 14 gives 46.
    quiltest::showAndSettle(window, {640, 400});
    // Three 12 px discs from x 20 to 72, centred 26 px below the top.
    EXPECT_EQ(QuilUnifiedTitlebar::measure(window), (Metrics{86, 26, 32, 46, false}));

    buttons->zoomButton()->hide();
    // Without zoom the last visible disc ends at 52, so the clearance drops to 66.
    EXPECT_EQ(QuilUnifiedTitlebar::measure(window), (Metrics{66, 26, 32, 46, false}));
    for (QAbstractButton* b : {buttons->closeButton(), buttons->minimizeButton()}) {
        b->hide();
    }
    // With no visible disc, every measured value takes its fallback.
    EXPECT_EQ(QuilUnifiedTitlebar::measure(window), (Metrics{93, 26, 23, 37, false}));

    window.showFullScreen();
    QCoreApplication::processEvents();
    // Full screen gives the full-screen result, whatever the buttons measure.
    EXPECT_EQ(QuilUnifiedTitlebar::measure(window, 16, 14), (Metrics{16, 26, 0, 16, true}));
}

TEST_F(UnifiedTitlebarWindowTest, WindowWithoutButtonsMeasuresAsTheFallback) {
    // An unconfigured window has no buttons, so it measures exactly like one with every button
    // hidden.
    EXPECT_EQ(QuilUnifiedTitlebar::measure(window), (Metrics{93, 26, 23, 37, false}));
}

TEST_F(UnifiedTitlebarWindowTest, MarkerToolbarIsAddedOnceReplacesOthersAndOnlyItIsRemoved) {
    // The marker toolbar is recognised by its object name, taken from toolbarIdentifier.
    const QString marker = QString::fromLatin1(QuilUnifiedTitlebar::toolbarIdentifier);
    auto toolbars = [&] { return window.findChildren<QToolBar*>(QString(), Qt::FindDirectChildrenOnly); };

    QuilUnifiedTitlebar::configure(window, QuilUnifiedTitlebarMode::unifiedHeader);
    // A second unifiedHeader configure must add no toolbar and decorate nothing again.
    QuilUnifiedTitlebar::configure(window, QuilUnifiedTitlebarMode::unifiedHeader);
    ASSERT_EQ(toolbars().size(), 1);
    EXPECT_EQ(toolbars().first()->objectName(), marker);
    EXPECT_EQ(window.findChildren<QuilWindowButtons*>().size(), 1) << "decorated once";

    // Switching to fullHeightSidebar removes the marker toolbar.
    QuilUnifiedTitlebar::configure(window, QuilUnifiedTitlebarMode::fullHeightSidebar);
    EXPECT_TRUE(toolbars().isEmpty());

    // A toolbar of the window's own, under another name, which sidebar mode must leave alone.
    auto* own = new QToolBar(&window);
    own->setObjectName(QStringLiteral("app.toolbar"));
    QuilUnifiedTitlebar::configure(window, QuilUnifiedTitlebarMode::fullHeightSidebar);
    ASSERT_EQ(toolbars().size(), 1) << "another toolbar stays in sidebar mode";
    EXPECT_EQ(toolbars().first(), own);

    QuilUnifiedTitlebar::configure(window, QuilUnifiedTitlebarMode::unifiedHeader);
    ASSERT_EQ(toolbars().size(), 1) << "the marker replaces the other toolbar";
    EXPECT_EQ(toolbars().first()->objectName(), marker);
}

TEST_F(UnifiedTitlebarWindowTest, ObserverReportsEachNewMeasurementOnce) {
    std::vector<Metrics> reports;
    QuilTitlebarObserver observer;
    observer.onMetricsChange = [&](const Metrics& m) { reports.push_back(m); };
    observer.attach(&window);
    quiltest::showAndSettle(window, {640, 400});
    // The short wait lets any queued re-measurement run, so a duplicate report would show up.
    QTest::qWait(20);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.back(), (Metrics{86, 26, 32, 46, false}));

    window.resize(800, 500);
    QTest::qWait(20);
    // Attaching again to the same window must not report unchanged metrics.
    observer.attach(&window);
    EXPECT_EQ(reports.size(), 1u) << "the buttons did not move relative to the top edge";

    window.showFullScreen();
    QTest::qWait(20);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports.back().isFullScreen);

    // Attaching nullptr detaches, so later window changes report nothing.
    observer.attach(nullptr);
    EXPECT_EQ(observer.observedWindow(), nullptr);
    window.showNormal();
    QTest::qWait(20);
    EXPECT_EQ(reports.size(), 2u) << "a detached observer reports nothing";
}

// Records what a title bar asked of its window.
struct RecordingOperations final : QuilWindowOperations {
    std::vector<std::string> calls;
    void minimize(QWidget&) override { calls.push_back("minimize"); }
    void zoom(QWidget&) override { calls.push_back("zoom"); }
    void startMove(QWidget&) override { calls.push_back("move"); }
};

TEST(WindowDragArea, DoubleClickFollowsTheDesktopPreference) {
    struct Case {
        std::optional<std::string> preference;
        std::vector<std::string> expected;
    };
    // Only the exact strings "minimize" and "none" change the outcome; any other value, other
    // casing, or no preference at all zooms.
    for (const Case& c : std::vector<Case>{
             {"minimize", {"minimize"}},
             {"none", {}},
             {"toggle-maximize", {"zoom"}},
             {"lower", {"zoom"}},
             {"Minimize", {"zoom"}},
             {std::nullopt, {"zoom"}},
         }) {
        SCOPED_TRACE(c.preference.value_or("(no schema)"));
        QWidget window;
        auto* area = new QuilWindowDragArea(&window);
        area->setGeometry(0, 0, 200, 52);
        RecordingOperations operations;
        area->setWindowOperations(&operations);
        // The provider replaces reading the desktop setting, so each case sets the preference
        // itself.
        area->setPreferenceProvider([&] { return c.preference; });
        quiltest::showAndSettle(window, {200, 100});
        QTest::mouseDClick(area, Qt::LeftButton, {}, QPoint(100, 20));
        EXPECT_EQ(operations.calls, c.expected);
    }
}

TEST(WindowDragArea, DesktopPreferenceIsReadWithoutASessionWhenTheSchemaExists) {
    // In-memory settings hold the schema's default; without the schema there is no preference.
    quiltest::ScopedEnv backend("GSETTINGS_BACKEND", "memory");
    const std::optional<std::string> preference = quilDesktopTitlebarDoubleClickPreference();
    // The schema may be missing; the value is checked only when one is read, while the mapping is
    // checked either way.
    if (preference) {
        EXPECT_EQ(*preference, "toggle-maximize");
    }
    // Both "toggle-maximize" and no preference map to zoom, so this holds in either case.
    EXPECT_EQ(quilTitlebarDoubleClickAction(preference), QuilTitlebarDoubleClickAction::zoom);
}

TEST(WindowDragArea, PressAndThirdClickMoveTheWindowWhileChildrenKeepTheirClicks) {
    QuilUnifiedHeaderBar header(QColor(20, 20, 40));
    auto* label = new QLabel(QStringLiteral("Title"));
    header.contentLayout()->addWidget(label);
    header.contentLayout()->addStretch();
    RecordingOperations operations;
    header.setWindowOperations(&operations);
    // With "none" the double click does nothing, so each recorded call comes from a press.
    header.setPreferenceProvider([] { return std::optional<std::string>("none"); });
    quiltest::showAndSettle(header, {500, 52});

    QTest::mousePress(&header, Qt::LeftButton, {}, QPoint(400, 20));
    QTest::mouseRelease(&header, Qt::LeftButton, {}, QPoint(400, 20));
    QTest::mouseDClick(&header, Qt::LeftButton, {}, QPoint(400, 20));
    // Qt has no triple click: the third click is a press.
    QTest::mousePress(&header, Qt::LeftButton, {}, QPoint(400, 20));
    // The double click itself does what the preference says ("none": nothing), never a move.
    EXPECT_EQ(operations.calls, (std::vector<std::string>{"move", "move"}));
}

TEST(UnifiedHeaderBar, ContentStartsRightOfTheButtons) {
    QuilUnifiedHeaderBar header(QColor(20, 20, 40));
    auto* label = new QLabel(QStringLiteral("Title"));
    header.contentLayout()->addWidget(label);
    header.contentLayout()->addStretch();
    // Metrics are set by hand here, with a leading clearance of 86.
    header.setMetrics(Metrics{86, 26, 32, 46, false});
    quiltest::showAndSettle(header, {500, 52});
    EXPECT_EQ(label->x(), 86);
    EXPECT_GE(header.height(), 52);
    // The padding is the metrics' last value, 46, plus the 4 passed, giving 50.
    EXPECT_EQ(QuilUnifiedTitlebar::sidebarTopPadding(Metrics{86, 26, 32, 46, false}, 4), 50);
}

// A 640-wide unified-header window with a title in its header, in either direction: the title
// keeps the same clearance from the buttons, the window keeps its width.
TEST(UnifiedHeaderBar, RightToLeftClearanceMirrorsLeftToRight) {
    struct Seen {
        Metrics metrics;
        QRect buttons;
        QRect title;
        int windowWidth = 0;
    };
    // Builds, shows and measures one window in the given direction; everything it creates is local
    // and gone when it returns, so the two runs share nothing.
    const auto lay = [](Qt::LayoutDirection direction) {
        QWidget window;
        window.setLayoutDirection(direction);
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        auto* header = new QuilUnifiedHeaderBar(QColor(20, 20, 40));
        auto* title = new QLabel(QStringLiteral("Studio"));
        header->contentLayout()->addWidget(title);
        header->contentLayout()->addStretch();
        column->addWidget(header);
        column->addStretch();
        QuilTitlebarObserver observer;
        // The observer feeds each new measurement to the header, so the header's clearance follows
        // the real buttons.
        observer.onMetricsChange = [header](const Metrics& m) { header->setMetrics(m); };
        observer.attach(&window);
        quiltest::showAndSettle(window, {640, 400});
        QTest::qWait(20);
        const QuilWindowButtons* buttons = QuilUnifiedTitlebar::windowButtons(window);
        // Both rectangles are mapped to window coordinates, so the two directions can be compared.
        return Seen{header->metrics(), QRect(buttons->mapTo(&window, QPoint(0, 0)), buttons->size()),
                    QRect(title->mapTo(&window, QPoint(0, 0)), title->size()), window.width()};
    };
    const Seen ltr = lay(Qt::LeftToRight);
    const Seen rtl = lay(Qt::RightToLeft);
    EXPECT_EQ(rtl.metrics, ltr.metrics);
    EXPECT_EQ(rtl.windowWidth, 640) << "the clearance does not widen the window";
    // 640 - 1 - x mirrors column x within the 640-px window.
    EXPECT_EQ(rtl.buttons.right(), 640 - 1 - ltr.buttons.left()) << "the buttons sit at the top right";
    EXPECT_EQ(ltr.title.left(), static_cast<int>(ltr.metrics.leadingClearance));
    EXPECT_EQ(640 - 1 - rtl.title.right(), ltr.title.left()) << "the title clears the buttons by the same room";
    EXPECT_LT(rtl.title.right(), rtl.buttons.left());
}

TEST(WindowButtons, ButtonsAskTheirWindow) {
    QWidget window;
    QuilUnifiedTitlebar::configure(window, QuilUnifiedTitlebarMode::fullHeightSidebar);
    QuilWindowButtons* buttons = QuilUnifiedTitlebar::windowButtons(window);
    ASSERT_NE(buttons, nullptr);
    RecordingOperations operations;
    buttons->setWindowOperations(&operations);
    quiltest::showAndSettle(window, {300, 200});
    QTest::mouseClick(buttons->minimizeButton(), Qt::LeftButton);
    QTest::mouseClick(buttons->zoomButton(), Qt::LeftButton);
    EXPECT_EQ(operations.calls, (std::vector<std::string>{"minimize", "zoom"}));
    // Close is not routed through the operations: nothing is recorded, and the window itself ends
    // up hidden.
    QTest::mouseClick(buttons->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
}

} // namespace
