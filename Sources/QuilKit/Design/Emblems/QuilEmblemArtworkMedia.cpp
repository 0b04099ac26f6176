/*
 * Draws the media applications' emblems, one routine each, in the 100 × 100 design space that the
 * tile icon maps onto its tile. Each routine builds shapes with the emblemshapes helpers and
 * paints them through the tone it is given, so the same geometry takes whatever paints the tone
 * supplies. Painting order is the layering: each later fill covers the earlier ones, which is how
 * cutout-painted marks are carved into primary shapes. No routine keeps state between calls;
 * drawQuilDesign is the only one here that turns the painter, and it restores it before returning.
 */
#include "QuilKit/Design/Emblems/QuilEmblemArtworkMedia.hpp"

#include "QuilKit/Design/Emblems/QuilEmblemShapes.hpp"

#include <QPainter>

namespace quilkit {

using namespace emblemshapes;

// A framed picture with mountains and a sun.
void QuilEmblemArtworkMedia::drawQuilView(QPainter& p, const QuilEmblemTone& t) {
    fill(p, roundedRect(22, 25, 56, 50, 9), t.primary());
    // The larger peak spans 29–61 with its tip at 45,44; the smaller one, 49–71, is drawn after it
    // with a lower cutout value and so covers it where the two overlap.
    fill(p, polygon({{29, 67}, {45, 44}, {61, 67}}), t.cutout(0.88));
    fill(p, polygon({{49, 67}, {60, 52}, {71, 67}}), t.cutout(0.54));
    oval(p, circle({63, 38}, 5.5), t.onPrimaryAccent());
}

// A viewfinder with a centre dot.
void QuilEmblemArtworkMedia::drawQuilShot(QPainter& p, const QuilEmblemTone& t) {
    // Four corner brackets with 13-unit arms, mirrored about 50: 24–37 on one side and 63–76 on
    // the other.
    stroke(p, polyline({{24, 37}, {24, 24}, {37, 24}}), t.primary(), 4.6);
    stroke(p, polyline({{63, 24}, {76, 24}, {76, 37}}), t.primary(), 4.6);
    stroke(p, polyline({{24, 63}, {24, 76}, {37, 76}}), t.primary(), 4.6);
    stroke(p, polyline({{63, 76}, {76, 76}, {76, 63}}), t.primary(), 4.6);
    oval(p, circle({50, 50}, 13), t.mid());
    oval(p, circle({50, 50}, 5.5), glassOr(t, t.primary(), t.accent()));
}

// A camera aperture: six blades around an open centre.
void QuilEmblemArtworkMedia::drawQuilCam(QPainter& p, const QuilEmblemTone& t) {
    const QPointF c(50, 50);
    // The aperture disc is centred on 50,50 with radius 26; every blade ends at radius 25.5, just
    // inside its edge, and starts at 10.5, where the cutout disc drawn after the loop hides the
    // inner ends.
    oval(p, QRectF(24, 24, 52, 52), t.primary());
    for (int i = 0; i < 6; ++i) {
        // Blade i starts at angle 60·i and ends 48 further round; six steps of 60 cover the full
        // circle and give the swirl.
        const qreal angle = 60.0 * i;
        stroke(p, line(polar(c, 10.5, angle), polar(c, 25.5, angle + 48)), t.cutout(1), 2.6);
    }
    oval(p, circle(c, 10.5), t.cutout(1));
    oval(p, circle(c, 6.5), t.accent());
}

// Timeline clips with a playhead.
void QuilEmblemArtworkMedia::drawQuilCut(QPainter& p, const QuilEmblemTone& t) {
    // Clips fade along the tracks: full primary, then 0.38, 0.32 and 0.24 of it.
    fill(p, roundedRect(22, 29, 31, 14, 4), t.primary());
    fill(p, roundedRect(56, 29, 22, 14, 4), t.primaryAlpha(0.38));
    fill(p, roundedRect(22, 47, 42, 14, 4), t.primaryAlpha(0.32));
    fill(p, roundedRect(22, 65, 56, 9, 4.5), t.primaryAlpha(0.24));
    // One paint shared by the playhead's line and triangle so both match; they are drawn after the
    // clips to sit on top, the triangle's tip at 60,25 meeting the line at x = 60.
    const QuilFlatPaint head = glassOr(t, t.primary(), t.accent());
    stroke(p, line({60, 24}, {60, 76}), head, 3);
    fill(p, polygon({{53, 17}, {67, 17}, {60, 25}}), head);
}

// A player screen with a play button and a progress bar.
void QuilEmblemArtworkMedia::drawQuilPlay(QPainter& p, const QuilEmblemTone& t) {
    fill(p, roundedRect(22, 23, 56, 52, 9), t.primary());
    fill(p, polygon({{44, 33}, {59, 42.5}, {44, 52}}), t.cutout(1));
    fill(p, roundedRect(30, 61, 40, 5, 2.5), t.cutout(0.45));
    // The accent bar repeats the track's start, height and radius at half its width (20 of 40),
    // showing progress half done.
    fill(p, roundedRect(30, 61, 20, 5, 2.5), t.onPrimaryAccent());
}

void QuilEmblemArtworkMedia::drawQuilConvert(QPainter& p, const QuilEmblemTone& t) {
    // The two arcs and their arrowheads are point mirrors through 50,50: the angle ranges differ
    // by 180 (-145..-20 against 35..160), and each triangle vertex maps to its partner, e.g. 74,34
    // to 26,66.
    arc(p, {50, 50}, 24, -145, -20, t.primary(), 5);
    fill(p, polygon({{74, 34}, {73, 47}, {62, 41}}), t.primary());
    arc(p, {50, 50}, 24, 35, 160, t.mid(), 5);
    fill(p, polygon({{26, 66}, {27, 53}, {38, 59}}), t.mid());
    fill(p, polygon({{50, 40.5}, {59.5, 50}, {50, 59.5}, {40.5, 50}}), t.accent());
}

// A document with text lines.
void QuilEmblemArtworkMedia::drawQuilPDF(QPainter& p, const QuilEmblemTone& t) {
    QuilFlatDraw::foldedSheet(p, t);
    fill(p, roundedRect(34, 47, 32, 4.2, 2.1), t.cutout(0.55));
    fill(p, roundedRect(34, 56, 32, 4.2, 2.1), t.cutout(0.55));
    fill(p, roundedRect(34, 65, 20, 4.2, 2.1), t.cutout(0.55));
}

// An open book with a bookmark.
void QuilEmblemArtworkMedia::drawQuilRead(QPainter& p, const QuilEmblemTone& t) {
    // The two pages mirror each other about x = 50 (48 against 52, 22 against 78), leaving a
    // 4-unit spine gap between them.
    QPainterPath left(QPointF(48, 30));
    left.cubicTo(41, 25, 31, 24, 22, 26);
    left.lineTo(22, 72);
    left.cubicTo(31, 70, 41, 71, 48, 76);
    left.closeSubpath();
    fill(p, left, t.primary());
    for (qreal y : {38.0, 47.0, 56.0}) {
        stroke(p, line({28, y}, {42, y + 2}), t.cutout(1), 3);
    }
    QPainterPath right(QPointF(52, 30));
    right.cubicTo(59, 25, 69, 24, 78, 26);
    right.lineTo(78, 72);
    right.cubicTo(69, 70, 59, 71, 52, 76);
    right.closeSubpath();
    fill(p, right, t.mid());
    // The bookmark is drawn last so it lies over the right page; it starts at 23, above the page
    // top, and its notch rises from 46 to 41.5.
    fill(p, polygon({{63, 23}, {71, 23}, {71, 46}, {67, 41.5}, {63, 46}}), glassOr(t, t.primary(), t.accent()));
}

// Three mixing faders at different levels.
void QuilEmblemArtworkMedia::drawQuilMixer(QPainter& p, const QuilEmblemTone& t) {
    const qreal xs[] = {27, 46, 65};
    const qreal levels[] = {52, 36, 60};
    const QuilFlatPaint fills[] = {t.accent(), t.primaryAlpha(0.8), t.accent()};
    for (int i = 0; i < 3; ++i) {
        // Tracks run 21 to 78; each level bar fills from its level down to 78, e.g. level 52 gives
        // height 26.
        fill(p, roundedRect(xs[i], 21, 8, 57, 4), t.primaryAlpha(0.24));
        fill(p, roundedRect(xs[i], levels[i], 8, 78 - levels[i], 4), fills[i]);
    }
    // Knobs get their own loop so every knob is painted after all tracks; each is 17 × 10 at xs −
    // 4.5, centred on its 8-wide track (centre xs + 4) and on its level.
    for (int i = 0; i < 3; ++i) {
        fill(p, roundedRect(xs[i] - 4.5, levels[i] - 5, 17, 10, 3.5), t.primary());
    }
}

// A pair of beamed notes.
void QuilEmblemArtworkMedia::drawQuilMusic(QPainter& p, const QuilEmblemTone& t) {
    fill(p, roundedRect(38, 28, 5, 40, 2), t.primary());
    fill(p, roundedRect(68, 22, 5, 40, 2), t.primary());
    oval(p, QRectF(23, 59, 20, 15), t.primary());
    oval(p, QRectF(53, 53, 20, 15), t.primary());
    // The beam runs from the left stem's x (38) to the right stem's outer edge (73) and, drawn
    // after the stems, covers their tops.
    fill(p, polygon({{38, 26}, {73, 18}, {73, 28}, {38, 36}}), t.accent());
}

// A microphone on its stand with sound marks.
void QuilEmblemArtworkMedia::drawQuilVoice(QPainter& p, const QuilEmblemTone& t) {
    fill(p, roundedRect(40, 17, 20, 36, 10), t.primary());
    arc(p, {50, 40}, 17, 10, 170, t.mid(), 4.2);
    stroke(p, line({50, 58}, {50, 70}), t.primary(), 4.2);
    stroke(p, line({39, 73}, {61, 73}), t.primary(), 4.4);
    // Sound marks mirror about x = 50; the outer pair (±26.5) is longer, 25–39, than the inner
    // pair (±19), 28–36.
    for (qreal x : {23.5, 76.5}) {
        stroke(p, line({x, 25}, {x, 39}), t.accent(), 3.6);
    }
    for (qreal x : {31.0, 69.0}) {
        stroke(p, line({x, 28}, {x, 36}), t.accent(), 3.6);
    }
}

// An audio waveform of seven bars on a centre line.
void QuilEmblemArtworkMedia::drawQuilWave(QPainter& p, const QuilEmblemTone& t) {
    const qreal heights[] = {16, 32, 48, 58, 42, 28, 14};
    for (int i = 0; i < 7; ++i) {
        // Bars step 8.5 from 23, so with width 5.5 the last (i = 6) spans 74–79.5. Each is centred
        // on y = 50, e.g. h = 58 runs 21 to 79; even bars take mid, odd ones primary.
        const qreal x = 23 + 8.5 * i;
        const qreal h = heights[i];
        fill(p, roundedRect(x, 50 - h / 2, 5.5, h, 2.75), i % 2 == 0 ? t.mid() : t.primary());
    }
    fill(p, roundedRect(20, 49, 60, 2, 1), glassOr(t, t.primary(), t.accent()));
}

// A Bézier curve through an anchor with its handle.
void QuilEmblemArtworkMedia::drawQuilCanvas(QPainter& p, const QuilEmblemTone& t) {
    stroke(p, line({31, 50}, {69, 50}), t.mid(), 2.6);
    QPainterPath curve(QPointF(27, 72));
    curve.cubicTo(37, 72, 40, 50, 50, 50);
    curve.cubicTo(60, 50, 63, 28, 73, 28);
    stroke(p, curve, t.primary(), 4.8);
    oval(p, circle({31, 50}, 4.2), t.accent());
    oval(p, circle({69, 50}, 4.2), t.accent());
    // Each 10-unit square is centred on a point of the curve: the anchor 50,50 and the ends 27,72
    // and 73,28.
    fill(p, roundedRect(45, 45, 10, 10, 2), t.primary());
    fill(p, roundedRect(22, 67, 10, 10, 2), t.primary());
    fill(p, roundedRect(68, 23, 10, 10, 2), t.primary());
}

// A ruler laid across three tiles of a grid.
void QuilEmblemArtworkMedia::drawQuilDesign(QPainter& p, const QuilEmblemTone& t) {
    fill(p, roundedRect(23, 23, 25, 25, 6), t.mid());
    fill(p, roundedRect(52, 23, 25, 25, 6), t.mid());
    fill(p, roundedRect(23, 52, 25, 25, 6), t.accent());
    // save and restore bracket the translate and rotate so the caller's painter keeps its
    // transform; the ruler is laid out about its own centre and turned -45 about 50,50.
    p.save();
    p.translate(50, 50);
    p.rotate(-45);
    fill(p, roundedRect(-31.5, -9.5, 63, 19, 4.5), t.cutout(1));
    fill(p, roundedRect(-29, -7, 58, 14, 3), t.primary());
    for (int i = -2; i <= 2; ++i) {
        // In C++ -1 % 2 is -1, not 0, so i = ±1 take the short 4-unit ticks and i = -2, 0, 2 the
        // long 6.5 ones. Each tick is centred on 10·i and starts one unit above the body's edge at
        // -7.
        const qreal depth = i % 2 == 0 ? 6.5 : 4;
        fill(p, roundedRect(10.0 * i - 1.1, -7 - 1, 2.2, depth + 1, 1.1), t.cutout(1));
    }
    p.restore();
}

// A camera with its lens and flash.
void QuilEmblemArtworkMedia::drawQuilPhoto(QPainter& p, const QuilEmblemTone& t) {
    // The top hump goes first; the body, starting at y 30, hides all but its top 7 units.
    fill(p, roundedRect(36, 23, 22, 12, 4), t.mid());
    fill(p, roundedRect(22, 30, 56, 44, 9), t.primary());
    const QPointF lens(50, 53);
    oval(p, circle(lens, 14), t.cutout(1));
    oval(p, circle(lens, 10.5), t.primary());
    oval(p, circle(lens, 4.5), t.onPrimaryAccent());
    oval(p, circle({69, 38.5}, 3), t.onPrimaryAccent());
}

} // namespace quilkit
