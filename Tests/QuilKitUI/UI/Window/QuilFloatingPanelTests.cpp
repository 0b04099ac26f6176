/*
 * Tests the floating panel controller: its centring math, creating the panel only when first
 * needed, and how show, hide and toggle call the dismiss callback. It also tests the draggable
 * panel, which moves the window when a drag starts on empty background but leaves drags to text
 * fields and marked views. The drag tests inject the pointer's screen position through
 * screenMouseLocationProvider and feed mouse events to the panel's QWindow. Panel movement
 * therefore follows the injected pointer travel, while event positions only pick which widget was
 * hit.
 */
#include "QuilKit/UI/Window/QuilCustomDragTrackingView.hpp"
#include "QuilKit/UI/Window/QuilDraggableFloatingPanel.hpp"
#include "QuilKit/UI/Window/QuilFloatingPanel.hpp"
#include "QuilKit/UI/Window/QuilFloatingPanelController.hpp"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace quilkit;

namespace {

// For a 1440×875 area and a 400×300 panel, x is (1440−400)/2 = 520 and y is 247.5. A panel taller
// than the area gets a negative y of −149. Moving the area by (100, 25) moves the result by the
// same amount, to (620, 272.5).
TEST(FloatingPanelPlacement, CentredAboveTheMiddleButNeverNearTheBottom) {
    const QRectF screen(0, 0, 1440, 875);
    EXPECT_EQ(QuilFloatingPanelController::centeredTopLeft(screen, {400, 300}), QPointF(520, 247.5));
    EXPECT_EQ(QuilFloatingPanelController::centeredTopLeft(screen, {400, 1000}), QPointF(520, -149));
    // The same panel on a work area that starts lower keeps its distance from that area.
    EXPECT_EQ(QuilFloatingPanelController::centeredTopLeft(QRectF(100, 25, 1440, 875), {400, 300}),
              QPointF(620, 272.5));
}

// Content factory passed as a function pointer; each call makes a new label.
QWidget* label() { return new QLabel(QStringLiteral("content")); }

// hide on a controller that was never shown still calls the dismiss callback exactly once, but
// creates no panel, so panel() stays null.
TEST(FloatingPanelController, HideWithoutPanelStillDismissesAndCreatesNothing) {
    int dismissed = 0;
    QuilFloatingPanelController controller({300, 200}, true, [&] { ++dismissed; });
    controller.hide();
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(controller.panel(), nullptr);
    EXPECT_FALSE(controller.isVisible());
}

// The first show uses the anchor's top-left (40, 60) as the panel position. With no anchor and
// centring on, the pointer sits on the primary screen, so that screen's available geometry sets
// the position. With neither anchor nor centring, a manual move survives.
TEST(FloatingPanelController, ShowsAFloatingToolWindowAtTheAnchorOrCentred) {
    QuilFloatingPanelController controller({300, 200}, false);
    controller.show(true, QRectF(40, 60, 10, 10), &label);
    QuilFloatingPanel* panel = controller.panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(controller.isVisible());
    EXPECT_EQ(panel->windowType(), Qt::Tool);
    EXPECT_TRUE(panel->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(panel->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(panel->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(panel->size(), QSize(300, 200));
    EXPECT_EQ(panel->pos(), QPoint(40, 60)) << "the anchor wins over centring";

    controller.hide();
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    controller.setPointerProvider([&] { return QPointF(screen->geometry().center()); });
    controller.show(true, std::nullopt, &label);
    EXPECT_EQ(controller.panel(), panel) << "made once and kept";
    EXPECT_EQ(QPointF(panel->pos()),
              QuilFloatingPanelController::centeredTopLeft(QRectF(screen->availableGeometry()), {300, 200}));

    controller.hide();
    panel->move(7, 9);
    controller.show(false, std::nullopt, &label);
    EXPECT_EQ(panel->pos(), QPoint(7, 9)) << "neither anchor nor centring keeps the position";
}

// The first toggle shows the panel and the second hides it, calling dismiss. The third builds
// content again, so built is 2 (hiding builds nothing), and the label text "2" shows the new
// content replaced the old.
TEST(FloatingPanelController, ToggleHidesAVisiblePanelAndShowsNewContentOtherwise) {
    int dismissed = 0;
    int built = 0;
    QuilFloatingPanelController controller({200, 100}, false, [&] { ++dismissed; });
    auto build = [&] {
        ++built;
        return new QLabel(QString::number(built));
    };
    controller.toggle(false, std::nullopt, build);
    EXPECT_TRUE(controller.isVisible());
    controller.toggle(false, std::nullopt, build);
    EXPECT_FALSE(controller.isVisible());
    EXPECT_EQ(dismissed, 1);
    controller.toggle(false, std::nullopt, build);
    EXPECT_TRUE(controller.isVisible());
    EXPECT_EQ(built, 2);
    EXPECT_EQ(static_cast<QLabel*>(controller.panel()->content())->text(), QStringLiteral("2"));
}

// Escape sent to the panel widget both hides it and calls dismiss, once each.
TEST(FloatingPanelController, EscapeHidesAndDismissesOnce) {
    int dismissed = 0;
    QuilFloatingPanelController controller({200, 100}, false, [&] { ++dismissed; });
    controller.show(false, std::nullopt, &label);
    QTest::keyClick(controller.panel(), Qt::Key_Escape);
    EXPECT_FALSE(controller.isVisible());
    EXPECT_EQ(dismissed, 1);
}

// Runs both settings. Moving activation to another window hides the panel and calls dismiss only
// when dismissOnResignKey is true.
TEST(FloatingPanelController, LosingFocusDismissesOnlyWhenAsked) {
    for (const bool dismissOnResignKey : {false, true}) {
        SCOPED_TRACE(dismissOnResignKey);
        int dismissed = 0;
        QuilFloatingPanelController controller({200, 100}, dismissOnResignKey, [&] { ++dismissed; });
        controller.show(false, std::nullopt, &label);
        QApplication::setActiveWindow(controller.panel());
        QWidget other;
        other.show();
        QApplication::setActiveWindow(&other);
        QCoreApplication::processEvents();
        EXPECT_EQ(controller.isVisible(), !dismissOnResignKey);
        EXPECT_EQ(dismissed, dismissOnResignKey ? 1 : 0);
    }
}

// A panel with a text field, a marked custom view and empty background, driven through its
// window as the window system would, with the pointer's screen position under test control.
class DraggablePanelTest : public ::testing::Test {
protected:
    // Inheriting QuilCustomDragTrackingView marks this widget, together with widgets inside it, as
    // one whose presses the panel must not turn into window drags.
    struct MarkedView final : QWidget, QuilCustomDragTrackingView {
        using QWidget::QWidget;
    };
    // Records each mouse event's type and local position, so tests can see what the background
    // itself received.
    struct PressRecorder final : QWidget {
        using QWidget::QWidget;
        std::vector<std::pair<QEvent::Type, QPoint>> events;
        void mousePressEvent(QMouseEvent* e) override { events.push_back({e->type(), e->position().toPoint()}); }
        void mouseMoveEvent(QMouseEvent* e) override { events.push_back({e->type(), e->position().toPoint()}); }
        void mouseReleaseEvent(QMouseEvent* e) override { events.push_back({e->type(), e->position().toPoint()}); }
    };

    QuilDraggableFloatingPanel panel;
    PressRecorder* background = new PressRecorder(&panel);
    QLineEdit* field = new QLineEdit(QStringLiteral("select me"), &panel);
    MarkedView* marked = new MarkedView(&panel);
    QWidget* insideMarked = new QWidget(marked);
    // Screen position returned by the provider. press resets it to (500, 500) and dragBy adds the
    // travel, so travel rather than event position moves the panel.
    QPointF pointer{500, 500};
    std::vector<std::string> calls;
    QRect lastFrame;
    QPoint endedAt;

    void SetUp() override {
        panel.resize(300, 200);
        // In panel coordinates, the background covers the top 100 rows, the field spans 10–210 ×
        // 120–150, the marked view 220–280 × 120–180, and the view inside it 230–250 × 130–150.
        background->setGeometry(0, 0, 300, 100);
        field->setGeometry(10, 120, 200, 30);
        marked->setGeometry(220, 120, 60, 60);
        insideMarked->setGeometry(10, 10, 20, 20);
        // Starting at (100, 100) makes each expected position that origin plus the pointer travel.
        panel.move(100, 100);
        panel.screenMouseLocationProvider = [this] { return pointer; };
        panel.onDragBegan = [this](const QRect& frame) { calls.push_back("began"); lastFrame = frame; };
        panel.onDragMoved = [this](const QRect& frame) { calls.push_back("moved"); lastFrame = frame; };
        panel.onDragEnded = [this](const QPoint& origin) { calls.push_back("ended"); endedAt = origin; };
        panel.onDragCancelled = [this] { calls.push_back("cancelled"); };
        panel.onEscapePressed = [this] { calls.push_back("escape"); };
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    }

    QWindow* window() { return panel.windowHandle(); }
    void press(QPoint at) {
        pointer = QPointF(500, 500);
        QTest::mousePress(window(), Qt::LeftButton, {}, at);
    }
    void dragBy(QPointF travel, QPoint at) {
        pointer = QPointF(500, 500) + travel;
        QTest::mouseMove(window(), at);
    }
};

// A travel of 3 px is below the threshold, so the panel stays put and the background still sees
// the move. Travel of (30, 40) starts the drag: began then moved, with the panel at (130, 140).
// Travel of (−20, 10) gives (80, 110) and sends the background nothing more.
TEST_F(DraggablePanelTest, BackgroundDragFollowsThePointerAfterFourPixels) {
    press({50, 50});
    EXPECT_TRUE(panel.trackingPotentialDrag());
    dragBy({3, 0}, {53, 50});
    EXPECT_EQ(panel.pos(), QPoint(100, 100)) << "3 px moves nothing";
    EXPECT_TRUE(calls.empty());
    ASSERT_FALSE(background->events.empty());
    EXPECT_EQ(background->events.back().first, QEvent::MouseMove) << "the content still sees small moves";

    const std::size_t seen = background->events.size();
    dragBy({30, 40}, {80, 90});
    EXPECT_EQ(panel.pos(), QPoint(130, 140));
    EXPECT_EQ(calls, (std::vector<std::string>{"began", "moved"}));
    EXPECT_EQ(lastFrame.topLeft(), QPoint(130, 140));
    dragBy({-20, 10}, {30, 60});
    EXPECT_EQ(panel.pos(), QPoint(80, 110));
    EXPECT_EQ(background->events.size(), seen) << "moves of a drag stay with the panel";

    QTest::mouseRelease(window(), Qt::LeftButton, {}, {30, 60});
    // The window system may report the pointer once more before the release.
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls.back(), "ended");
    // Every call between began and ended must be a moved, however many extra pointer reports
    // arrive.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "moved"), static_cast<long>(calls.size()) - 2);
    EXPECT_EQ(endedAt, QPoint(80, 110));
    ASSERT_EQ(background->events.size(), seen + 1);
    // Besides ended reporting the final origin, the background receives exactly one release, at
    // (−10000, −10000), which lies outside its 300×100 area.
    EXPECT_EQ(background->events.back(), std::make_pair(QEvent::MouseButtonRelease, QPoint(-10000, -10000)))
        << "the pressed widget gets the far-away release instead of the real one";
    EXPECT_FALSE(panel.trackingPotentialDrag());
    EXPECT_FALSE(panel.didStartDragging());
}

// (50, 135) falls in the field, (240, 140) in the marked view, and (235, 135) in the widget inside
// it. None of them starts tracking, and 60 px of travel moves nothing. The drag over the field
// selects its text.
TEST_F(DraggablePanelTest, TextFieldsAndMarkedViewsKeepTheirDrags) {
    for (QPoint at : {QPoint(50, 135), QPoint(240, 140), QPoint(235, 135)}) {
        SCOPED_TRACE(::testing::Message() << at.x() << "," << at.y());
        press(at);
        EXPECT_FALSE(panel.trackingPotentialDrag());
        dragBy({60, 0}, at + QPoint(60, 0));
        QTest::mouseRelease(window(), Qt::LeftButton, {}, at + QPoint(60, 0));
        EXPECT_EQ(panel.pos(), QPoint(100, 100));
        EXPECT_TRUE(calls.empty());
    }
    EXPECT_TRUE(field->hasSelectedText()) << "the drag selected text";
}

// Escape during a drag reports cancelled before escape, and the release that follows reports no
// ended. Hiding during a drag cancels it, and a later resetDragState(true) does not report a
// second cancel.
TEST_F(DraggablePanelTest, EscapeOrHidingDuringADragCancelsIt) {
    press({50, 50});
    dragBy({10, 0}, {60, 50});
    QTest::keyClick(window(), Qt::Key_Escape);
    EXPECT_EQ(calls, (std::vector<std::string>{"began", "moved", "cancelled", "escape"}));
    QTest::mouseRelease(window(), Qt::LeftButton, {}, {60, 50});
    EXPECT_EQ(calls.size(), 4u) << "a release after a cancelled drag is an ordinary release";

    calls.clear();
    press({50, 50});
    dragBy({10, 0}, {60, 50});
    panel.hide();
    EXPECT_EQ(calls, (std::vector<std::string>{"began", "moved", "cancelled"}));
    panel.resetDragState(true);
    EXPECT_EQ(calls.size(), 3u) << "cancelled once";
}

} // namespace
