/*
 * Drives the tear-off drag region with synthetic presses, moves and releases while feeding it
 * screen positions through pointerProvider. It then checks the ordered log of inside/outside
 * reports, haptic ticks and drops. The widget-local point of every mouse event stays at (200, 20),
 * so results depend only on the provided position measured against the host's frame.
 */
#include "QuilKit/UI/Window/QuilTearOffDragRegion.hpp"

#include <QTest>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quilkit;

namespace {

// A host window at (100, 100), 400 x 300, with the region along its bottom edge. The pointer's
// screen position is under test control; every report and haptic tick is recorded in order.
class TearOffTest : public ::testing::Test {
protected:
    QWidget host;
    // Created with host as parent, so host owns and deletes it.
    QuilTearOffDragRegion* region = new QuilTearOffDragRegion(&host);
    QPointF pointer;
    std::vector<std::string> calls;
    QPointF dropped;

    void SetUp() override {
        host.setGeometry(100, 100, 400, 300);
        region->setGeometry(0, 260, 400, 40);
        region->pointerProvider = [this] { return pointer; };
        region->onTearOffStateChanged = [this](bool outside) { calls.push_back(outside ? "outside" : "inside"); };
        region->onTearOffDropped = [this](QPointF at) {
            calls.push_back("dropped");
            dropped = at;
        };
        region->hapticFeedback = [this](QuilTearOffHaptic h) {
            calls.push_back(h == QuilTearOffHaptic::alignment ? "tick:alignment" : "tick:level");
        };
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    }

    void press(QPointF at) {
        pointer = at;
        QTest::mousePress(region, Qt::LeftButton, {}, QPoint(200, 20));
    }
    void moveTo(QPointF at) {
        pointer = at;
        QTest::mouseMove(region, QPoint(200, 20));
    }
    void release(QPointF at) {
        pointer = at;
        QTest::mouseRelease(region, Qt::LeftButton, {}, QPoint(200, 20));
    }
    QRectF frame() const { return QRectF(host.frameGeometry()); }
};

TEST_F(TearOffTest, SevenPixelsAcrossTheEdgeReportNothing) {
    const double bottom = frame().bottom();
    press({300, bottom - 1});
    // The pointer ends 6 px past the frame's bottom, which still counts as inside, so crossing the
    // edge by 7 px reports nothing.
    moveTo({300, bottom + 6});
    release({300, bottom + 6});
    EXPECT_TRUE(calls.empty());
}

TEST_F(TearOffTest, LeavingReportsOnceWithATickAndComingBackReportsInside) {
    const double bottom = frame().bottom();
    press({300, bottom - 20});
    moveTo({300, bottom + 3});
    EXPECT_TRUE(calls.empty()) << "3 px beyond the edge is still inside";
    moveTo({300, bottom + 30});
    moveTo({350, bottom + 60});
    // Leaving gives one alignment tick just before "outside"; the further move to 60 px out
    // reports nothing new.
    EXPECT_EQ(calls, (std::vector<std::string>{"tick:alignment", "outside"}));
    moveTo({300, bottom - 10});
    release({300, bottom - 10});
    EXPECT_EQ(calls, (std::vector<std::string>{"tick:alignment", "outside", "inside"}))
        << "no tick coming back, and a release inside reports nothing more";
    EXPECT_FALSE(region->isTracking());
}

TEST_F(TearOffTest, ReleaseOutsideReportsInsideThenTheDropPoint) {
    const double bottom = frame().bottom();
    press({300, bottom - 20});
    moveTo({320, bottom + 80});
    // Releasing outside reports "inside" first, then a level tick, then the drop at the release
    // position rather than the last move.
    release({330, bottom + 90});
    EXPECT_EQ(calls,
              (std::vector<std::string>{"tick:alignment", "outside", "inside", "tick:level", "dropped"}));
    EXPECT_EQ(dropped, QPointF(330, bottom + 90));
}

// With no parent the region is its own top-level window, so there is no host frame to leave; even
// a pointer at (5000, 5000) yields no report and no tick.
TEST(TearOffRegion, RegionWithoutAHostWindowIgnoresDrags) {
    QuilTearOffDragRegion region;
    std::vector<bool> reports;
    int ticks = 0;
    region.onTearOffStateChanged = [&](bool outside) { reports.push_back(outside); };
    region.hapticFeedback = [&](QuilTearOffHaptic) { ++ticks; };
    QPointF pointer(0, 0);
    region.pointerProvider = [&] { return pointer; };
    region.resize(100, 40);
    region.show();
    QTest::mousePress(&region, Qt::LeftButton, {}, QPoint(10, 10));
    pointer = QPointF(5000, 5000);
    QTest::mouseMove(&region, QPoint(10, 10));
    QTest::mouseRelease(&region, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(ticks, 0);
}

} // namespace
