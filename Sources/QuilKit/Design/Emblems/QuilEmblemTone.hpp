#pragma once

#include "QuilKit/Design/Emblems/QuilFlatPaint.hpp"

#include <QColor>

namespace quilkit {

// The two colours an emblem is drawn with, and whether it is drawn as white glass: white shapes
// on a transparent ground whose details are erased instead of painted. The members below give
// the paints every artwork routine chooses from. Value type; any thread.
struct QuilEmblemTone {
    QColor primaryColor;
    QColor accentColor;
    bool isWhiteGlass = false;

    // White at 0.98 with a white accent at 0.72; what the renderer always draws with.
    static const QuilEmblemTone& whiteGlass();
    // The two given colours, drawn flat: details become near-white or accent marks.
    static QuilEmblemTone flatLight(const QColor& primary, const QColor& accent);

    QuilFlatPaint primary() const;
    QuilFlatPaint accent() const;
    QuilFlatPaint mid() const;    // primary colour at 0.46
    QuilFlatPaint soft() const;   // primary colour at 0.16 (glass) or 0.11 (flat)
    QuilFlatPaint stroke() const; // primary colour at 0.42 (glass) or 0.28 (flat)
    // The colour with its alpha replaced (not multiplied) by `alpha`.
    QuilFlatPaint primaryAlpha(qreal alpha) const;
    QuilFlatPaint accentAlpha(qreal alpha) const;
    // A detail carved into the body: in white glass an erasure of strength
    // min(max(1.15 × alpha, 0.55), 1); in a flat tone a near-white mark at `alpha`.
    QuilFlatPaint cutout(qreal alpha) const;
    // An accent lying on the body: a hole of strength 0.86 in white glass, the accent colour flat.
    QuilFlatPaint onPrimaryAccent() const;
};

} // namespace quilkit
