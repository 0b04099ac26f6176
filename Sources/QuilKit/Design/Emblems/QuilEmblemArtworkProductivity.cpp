/*
 * Draws the productivity applications' emblems in the 100 × 100 design space: draw maps an
 * identity to its routine, and each routine paints one emblem through the given tone. Shapes are
 * painted back to front, so every later fill covers the earlier ones, and cutout-painted shapes
 * drawn over primary ones read as carved marks. Where one shape stands in front of another, the
 * routine calls separate on a larger outline of the front shape (a circle of 14.5 around a badge
 * of 12, or a grownRoundedRect of the same rectangle) just before filling it. drawQuilTools is the
 * only routine that turns the painter, and it restores it; nothing is kept between calls.
 */
#include "QuilKit/Design/Emblems/QuilEmblemArtworkProductivity.hpp"

#include "QuilKit/Design/Emblems/QuilEmblemShapes.hpp"

#include <QPainter>

namespace quilkit {

using namespace emblemshapes;

// Each case draws and then returns true; any identity not listed reaches default and returns false
// without touching the painter.
bool QuilEmblemArtworkProductivity::draw(QuilAppIdentity identity, QPainter& p, const QuilEmblemTone& t) {
    using A = QuilAppIdentity;
    switch (identity.value()) {
    case A::quilDesk: drawQuilDesk(p, t); return true;
    case A::snipFerry: drawSnipFerry(p, t); return true;
    case A::tagWhisk: drawTagWhisk(p, t); return true;
    case A::benchOrder: drawBenchOrder(p, t); return true;
    case A::heapTitle: drawHeapTitle(p, t); return true;
    case A::catchLedge: drawCatchLedge(p, t); return true;
    case A::quilLaunch: drawQuilLaunch(p, t); return true;
    case A::quilClip: drawQuilClip(p, t); return true;
    case A::quilPad: drawQuilPad(p, t); return true;
    case A::quilNotePlus: drawQuilNotePlus(p, t); return true;
    case A::quilFind: drawQuilFind(p, t); return true;
    case A::quilFlow: drawQuilFlow(p, t); return true;
    case A::quilStage: drawQuilStage(p, t); return true;
    case A::quilTab: drawQuilTab(p, t); return true;
    case A::quilPop: drawQuilPop(p, t); return true;
    case A::quilNotch: drawQuilNotch(p, t); return true;
    case A::quilFocus: drawQuilFocus(p, t); return true;
    case A::quilTask: drawQuilTask(p, t); return true;
    case A::quilWake: drawQuilWake(p, t); return true;
    case A::quilTweak: drawQuilTweak(p, t); return true;
    case A::quilTools: drawQuilTools(p, t); return true;
    case A::quilUpdate: drawQuilUpdate(p, t); return true;
    case A::quilZip: drawQuilZip(p, t); return true;
    case A::quilMind: drawQuilMind(p, t); return true;
    case A::quilMail: drawQuilMail(p, t); return true;
    case A::quilSheet: drawQuilSheet(p, t); return true;
    case A::quilFinder: drawQuilFinder(p, t); return true;
    default: return false;
    }
}

// Four tiles of two widths in a 2 × 2 grid, text lines carved into the wide ones.
void QuilEmblemArtworkProductivity::drawQuilDesk(QPainter& p, const QuilEmblemTone& t) {
    // Each row spans 22–78 as a 32-wide and a 20-wide tile with a 4-unit gap, the order swapped
    // between the rows.
    fill(p, roundedRect(22, 24, 32, 24, 7), t.primary());
    fill(p, roundedRect(58, 24, 20, 24, 7), t.accent());
    fill(p, roundedRect(22, 52, 20, 24, 7), t.mid());
    fill(p, roundedRect(46, 52, 32, 24, 7), t.mid());
    // Text lines are carved only into the two wide tiles, 6 units in from their left edges, the
    // second line shorter (13 against 20).
    fill(p, roundedRect(28, 31, 20, 3.6, 1.8), t.cutout(1));
    fill(p, roundedRect(28, 38.5, 13, 3.6, 1.8), t.cutout(1));
    fill(p, roundedRect(52, 59, 20, 3.6, 1.8), t.cutout(1));
    fill(p, roundedRect(52, 66.5, 13, 3.6, 1.8), t.cutout(1));
}

// Two overlapping cards with an arrow badge at the top right.
void QuilEmblemArtworkProductivity::drawSnipFerry(QPainter& p, const QuilEmblemTone& t) {
    fill(p, roundedRect(40, 24, 34, 40, 8), t.mid());
    fill(p, roundedRect(22, 36, 38, 42, 8), t.primary());
    fill(p, roundedRect(29, 48, 24, 4, 2), t.cutout(1));
    fill(p, roundedRect(29, 57, 16, 4, 2), t.cutout(1));
    const QPointF badge(68, 27);
    // The badge is centred at 68,27; the arrow's shaft ends at 72.5,22.5, which is also the corner
    // of the two-segment head, so the arrow points up and right.
    oval(p, circle(badge, 11), t.accent());
    stroke(p, line({63, 32}, {72.5, 22.5}), t.cutout(1), 2.6);
    stroke(p, polyline({{65.5, 22.5}, {72.5, 22.5}, {72.5, 29.5}}), t.cutout(1), 2.6);
}

// A lens crossed out by a diagonal bar.
void QuilEmblemArtworkProductivity::drawTagWhisk(QPainter& p, const QuilEmblemTone& t) {
    const QPointF c(50, 50);
    oval(p, circle(c, 24), t.soft());
    ring(p, circle(c, 24), t.primary(), 4.5);
    oval(p, circle(c, 14), t.mid());
    oval(p, circle(c, 7), t.primary());
    const QPainterPath diagonal = line({31, 31}, {69, 69});
    // The same path is stroked twice: the 8.6 cutout under the 4.4 paint leaves a 2.1 border on
    // each side, (8.6 − 4.4) / 2, parting the bar from the lens beneath.
    stroke(p, diagonal, t.cutout(1), 8.6);
    stroke(p, diagonal, glassOr(t, t.primary(), t.accent()), 4.4);
}

// A stack of drawer trays behind a front box with a handle.
void QuilEmblemArtworkProductivity::drawBenchOrder(QPainter& p, const QuilEmblemTone& t) {
    // Layers go back to front, each wider and lower than the last: 36 wide at y 20, 46 at y 29,
    // then the 56-wide front box at y 40 covering the lower parts of both.
    fill(p, roundedRect(32, 20, 36, 14, 6), t.primaryAlpha(0.28));
    fill(p, roundedRect(27, 29, 46, 16, 7), t.mid());
    fill(p, roundedRect(22, 40, 56, 38, 9), t.primary());
    fill(p, roundedRect(39, 53, 22, 7, 3.5), t.onPrimaryAccent());
}

// A text field with a caret above two lines of text.
void QuilEmblemArtworkProductivity::drawHeapTitle(QPainter& p, const QuilEmblemTone& t) {
    const QPainterPath field = roundedRect(22, 23, 56, 25, 8);
    fill(p, field, t.soft());
    stroke(p, field, t.primary(), 3);
    fill(p, roundedRect(29, 32, 22, 7, 3.5), t.primary());
    // The caret runs from 29.5 to 41.5, straddling the text block's 32–39, 4.5 units right of the
    // block's end at 51.
    fill(p, roundedRect(55.5, 29.5, 3.6, 12, 1.8), t.accent());
    fill(p, roundedRect(22, 56, 56, 7, 3.5), t.primary());
    fill(p, roundedRect(22, 69, 36, 7, 3.5), t.mid());
    fill(p, roundedRect(62, 69, 16, 7, 3.5), t.accent());
}

// A box dropping into an open tray.
void QuilEmblemArtworkProductivity::drawCatchLedge(QPainter& p, const QuilEmblemTone& t) {
    fill(p, roundedRect(37, 16, 26, 20, 5), t.mid());
    const QuilFlatPaint arrow = glassOr(t, t.primary(), t.accent());
    stroke(p, line({50, 41}, {50, 59}), arrow, 4.2);
    stroke(p, polyline({{43, 52}, {50, 59}, {57, 52}}), arrow, 4.2);
    // An open path with no closeSubpath, so the stroke leaves the tray's top open between its two
    // sides at y 50; the arrow's point at 50,59 sits inside it.
    QPainterPath tray(QPointF(25, 50));
    tray.lineTo(25, 65);
    tray.cubicTo(25, 70, 28, 74, 33, 74);
    tray.lineTo(67, 74);
    tray.cubicTo(72, 74, 75, 70, 75, 65);
    tray.lineTo(75, 50);
    stroke(p, tray, t.primary(), 5.5);
}

// The command-key glyph: four looped corners around a centre square.
void QuilEmblemArtworkProductivity::drawQuilLaunch(QPainter& p, const QuilEmblemTone& t) {
    for (QPointF corner : {QPointF(26, 26), QPointF(58, 26), QPointF(26, 58), QPointF(58, 58)}) {
        // Each loop is 16 × 16 and abuts the centre square: the loops at 26 end at 42, where the
        // square (42–58) begins, and the loops at 58 start where it ends. The square is then
        // filled and stroked at the same width, 4.6.
        stroke(p, roundedRect(corner.x(), corner.y(), 16, 16, 7), t.primary(), 4.6);
    }
    const QPainterPath centre = roundedRect(42, 42, 16, 16, 2);
    fill(p, centre, glassOr(t, t.mid(), t.accent()));
    stroke(p, centre, t.primary(), 4.6);
}

// A clipboard with text.
void QuilEmblemArtworkProductivity::drawQuilClip(QPainter& p, const QuilEmblemTone& t) {
    fill(p, roundedRect(25, 23, 50, 55, 9), t.primary());
    // Called before the clip is filled, with an outline built from the clip's rectangle; the clip
    // is then painted over whatever separate leaves.
    separate(p, t, grownRoundedRect(37, 16, 26, 14, 5, 2.5));
    fill(p, roundedRect(37, 16, 26, 14, 5), t.accent());
    fill(p, roundedRect(44, 20.5, 12, 4, 2), t.cutout(1));
    fill(p, roundedRect(33, 40, 34, 4.2, 2.1), t.cutout(1));
    fill(p, roundedRect(33, 50, 34, 4.2, 2.1), t.cutout(1));
    fill(p, roundedRect(33, 60, 22, 4.2, 2.1), t.cutout(1));
}

// A note page with a tag.
void QuilEmblemArtworkProductivity::drawQuilPad(QPainter& p, const QuilEmblemTone& t) {
    fill(p, roundedRect(25, 20, 50, 58, 9), t.primary());
    fill(p, roundedRect(33, 31, 34, 4.2, 2.1), t.cutout(1));
    fill(p, roundedRect(33, 41, 34, 4.2, 2.1), t.cutout(1));
    fill(p, roundedRect(33, 51, 20, 4.2, 2.1), t.cutout(1));
    // A bookmark-shaped tag over the page: its notch rises from 71 to 66.5 at x 61.5, midway
    // between 56 and 67.
    fill(p, polygon({{56, 56}, {67, 56}, {67, 71}, {61.5, 66.5}, {56, 71}}), t.onPrimaryAccent());
}

// A note page with a plus badge.
void QuilEmblemArtworkProductivity::drawQuilNotePlus(QPainter& p, const QuilEmblemTone& t) {
    fill(p, roundedRect(23, 21, 42, 52, 8), t.primary());
    fill(p, roundedRect(30, 31, 28, 4.2, 2.1), t.cutout(1));
    fill(p, roundedRect(30, 41, 28, 4.2, 2.1), t.cutout(1));
    fill(p, roundedRect(30, 51, 14, 4.2, 2.1), t.cutout(1));
    const QPointF badge(65, 63);
    // The 14.5 separation circle is 2.5 wider than the 12 badge and precedes it; the badge
    // overlaps the page's lower right corner, which ends at 65,73. The plus arms then run 6 either
    // side of 65,63.
    separate(p, t, ovalPath(circle(badge, 14.5)));
    oval(p, circle(badge, 12), t.accent());
    stroke(p, line({65, 57}, {65, 69}), t.cutout(1), 3.4);
    stroke(p, line({59, 63}, {71, 63}), t.cutout(1), 3.4);
}

// A magnifier with a highlight.
void QuilEmblemArtworkProductivity::drawQuilFind(QPainter& p, const QuilEmblemTone& t) {
    const QPointF lens(45, 45);
    // The handle is stroked first so the lens fill covers its inner end; it starts at 58,58, about
    // where the lens rim crosses the diagonal (45 + 18/√2 ≈ 57.7).
    stroke(p, line({58, 58}, {72, 72}), t.primary(), 7.5);
    oval(p, circle(lens, 18), t.soft());
    ring(p, circle(lens, 18), t.primary(), 5.5);
    arc(p, lens, 11, 210, 270, t.accent(), 3.6);
}

// One node branching to two.
void QuilEmblemArtworkProductivity::drawQuilFlow(QPainter& p, const QuilEmblemTone& t) {
    QPainterPath upper(QPointF(36, 50));
    upper.cubicTo(52, 50, 50, 30, 64, 30);
    QPainterPath lower(QPointF(36, 50));
    lower.cubicTo(52, 50, 50, 70, 64, 70);
    // Connectors are stroked before the nodes so the boxes hide their ends: both start at 36,50
    // inside the left node (22–42) and end at x 64 inside the right nodes (60–78), at those nodes'
    // centre heights 30 and 70.
    stroke(p, upper, t.mid(), 4);
    stroke(p, lower, t.mid(), 4);
    fill(p, roundedRect(22, 40, 20, 20, 5), t.primary());
    fill(p, roundedRect(60, 21, 18, 18, 5), t.accent());
    fill(p, roundedRect(60, 61, 18, 18, 5), t.primary());
}

// A tall panel beside two tiles.
void QuilEmblemArtworkProductivity::drawQuilStage(QPainter& p, const QuilEmblemTone& t) {
    fill(p, roundedRect(22, 22, 31, 56, 8), t.primary());
    fill(p, roundedRect(57, 22, 21, 26, 7), t.accent());
    fill(p, roundedRect(57, 52, 21, 26, 7), t.mid());
}

// Three fanned cards, the front one with a title bar and a line.
void QuilEmblemArtworkProductivity::drawQuilTab(QPainter& p, const QuilEmblemTone& t) {
    // Cards go back to front, each 8 units further left and lower than the last; the rearmost is
    // 0.26 of primary, the middle one mid.
    fill(p, roundedRect(38, 18, 40, 34, 7), t.primaryAlpha(0.26));
    fill(p, roundedRect(30, 26, 42, 38, 7), t.mid());
    fill(p, roundedRect(22, 35, 44, 43, 8), t.primary());
    fill(p, roundedRect(28, 42, 32, 7, 3.5), t.onPrimaryAccent());
    fill(p, roundedRect(28, 56, 22, 4.2, 2.1), t.cutout(1));
}

// A speech bubble with three dots above two lines.
void QuilEmblemArtworkProductivity::drawQuilPop(QPainter& p, const QuilEmblemTone& t) {
    fill(p, roundedRect(22, 18, 56, 34, 11), t.primary());
    // The tail starts at y 48, inside the bubble whose bottom is 52, so the two overlap and read
    // as one shape.
    fill(p, polygon({{31, 48}, {45, 48}, {30, 61}}), t.primary());
    oval(p, circle({36, 35}, 4.2), t.cutout(1));
    oval(p, circle({50, 35}, 4.2), t.onPrimaryAccent());
    oval(p, circle({64, 35}, 4.2), t.cutout(1));
    fill(p, roundedRect(38, 62, 40, 6, 3), t.mid());
    fill(p, roundedRect(22, 72, 40, 6, 3), t.accent());
}

// A screen with a notch holding a camera.
void QuilEmblemArtworkProductivity::drawQuilNotch(QPainter& p, const QuilEmblemTone& t) {
    const QPainterPath screen = roundedRect(22, 22, 56, 42, 9);
    fill(p, screen, t.soft());
    stroke(p, screen, t.primary(), 3.2);
    // The notch is drawn after the screen's outline and starts at y 20, so it covers the outline's
    // top edge (y 22) between x 36 and 64.
    fill(p, roundedRect(36, 20, 28, 12, 6), t.primary());
    fill(p, roundedRect(41, 24.2, 10, 3.6, 1.8), t.cutout(1));
    oval(p, circle({57, 26}, 2.6), t.onPrimaryAccent());
    fill(p, roundedRect(30, 70, 40, 6, 3), t.mid());
}

// A stopwatch with its progress arc.
void QuilEmblemArtworkProductivity::drawQuilFocus(QPainter& p, const QuilEmblemTone& t) {
    // The dial is centred at 50,54 with radius 21, so its top is at 33; the crown (17–23) and stem
    // (21–29) reach down into the ring.
    const QPointF c(50, 54);
    fill(p, roundedRect(43, 17, 14, 6, 3), t.primary());
    fill(p, roundedRect(47.5, 21, 5, 8, 1.5), t.primary());
    oval(p, circle(c, 21), t.soft());
    ring(p, circle(c, 21), t.mid(), 4.8);
    arc(p, c, 21, -90, 35, glassOr(t, t.primary(), t.accent()), 5.2);
    stroke(p, line(c, {50, 41}), t.primary(), 3.8);
    stroke(p, line(c, {59, 59}), t.primary(), 3.6);
    oval(p, circle(c, 3.4), t.accent());
}

// A checklist card with a check badge.
void QuilEmblemArtworkProductivity::drawQuilTask(QPainter& p, const QuilEmblemTone& t) {
    fill(p, roundedRect(36, 18, 40, 44, 8), t.mid());
    // The back card comes first, then the separation and the front card, then the badge's own 13.5
    // separation around its 11 radius: each separation runs just before the shape it frames.
    separate(p, t, grownRoundedRect(24, 28, 42, 48, 8, 2.5));
    fill(p, roundedRect(24, 28, 42, 48, 8), t.primary());
    oval(p, circle({32, 39}, 3), t.onPrimaryAccent());
    oval(p, circle({32, 50}, 3), t.cutout(1));
    oval(p, circle({32, 61}, 3), t.cutout(1));
    fill(p, roundedRect(38, 37, 20, 4, 2), t.cutout(1));
    fill(p, roundedRect(38, 48, 20, 4, 2), t.cutout(1));
    fill(p, roundedRect(38, 59, 12, 4, 2), t.cutout(1));
    const QPointF badge(67, 66);
    separate(p, t, ovalPath(circle(badge, 13.5)));
    oval(p, circle(badge, 11), t.accent());
    stroke(p, polyline({{61.5, 66}, {65.5, 70}, {72.5, 62}}), t.cutout(1), 3.4);
}

// A steaming cup on a saucer.
void QuilEmblemArtworkProductivity::drawQuilWake(QPainter& p, const QuilEmblemTone& t) {
    // Three steam wisps 10 apart, each rising from 35 to 21 and swinging 4 units either way.
    for (qreal x : {38.0, 48.0, 58.0}) {
        QPainterPath steam(QPointF(x, 35));
        steam.cubicTo(x - 4, 31, x + 4, 27, x, 21);
        stroke(p, steam, t.accent(), 3.6);
    }
    // The handle is stroked before the cup so the cup, whose right edge is 66, covers its left
    // part and leaves a loop out to 74.
    stroke(p, roundedRect(61, 45, 13, 15, 6.5), t.primary(), 4.2);
    QPainterPath cup(QPointF(30, 41));
    cup.lineTo(66, 41);
    cup.lineTo(66, 58);
    cup.cubicTo(66, 64, 61, 69, 55, 69);
    cup.lineTo(41, 69);
    cup.cubicTo(35, 69, 30, 64, 30, 58);
    cup.closeSubpath();
    fill(p, cup, t.primary());
    fill(p, roundedRect(23, 71, 54, 6, 3), t.mid());
}

// Two toggle switches, the upper one on.
void QuilEmblemArtworkProductivity::drawQuilTweak(QPainter& p, const QuilEmblemTone& t) {
    fill(p, roundedRect(23, 23, 54, 24, 12), t.primary());
    // Track height 24 gives an end radius of 12; the 8.5 knob sits at the right end (77 − 12 = 65)
    // in the upper track and at the left end (23 + 12 = 35) in the lower one, 3.5 inside the
    // track's edge.
    oval(p, circle({65, 35}, 8.5), t.cutout(1));
    oval(p, circle({65, 35}, 4), t.accent());
    fill(p, roundedRect(23, 53, 54, 24, 12), t.primaryAlpha(0.32));
    oval(p, circle({35, 65}, 8.5), t.cutout(1));
}

// A wrench crossed with a rod; a gap keeps the two apart where they cross.
void QuilEmblemArtworkProductivity::drawQuilTools(QPainter& p, const QuilEmblemTone& t) {
    // The rod goes first; the handle's 11-wide cutout stroke and then its 7.8 primary stroke leave
    // a 1.6 border that cuts through the rod where the two cross.
    stroke(p, line({29, 71}, {64, 36}), t.accent(), 6.5);
    oval(p, circle({67, 33}, 6.5), t.accent());
    const QPainterPath handle = line({42, 42}, {70, 70});
    stroke(p, handle, t.cutout(1), 11);
    stroke(p, handle, t.primary(), 7.8);
    // Head radius 12; the jaw slot below runs from 5 to 18 along the turned axis, past the rim, so
    // it opens the head. save and restore keep the turn local to the slot.
    const QPointF head(36, 36);
    oval(p, circle(head, 12), t.primary());
    p.save();
    p.translate(head);
    p.rotate(-45);
    // Turned by -45°, the local y axis runs down the handle, so the jaw opens along local -y.
    fill(p, roundedRect(-4.5, -18, 9, 13, 2.5), t.cutout(1));
    p.restore();
}

// A circular arrow around an up arrow.
void QuilEmblemArtworkProductivity::drawQuilUpdate(QPainter& p, const QuilEmblemTone& t) {
    const QPointF c(50, 50);
    // The arrowhead is placed on the arc's radius 24 at angle 240, just short of the arc's end at
    // 242.
    arc(p, c, 24, -42, 242, t.primary(), 5.2);
    fill(p, arrowHead(polar(c, 24, 240), 332, 8, 7), t.primary());
    // The up arrow's chevron tip is the shaft's top at 50,39, its arms reaching 8.5 either side.
    stroke(p, line({50, 62}, {50, 39}), t.accent(), 5);
    stroke(p, polyline({{41.5, 47.5}, {50, 39}, {58.5, 47.5}}), t.accent(), 5);
}

// An archive of three bars with a zipper down its middle.
void QuilEmblemArtworkProductivity::drawQuilZip(QPainter& p, const QuilEmblemTone& t) {
    fill(p, roundedRect(23, 21, 54, 17, 6), t.primary());
    fill(p, roundedRect(23, 41.5, 54, 17, 6), t.mid());
    fill(p, roundedRect(23, 62, 54, 17, 6), t.primary());
    // The separation precedes the zipper band (44–56), which crosses all three bars; the pull is
    // carved into the band's lower part.
    separate(p, t, grownRoundedRect(44, 19, 12, 48, 4, 2.5));
    fill(p, roundedRect(44, 19, 12, 48, 4), t.accent());
    fill(p, roundedRect(47, 49, 6, 13, 3), t.cutout(1));
}

// A hub with six spokes to nodes.
void QuilEmblemArtworkProductivity::drawQuilMind(QPainter& p, const QuilEmblemTone& t) {
    const QPointF c(50, 50);
    for (int i = 0; i < 6; ++i) {
        // Spoke angles are -90 + 60·i: -90, -30, 30, 90, 150, 210, at radius 24. Spokes are drawn
        // first so the nodes and the hub cover their ends; nodes alternate primary for even i and
        // accent for odd i.
        stroke(p, line(c, polar(c, 24, -90 + 60 * i)), t.mid(), 3);
    }
    for (int i = 0; i < 6; ++i) {
        oval(p, circle(polar(c, 24, -90 + 60 * i), 5.5), i % 2 == 0 ? t.primary() : t.accent());
    }
    oval(p, circle(c, 11), t.primary());
    oval(p, circle(c, 4.5), t.cutout(1));
}

// An envelope with a letter behind it.
void QuilEmblemArtworkProductivity::drawQuilMail(QPainter& p, const QuilEmblemTone& t) {
    // The letter goes first; the separation and the envelope then cover it below y 38, and the
    // flap stroke meets at 50,60.
    fill(p, roundedRect(32, 17, 36, 36, 5), glassOr(t, t.mid(), t.accent()));
    separate(p, t, grownRoundedRect(22, 38, 56, 38, 8, 2.5));
    fill(p, roundedRect(22, 38, 56, 38, 8), t.primary());
    stroke(p, polyline({{27, 43}, {50, 60}, {73, 43}}), t.cutout(1), 3.6);
}

// A spreadsheet: a header bar over four cells.
void QuilEmblemArtworkProductivity::drawQuilSheet(QPainter& p, const QuilEmblemTone& t) {
    // The header spans the full 56; cells are 26 wide with a 4 gap, in rows 16.5 tall with 4
    // between.
    fill(p, roundedRect(22, 22, 56, 15, 6), t.primary());
    fill(p, roundedRect(22, 41, 26, 16.5, 5), t.mid());
    fill(p, roundedRect(52, 41, 26, 16.5, 5), t.accent());
    fill(p, roundedRect(22, 61.5, 26, 16.5, 5), t.primaryAlpha(0.28));
    fill(p, roundedRect(52, 61.5, 26, 16.5, 5), t.mid());
}

// A folder holding two panes.
void QuilEmblemArtworkProductivity::drawQuilFinder(QPainter& p, const QuilEmblemTone& t) {
    fill(p, roundedRect(22, 21, 24, 12, 4), t.mid());
    fill(p, roundedRect(22, 27, 56, 50, 8), t.mid());
    fill(p, roundedRect(27, 36, 22, 36, 5), t.primary());
    // Two 22-wide panes with a 2 gap inside the 56-wide folder, 5 in from each side; the right
    // pane is 0.75 of primary.
    fill(p, roundedRect(51, 36, 22, 36, 5), t.primaryAlpha(0.75));
    fill(p, roundedRect(55, 44, 14, 4.2, 2.1), t.onPrimaryAccent());
    fill(p, roundedRect(55, 53, 10, 4.2, 2.1), t.cutout(1));
}

} // namespace quilkit
