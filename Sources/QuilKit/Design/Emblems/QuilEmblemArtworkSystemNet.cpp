/*
 * Draws the system and network applications' emblems in the 100 × 100 design space, with draw
 * routing an identity to one routine. Each routine paints back to front through the tone it is
 * given, carving marks with cutout paints over primary shapes. Several start from a shared piece
 * of QuilFlatDraw (splitShield, shieldOutline, displayFrame) and only add their own marks on top
 * of it. Badges and front panels are framed by a separate call on a larger outline made just
 * before they are filled. Nothing is kept between calls.
 */
#include "QuilKit/Design/Emblems/QuilEmblemArtworkSystemNet.hpp"

#include "QuilKit/Design/Emblems/QuilEmblemShapes.hpp"

#include <QPainter>

namespace quilkit {

using namespace emblemshapes;

// Any identity not among the cases reaches default and returns false without drawing.
bool QuilEmblemArtworkSystemNet::draw(QuilAppIdentity identity, QPainter& p, const QuilEmblemTone& t) {
    using A = QuilAppIdentity;
    switch (identity.value()) {
    case A::quilClean: drawQuilClean(p, t); return true;
    case A::quilRAM: drawQuilRAM(p, t); return true;
    case A::quilPulse: drawQuilPulse(p, t); return true;
    case A::quilKill: drawQuilKill(p, t); return true;
    case A::quilVolt: drawQuilVolt(p, t); return true;
    case A::quilDisplay: drawQuilDisplay(p, t); return true;
    case A::quilInput: drawQuilInput(p, t); return true;
    case A::quilAgentBrowser: drawQuilAgentBrowser(p, t); return true;
    case A::quilRemote: drawQuilRemote(p, t); return true;
    case A::quilLink: drawQuilLink(p, t); return true;
    case A::quilBeam: drawQuilBeam(p, t); return true;
    case A::quilNet: drawQuilNet(p, t); return true;
    case A::quilDNS: drawQuilDNS(p, t); return true;
    case A::quilProxy: drawQuilProxy(p, t); return true;
    case A::quilTor: drawQuilTor(p, t); return true;
    case A::quilDownloader: drawQuilDownloader(p, t); return true;
    case A::quilTorrent: drawQuilTorrent(p, t); return true;
    case A::quilMan: drawQuilMan(p, t); return true;
    case A::quilTerm: drawQuilTerm(p, t); return true;
    case A::quilDB: drawQuilDB(p, t); return true;
    case A::quilServe: drawQuilServe(p, t); return true;
    case A::quilPass: drawQuilPass(p, t); return true;
    case A::quilContainer: drawQuilContainer(p, t); return true;
    case A::quilDisk: drawQuilDisk(p, t); return true;
    case A::quilGit: drawQuilGit(p, t); return true;
    case A::quilWall: drawQuilWall(p, t); return true;
    case A::quilVM: drawQuilVM(p, t); return true;
    case A::quilPhone: drawQuilPhone(p, t); return true;
    case A::quilRescue: drawQuilRescue(p, t); return true;
    case A::quilSMART: drawQuilSMART(p, t); return true;
    case A::quilVPN: drawQuilVPN(p, t); return true;
    case A::quilBackup: drawQuilBackup(p, t); return true;
    case A::quilShield: drawQuilShield(p, t); return true;
    default: return false;
    }
}

// An open ring around a diamond.
void QuilEmblemArtworkSystemNet::drawQuilClean(QPainter& p, const QuilEmblemTone& t) {
    const QPointF c(50, 50);
    // One circle of radius 25 split into two arcs, 45 to 280 and -50 to 20, leaving gaps of 25 (20
    // to 45) and 30 (280 to 310, which is -50).
    arc(p, c, 25, 45, 280, t.primary(), 5.5);
    arc(p, c, 25, -50, 20, t.accent(), 5.5);
    fill(p, diamond(c, 12), t.primary());
    fill(p, diamond(c, 4.5), t.cutout(1));
}

// A memory chip with twelve pins.
void QuilEmblemArtworkSystemNet::drawQuilRAM(QPainter& p, const QuilEmblemTone& t) {
    // Three pins a side at 40, 50 and 60 make twelve; each runs 8 units up to the body's edge at
    // 30 or 70 and is drawn first so the body covers its end.
    for (qreal at : {40.0, 50.0, 60.0}) {
        stroke(p, line({at, 22}, {at, 30}), t.mid(), 3.8);
        stroke(p, line({at, 70}, {at, 78}), t.mid(), 3.8);
        stroke(p, line({22, at}, {30, at}), t.mid(), 3.8);
        stroke(p, line({70, at}, {78, at}), t.mid(), 3.8);
    }
    fill(p, roundedRect(30, 30, 40, 40, 7), t.primary());
    fill(p, roundedRect(41, 41, 18, 18, 3.5), t.onPrimaryAccent());
}

// A heartbeat in a circle.
void QuilEmblemArtworkSystemNet::drawQuilPulse(QPainter& p, const QuilEmblemTone& t) {
    const QPointF c(50, 50);
    oval(p, circle(c, 25), t.soft());
    ring(p, circle(c, 25), t.primary(), 4.2);
    // The trace stays inside the ring (x 30–70); its highest point, 43,39, gets the accent dot
    // drawn after it.
    stroke(p, polyline({{30, 52}, {38, 52}, {43, 39}, {50, 63}, {56, 46}, {60, 52}, {70, 52}}), t.primary(), 4);
    oval(p, circle({43, 39}, 3.8), t.accent());
}

// A stop sign with a cross.
void QuilEmblemArtworkSystemNet::drawQuilKill(QPainter& p, const QuilEmblemTone& t) {
    // Eight sides rotated by 22.5, half the 45 between neighbouring vertices; the cross arms run
    // 10 either way of the centre.
    fill(p, regularPolygon({50, 50}, 29, 8, 22.5), t.primary());
    stroke(p, line({40, 40}, {60, 60}), t.cutout(1), 5.8);
    stroke(p, line({60, 40}, {40, 60}), t.cutout(1), 5.8);
}

// A battery with a lightning bolt.
void QuilEmblemArtworkSystemNet::drawQuilVolt(QPainter& p, const QuilEmblemTone& t) {
    const QPainterPath body = roundedRect(22, 33, 50, 34, 8);
    fill(p, body, t.soft());
    stroke(p, body, t.primary(), 3.8);
    // The terminal cap spans 73–79, one unit right of the body's edge at 72, and is centred on its
    // height (42–58 against 33–67).
    fill(p, roundedRect(73, 42, 6, 16, 2.5), t.primary());
    fill(p, polygon({{51, 36}, {37, 53}, {47, 53}, {43, 64}, {58, 46}, {48, 46}, {53, 36}}),
         glassOr(t, t.primary(), t.accent()));
}

// Two screens on a stand.
void QuilEmblemArtworkSystemNet::drawQuilDisplay(QPainter& p, const QuilEmblemTone& t) {
    fill(p, roundedRect(35, 18, 43, 32, 7), t.mid());
    // The rear screen goes first, then the separation built from the front screen's rectangle,
    // then the front screen over it.
    separate(p, t, grownRoundedRect(22, 31, 46, 34, 7, 2.5));
    fill(p, roundedRect(22, 31, 46, 34, 7), t.primary());
    ring(p, circle({45, 48}, 6.5), t.cutout(1), 3);
    oval(p, circle({45, 48}, 2.8), t.accent());
    fill(p, roundedRect(34, 70, 22, 6, 3), t.primaryAlpha(0.8));
}

// A mouse sending waves.
void QuilEmblemArtworkSystemNet::drawQuilInput(QPainter& p, const QuilEmblemTone& t) {
    // Corner radius 14 is half the 28 width, so the body is fully rounded at both ends.
    fill(p, roundedRect(25, 30, 28, 46, 14), t.primary());
    fill(p, roundedRect(36.5, 37, 5, 11, 2.5), t.onPrimaryAccent());
    stroke(p, line({27, 54}, {51, 54}), t.cutout(0.5), 2.2);
    // Both waves share the centre 55,38 and the angle range -75 to 5, at radii 10 and 19.
    arc(p, {55, 38}, 10, -75, 5, t.accent(), 3.4);
    arc(p, {55, 38}, 19, -75, 5, t.mid(), 3.4);
}

// Four application tiles.
void QuilEmblemArtworkSystemNet::drawQuilAgentBrowser(QPainter& p, const QuilEmblemTone& t) {
    fill(p, roundedRect(23, 23, 25, 25, 7), t.primary());
    // Tiles are 25 square with a 4 gap (23–48 and 52–77); the top-left is full primary and the
    // bottom-right accent.
    fill(p, roundedRect(52, 23, 25, 25, 7), t.primaryAlpha(0.36));
    fill(p, roundedRect(23, 52, 25, 25, 7), t.primaryAlpha(0.36));
    fill(p, roundedRect(52, 52, 25, 25, 7), t.accentAlpha(0.95));
    fill(p, roundedRect(29, 33.5, 13, 4, 2), t.cutout(1));
    oval(p, circle({64.5, 64.5}, 4.5), t.cutout(1));
}

// A monitor with two opposite arrows.
void QuilEmblemArtworkSystemNet::drawQuilRemote(QPainter& p, const QuilEmblemTone& t) {
    QuilFlatDraw::displayFrame(p, t);
    stroke(p, line({33, 38}, {65, 38}), t.primary(), 3.4);
    // The chevrons sit at the arrows' far ends and point opposite ways (0 and 180): the upper
    // arrow primary, the lower accent.
    stroke(p, chevron({65, 38}, 0, 7), t.primary(), 3.4);
    stroke(p, line({67, 51}, {35, 51}), t.accent(), 3.4);
    stroke(p, chevron({35, 51}, 180, 7), t.accent(), 3.4);
}

// A handset sending waves to a bar.
void QuilEmblemArtworkSystemNet::drawQuilLink(QPainter& p, const QuilEmblemTone& t) {
    fill(p, roundedRect(22, 25, 23, 50, 6), t.primary());
    fill(p, roundedRect(29, 29.5, 9, 3, 1.5), t.cutout(1));
    arc(p, {46, 50}, 8, -45, 45, t.accent(), 3.6);
    arc(p, {46, 50}, 16, -45, 45, t.accent(), 3.6);
    fill(p, roundedRect(67, 30, 11, 40, 5), t.mid());
}

// A broadcast feed: a dot under three arcs.
void QuilEmblemArtworkSystemNet::drawQuilBeam(QPainter& p, const QuilEmblemTone& t) {
    const QPointF dot(30, 70);
    oval(p, circle(dot, 6.5), t.primary());
    // Arcs of radius 17, 30 and 43, 13 apart, around the dot at 30,70, each spanning -86 to -4.
    arc(p, dot, 17, -86, -4, t.accent(), 5.2);
    arc(p, dot, 30, -86, -4, t.primary(), 5.2);
    arc(p, dot, 43, -86, -4, t.mid(), 5);
}

// An antenna mast with radiating arcs.
void QuilEmblemArtworkSystemNet::drawQuilNet(QPainter& p, const QuilEmblemTone& t) {
    const QPointF top(50, 35);
    // Each radius is drawn twice, over -40 to 40 and over 140 to 220, 180 apart, so the arcs
    // mirror across the mast; the top dot drawn last covers the mast's upper end at 41.
    arc(p, top, 11, -40, 40, t.accent(), 3.8);
    arc(p, top, 11, 140, 220, t.accent(), 3.8);
    arc(p, top, 21, -40, 40, t.mid(), 3.8);
    arc(p, top, 21, 140, 220, t.mid(), 3.8);
    stroke(p, line({50, 41}, {50, 73}), t.primary(), 5);
    stroke(p, line({39, 75}, {61, 75}), t.primary(), 5);
    oval(p, circle(top, 5), glassOr(t, t.primary(), t.accent()));
}

// A split shield with three nodes on a line.
void QuilEmblemArtworkSystemNet::drawQuilDNS(QPainter& p, const QuilEmblemTone& t) {
    QuilFlatDraw::splitShield(p, t);
    stroke(p, line({36, 46}, {64, 46}), t.cutout(1), 3.4);
    oval(p, circle({36, 46}, 4.5), t.cutout(1));
    oval(p, circle({64, 46}, 4.5), t.cutout(1));
    // The middle node is a 7.5 cutout disc under a 4.5 accent disc, leaving a 3-unit cutout ring.
    oval(p, circle({50, 46}, 7.5), t.cutout(1));
    oval(p, circle({50, 46}, 4.5), t.accent());
}

// A globe with a diamond badge.
void QuilEmblemArtworkSystemNet::drawQuilProxy(QPainter& p, const QuilEmblemTone& t) {
    const QPointF globe(46, 46);
    oval(p, circle(globe, 22), t.soft());
    ring(p, circle(globe, 22), t.primary(), 3.8);
    stroke(p, line({24, 46}, {68, 46}), t.primary(), 2.8);
    // The meridian ellipse, 20 × 44 at 36,24, is as tall as the globe's 44 diameter and centred on
    // 46,46.
    ring(p, QRectF(36, 24, 20, 44), t.primary(), 2.8);
    const QPointF badge(67, 66);
    // The 14.5 separation diamond is 2.5 larger than the 12 badge and drawn before it.
    separate(p, t, diamond(badge, 14.5));
    fill(p, diamond(badge, 12), t.accent());
    fill(p, diamond(badge, 4.5), t.cutout(1));
}

// A shield with concentric rings.
void QuilEmblemArtworkSystemNet::drawQuilTor(QPainter& p, const QuilEmblemTone& t) {
    fill(p, QuilFlatDraw::shieldOutline(), t.primary());
    const QPointF c(50, 47);
    ring(p, circle(c, 15), t.cutout(1), 3);
    ring(p, circle(c, 8.5), t.cutout(1), 3);
    oval(p, circle(c, 3.5), t.onPrimaryAccent());
}

// A down arrow onto a base.
void QuilEmblemArtworkSystemNet::drawQuilDownloader(QPainter& p, const QuilEmblemTone& t) {
    stroke(p, polyline({{37, 19}, {50, 30}, {63, 19}}), t.accent(), 4.4);
    // Shaft and head share width 5.5 and meet at 50,61; the accent chevron above repeats the
    // head's shape.
    stroke(p, line({50, 30}, {50, 61}), t.primary(), 5.5);
    stroke(p, polyline({{38, 49}, {50, 61}, {62, 49}}), t.primary(), 5.5);
    fill(p, roundedRect(24, 68, 52, 9, 4.5), t.mid());
}

// A circle with a down and an up arrow.
void QuilEmblemArtworkSystemNet::drawQuilTorrent(QPainter& p, const QuilEmblemTone& t) {
    const QPointF c(50, 50);
    oval(p, circle(c, 25), t.soft());
    ring(p, circle(c, 25), t.primary(), 4);
    stroke(p, line({42, 35}, {42, 63}), t.primary(), 4.4);
    // The down arrow on the left (x 42, chevron 90 at its tip 63) and the up arrow on the right (x
    // 58, chevron -90 at its tip 37) each take their chevron at the shaft's far end.
    stroke(p, chevron({42, 63}, 90, 8), t.primary(), 4.4);
    stroke(p, line({58, 65}, {58, 37}), t.accent(), 4.4);
    stroke(p, chevron({58, 37}, -90, 8), t.accent(), 4.4);
}

// A paper plane with speed lines.
void QuilEmblemArtworkSystemNet::drawQuilMan(QPainter& p, const QuilEmblemTone& t) {
    // The two halves share the edge from 48,56 to 78,23; the crease line runs along it but stops
    // at 75,26, short of the tip.
    fill(p, polygon({{27, 44}, {78, 23}, {48, 56}}), t.primary());
    fill(p, polygon({{48, 56}, {78, 23}, {60, 73}}), t.mid());
    stroke(p, line({48, 56}, {75, 26}), t.cutout(1), 2.2);
    fill(p, roundedRect(21, 60, 16, 4.6, 2.3), t.accent());
    fill(p, roundedRect(27, 69, 16, 4.6, 2.3), t.accent());
}

// A terminal prompt.
void QuilEmblemArtworkSystemNet::drawQuilTerm(QPainter& p, const QuilEmblemTone& t) {
    const QPainterPath window = roundedRect(21, 25, 58, 50, 9);
    fill(p, window, t.soft());
    stroke(p, window, t.stroke(), 1.6);
    stroke(p, polyline({{33, 39}, {44, 50}, {33, 61}}), t.primary(), 5.5);
    fill(p, roundedRect(49, 57, 19, 6, 3), t.accent());
}

// Stacked server bars.
void QuilEmblemArtworkSystemNet::drawQuilDB(QPainter& p, const QuilEmblemTone& t) {
    // Corner radius 8 is half the bar height 16, so each bar has round ends.
    fill(p, roundedRect(24, 22, 52, 16, 8), t.primary());
    fill(p, roundedRect(24, 42, 52, 16, 8), t.mid());
    fill(p, roundedRect(24, 62, 52, 16, 8), t.primary());
    oval(p, circle({33, 30}, 3), t.cutout(1));
    oval(p, circle({33, 70}, 3), t.cutout(1));
    fill(p, roundedRect(49, 28, 19, 4, 2), t.onPrimaryAccent());
}

// Two server units under wireless arcs.
void QuilEmblemArtworkSystemNet::drawQuilServe(QPainter& p, const QuilEmblemTone& t) {
    const QPointF source(50, 40);
    // Arcs over 220 to 320 are centred on 270, symmetric about the source's x of 50.
    arc(p, source, 8, 220, 320, t.accent(), 3.6);
    arc(p, source, 16, 220, 320, t.mid(), 3.2);
    fill(p, roundedRect(23, 45, 54, 15, 5), t.primary());
    fill(p, roundedRect(23, 63, 54, 15, 5), t.mid());
    oval(p, circle({31, 52.5}, 2.8), t.onPrimaryAccent());
    oval(p, circle({31, 70.5}, 2.8), t.cutout(1));
    fill(p, roundedRect(50, 50.5, 19, 4, 2), t.cutout(1));
    fill(p, roundedRect(50, 68.5, 19, 4, 2), t.cutout(1));
}

// A split shield with a keyhole.
void QuilEmblemArtworkSystemNet::drawQuilPass(QPainter& p, const QuilEmblemTone& t) {
    QuilFlatDraw::splitShield(p, t);
    oval(p, circle({50, 43}, 7.5), t.cutout(1));
    // A keyhole: a 7.5 disc over a stem widening from 7 at y 47 to 11 at y 63, with the 3.2 accent
    // dot last.
    fill(p, polygon({{46.5, 47}, {53.5, 47}, {55.5, 63}, {44.5, 63}}), t.cutout(1));
    oval(p, circle({50, 43}, 3.2), t.accent());
}

// An isometric box.
void QuilEmblemArtworkSystemNet::drawQuilContainer(QPainter& p, const QuilEmblemTone& t) {
    // A hexagon of radius 28 about 50,50: top and bottom 28 above and below, side corners 24.2
    // across (about 28·cos 30) and 14 up or down (28·sin 30).
    const QPointF top(50, 22), upperLeft(25.8, 36), upperRight(74.2, 36), centre(50, 50);
    const QPointF lowerLeft(25.8, 64), lowerRight(74.2, 64), bottom(50, 78);
    fill(p, polygon({top, upperRight, centre, upperLeft}), t.primary());
    fill(p, polygon({upperLeft, centre, bottom, lowerLeft}), glassOr(t, t.primaryAlpha(0.65), t.primaryAlpha(0.72)));
    fill(p, polygon({centre, upperRight, lowerRight, bottom}), glassOr(t, t.primaryAlpha(0.38), t.accentAlpha(0.92)));
    // The edge lines are drawn last and set slightly inside the outer corners: 29 and 71 against
    // 25.8 and 74.2, down to 75 against 78.
    stroke(p, polyline({{29, 38}, {50, 50}, {71, 38}}), t.cutout(1), 2.5);
    stroke(p, line({50, 50}, {50, 75}), t.cutout(1), 2.5);
}

// A drive with an eject symbol.
void QuilEmblemArtworkSystemNet::drawQuilDisk(QPainter& p, const QuilEmblemTone& t) {
    fill(p, roundedRect(21, 26, 58, 48, 9), t.primary());
    // The eject triangle is 24 wide with its tip at 50,33, and the bar below it has the same
    // width.
    fill(p, polygon({{50, 33}, {62, 46}, {38, 46}}), t.cutout(1));
    fill(p, roundedRect(38, 50, 24, 4.6, 2.3), t.cutout(1));
    fill(p, roundedRect(29, 63, 26, 4.2, 2.1), t.onPrimaryAccent());
    oval(p, circle({68, 65}, 3), t.cutout(1));
}

// A branch graph.
void QuilEmblemArtworkSystemNet::drawQuilGit(QPainter& p, const QuilEmblemTone& t) {
    stroke(p, line({36, 27}, {36, 71}), t.primary(), 5);
    QPainterPath branch(QPointF(36, 62));
    // The branch leaves the trunk at 36,62 and ends at 64,38, under the accent node at 64,33 drawn
    // after it.
    branch.cubicTo(36, 48, 64, 52, 64, 38);
    stroke(p, branch, t.accent(), 5);
    const QuilFlatPaint paints[] = {t.primary(), t.primary(), t.accent()};
    const QPointF nodes[] = {{36, 25}, {36, 72}, {64, 33}};
    for (int i = 0; i < 3; ++i) {
        // Nodes are drawn after the lines so they cover their ends; each is a radius-7 disc with a
        // 2.8 cutout centre.
        oval(p, circle(nodes[i], 7), paints[i]);
        oval(p, circle(nodes[i], 2.8), t.cutout(1));
    }
}

// A shield with a brick wall and a gate.
void QuilEmblemArtworkSystemNet::drawQuilWall(QPainter& p, const QuilEmblemTone& t) {
    fill(p, QuilFlatDraw::shieldOutline(), t.primary());
    // Course lines at y 35 and 47 across 31–69 and a shorter one at 59; vertical joints at 50,
    // then 39 and 61, then 50 again stagger the rows.
    for (qreal y : {35.0, 47.0}) {
        stroke(p, line({31, y}, {69, y}), t.cutout(1), 2.6);
    }
    stroke(p, line({37, 59}, {63, 59}), t.cutout(1), 2.6);
    stroke(p, line({50, 26}, {50, 35}), t.cutout(1), 2.6);
    stroke(p, line({39, 35}, {39, 47}), t.cutout(1), 2.6);
    stroke(p, line({61, 35}, {61, 47}), t.cutout(1), 2.6);
    stroke(p, line({50, 47}, {50, 59}), t.cutout(1), 2.6);
    QPainterPath gate(QPointF(44.5, 71));
    gate.lineTo(44.5, 66.5);
    // arcTo starts at angle 180, the left point 44.5,66.5, and sweeps -180 over the top to
    // 55.5,66.5, so the arch peaks at 61.
    gate.arcTo(QRectF(44.5, 61, 11, 11), 180, -180);
    gate.lineTo(55.5, 71);
    gate.closeSubpath();
    fill(p, gate, glassOr(t, QuilFlatPaint::cutout(0.5), t.accent()));
}

// A machine window over a base.
void QuilEmblemArtworkSystemNet::drawQuilVM(QPainter& p, const QuilEmblemTone& t) {
    // The base goes first; the window's separation and fill then cover its top 6 units (window
    // bottom 61, base from 55).
    fill(p, roundedRect(27, 55, 46, 20, 6), t.mid());
    separate(p, t, grownRoundedRect(22, 25, 56, 36, 8, 2.5));
    fill(p, roundedRect(22, 25, 56, 36, 8), t.primary());
    fill(p, roundedRect(40, 32, 20, 20, 4), t.cutout(1));
    fill(p, roundedRect(45, 37, 10, 10, 2), t.accent());
}

// A phone in front of a second device.
void QuilEmblemArtworkSystemNet::drawQuilPhone(QPainter& p, const QuilEmblemTone& t) {
    fill(p, roundedRect(45, 20, 32, 46, 7), t.mid());
    separate(p, t, grownRoundedRect(25, 30, 28, 48, 7, 2.5));
    fill(p, roundedRect(25, 30, 28, 48, 7), t.primary());
    fill(p, roundedRect(32, 35.5, 9, 3.2, 1.6), t.cutout(1));
    ring(p, circle({46, 37}, 3), t.cutout(1), 2);
    oval(p, circle({46, 37}, 1.6), t.accent());
}

// A lifebuoy with four bands.
void QuilEmblemArtworkSystemNet::drawQuilRescue(QPainter& p, const QuilEmblemTone& t) {
    const QPointF c(50, 50);
    // Ring radius 21 with width 10.5; each band spans 12 either side of a quarter point and is
    // stroked at 11, a little wider than the ring, so it covers the ring's edges there.
    ring(p, circle(c, 21), t.primary(), 10.5);
    const QuilFlatPaint band = glassOr(t, QuilFlatPaint::cutout(0.62), t.accent());
    for (qreal middle : {-90.0, 0.0, 90.0, 180.0}) {
        QuilFlatDraw::strokeArc(p, c, 21, deg(middle - 12), deg(middle + 12), band, 11);
    }
}

// A drive with a health trace.
void QuilEmblemArtworkSystemNet::drawQuilSMART(QPainter& p, const QuilEmblemTone& t) {
    fill(p, roundedRect(23, 22, 54, 56, 10), t.primary());
    // A faint cutout ring (0.42) behind the health trace, centred on the trace's line at y 43.
    ring(p, circle({50, 43}, 13), t.cutout(0.42), 3);
    stroke(p, polyline({{30, 43}, {40, 43}, {45, 34}, {51, 52}, {56, 43}, {70, 43}}), t.cutout(1), 3.5);
    fill(p, roundedRect(31, 64, 26, 5, 2.5), t.onPrimaryAccent());
    oval(p, circle({67, 66.5}, 3), t.cutout(1));
}

// A split shield with a diamond.
void QuilEmblemArtworkSystemNet::drawQuilVPN(QPainter& p, const QuilEmblemTone& t) {
    QuilFlatDraw::splitShield(p, t);
    fill(p, diamond({50, 46}, 11), t.onPrimaryAccent());
}

// A shield with a clock and a return arrow.
void QuilEmblemArtworkSystemNet::drawQuilBackup(QPainter& p, const QuilEmblemTone& t) {
    fill(p, QuilFlatDraw::shieldOutline(), t.primary());
    const QPointF c(50, 46);
    // The arc runs from -50 to 225 on radius 13; the arrowhead sits on the same radius at -52,
    // beside the arc's start.
    arc(p, c, 13, -50, 225, t.cutout(1), 3.4);
    fill(p, arrowHead(polar(c, 13, -52), 218, 6, 5.5), t.cutout(1));
    stroke(p, polyline({{50, 38}, c, {56, 50}}), t.cutout(1), 3.4);
    oval(p, circle(c, 2.6), t.accent());
}

// A shield with a dial.
void QuilEmblemArtworkSystemNet::drawQuilShield(QPainter& p, const QuilEmblemTone& t) {
    fill(p, QuilFlatDraw::shieldOutline(), t.primary());
    const QPointF c(50, 47);
    // The dial track runs 0 to 270; the accent segment 100 to 200, drawn on top and thicker (3.6
    // against 2.8), covers part of it.
    arc(p, c, 14, 0, 270, t.cutout(1), 2.8);
    arc(p, c, 14, 100, 200, t.onPrimaryAccent(), 3.6);
    for (qreal angle : {0.0, 90.0, 180.0, 270.0}) {
        // Ticks at the four quarter angles run from radius 7.5 to 10, inside the track's 14.
        stroke(p, line(polar(c, 7.5, angle), polar(c, 10, angle)), t.cutout(1), 2.5);
    }
    // The needle reaches radius 11 at -40; the 4.6 cutout hub and the 2.6 centre dot drawn after
    // it cover its base.
    stroke(p, line(c, polar(c, 11, -40)), t.cutout(1), 3.2);
    oval(p, circle(c, 4.6), t.cutout(1));
    oval(p, circle(c, 2.6), glassOr(t, t.primary(), t.accent()));
}

} // namespace quilkit
