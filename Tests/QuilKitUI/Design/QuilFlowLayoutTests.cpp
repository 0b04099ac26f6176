/*
 * Checks QuilFlowLayout, which wraps items into lines, first through its static measure and place
 * functions on plain size lists and then as a real layout on fixed-size widgets in a window. The
 * third argument of measure and place is the gap between items on a line and the fourth the gap
 * between lines, so three 20-high lines with a 5 gap measure 20 * 3 + 5 * 2 = 70. Measuring breaks
 * a line on any overflow, while placing lets up to half a pixel through, so both are pinned down
 * at that boundary.
 */
#include "QuilKit/Design/QuilFlowLayout.hpp"

#include "Support/PixelProbe.hpp"

#include <QWidget>
#include <gtest/gtest.h>

#include <limits>
#include <memory>

using quilkit::QuilFlowLayout;

namespace {

std::vector<QSizeF> widths(std::initializer_list<qreal> values, qreal height = 20) {
    std::vector<QSizeF> sizes;
    for (qreal width : values) {
        sizes.emplace_back(width, height);
    }
    return sizes;
}

// A fixed-size block the layout can only place, never resize.
std::unique_ptr<QWidget> block(QWidget* parent, int width, int height) {
    // The widget is parented to the host and also held by the unique_ptr; the pointers are
    // declared after the host, so they are destroyed first and each widget leaves its parent
    // before the host tears down its children.
    auto widget = std::make_unique<QWidget>(parent);
    widget->setFixedSize(width, height);
    return widget;
}

} // namespace

TEST(QuilFlowLayoutMeasure, FollowsTheTable) {
    struct Case {
        const char* name;
        std::vector<QSizeF> sizes;
        std::optional<qreal> width;
        qreal spacing;
        QSizeF expected;
    };
    const qreal infinity = std::numeric_limits<qreal>::infinity();
    // With a bound the measured width is the bound itself, even past a 150-wide view; unbounded or
    // infinite it is the widths plus gaps, 50 + 10 + 50 + 10 + 50 = 170. In the last case 30 + 5 +
    // 30 = 65 fits in 70 but another 5 + 30 does not, so the lines are 40 and 5 high: 40 + 5 + 5 =
    // 50.
    for (const Case& c : std::vector<Case>{
             {"no views, width 300", {}, 300, 8, {300, 0}},
             {"no views, unbounded", {}, std::nullopt, 8, {0, 0}},
             {"no views, infinite width", {}, infinity, 8, {0, 0}},
             {"three on one line, unbounded", widths({50, 50, 50}), std::nullopt, 10, {170, 20}},
             {"wide view alone on its line", widths({40, 150, 40}), 100, 10, {100, 20 * 3 + 5 * 2}},
             {"first view never breaks", widths({150}), 100, 10, {100, 20}},
             {"50 and 50.4 measure on two lines", widths({50, 50.4}), 100, 0, {100, 45}},
             {"exact fit stays on one line", widths({50, 50}), 100, 0, {100, 20}},
             {"tallest view sets the line", {{30, 10}, {30, 40}, {30, 5}}, 70, 5, {70, 40 + 5 + 5}},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QuilFlowLayout::measure(c.sizes, c.width, c.spacing, 5), c.expected);
    }
}

TEST(QuilFlowLayoutPlace, ToleratesHalfAPixelWhereMeasuringBreaks) {
    // Measured on two lines (previous test), placed on one.
    EXPECT_EQ(QuilFlowLayout::place(widths({50, 50.4}), QRectF(0, 0, 100, 100), 0, 5),
              (std::vector<QPointF>{{0, 0}, {50, 0}}));
    // 50.6 overflows 100 by 0.6, past the half-pixel allowance, so the second view starts a new
    // line at y = 20 + 5 = 25.
    EXPECT_EQ(QuilFlowLayout::place(widths({50, 50.6}), QRectF(0, 0, 100, 100), 0, 5),
              (std::vector<QPointF>{{0, 0}, {0, 25}}));
}

TEST(QuilFlowLayoutPlace, StartsLinesAtTheBoundsAndKeepsWideViewsAlone) {
    EXPECT_EQ(QuilFlowLayout::place(widths({40, 150, 40}), QRectF(10, 20, 100, 200), 10, 5),
              (std::vector<QPointF>{{10, 20}, {10, 45}, {10, 70}}));
    EXPECT_EQ(QuilFlowLayout::place(widths({150}), QRectF(10, 20, 100, 200), 10, 5), (std::vector<QPointF>{{10, 20}}));
    EXPECT_TRUE(QuilFlowLayout::place({}, QRectF(0, 0, 100, 100), 10, 5).empty());
}

TEST(QuilFlowLayoutWidgets, PlaceUnshrunkFromTheLeadingEdge) {
    struct Case { Qt::LayoutDirection direction; int firstX; int secondX; };
    // Right to left the first view sits against the right edge of the 200-wide host, 200 - 50 =
    // 150, and the second one gap further in, 150 - 10 - 50 = 90.
    for (const Case& c : {Case{Qt::LeftToRight, 0, 60}, Case{Qt::RightToLeft, 150, 90}}) {
        SCOPED_TRACE(c.direction == Qt::RightToLeft ? "right to left" : "left to right");
        QWidget host;
        host.setLayoutDirection(c.direction);
        auto* layout = new QuilFlowLayout(10, 5, &host);
        auto first = block(&host, 50, 20);
        auto second = block(&host, 50, 30);
        auto wide = block(&host, 180, 20);
        layout->addWidget(first.get());
        layout->addWidget(second.get());
        layout->addWidget(wide.get());
        quiltest::showAndSettle(host, {200, 120});

        EXPECT_EQ(first->geometry(), QRect(c.firstX, 0, 50, 20));
        EXPECT_EQ(second->geometry(), QRect(c.secondX, 0, 50, 30));
        // Too wide for what is left of the line: alone on the next one, not shrunk to fit.
        EXPECT_EQ(wide->size(), QSize(180, 20));
        // A line is as tall as its tallest view (30), so the next starts at 30 + 5 = 35; the
        // height at 200 is 35 + 20 = 55, while at 1000 everything fits one 30-high line.
        EXPECT_EQ(wide->y(), 35);
        EXPECT_EQ(layout->heightForWidth(200), 55);
        EXPECT_EQ(layout->heightForWidth(1000), 30);
        // Right to left the 180-wide view is flush with the right edge: 200 - 180 = 20.
        EXPECT_EQ(wide->x(), c.direction == Qt::RightToLeft ? 20 : 0);
    }
}

TEST(QuilFlowLayoutWidgets, SkipHiddenViewsAndHintTheirOneLineSize) {
    QWidget host;
    auto* layout = new QuilFlowLayout(10, 5, &host);
    auto first = block(&host, 50, 20);
    auto hidden = block(&host, 70, 20);
    auto last = block(&host, 30, 25);
    layout->addWidget(first.get());
    layout->addWidget(hidden.get());
    layout->addWidget(last.get());
    hidden->hide();
    // The hidden 70-wide view adds neither its width nor a gap: 50 + 10 + 30 = 90, and the height
    // is the taller 25.
    EXPECT_EQ(layout->sizeHint(), QSize(90, 25));
    EXPECT_EQ(layout->minimumSize(), QSize(50, 25));
}
