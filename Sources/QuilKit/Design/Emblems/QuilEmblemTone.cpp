/*
 * Builds the paints an emblem is drawn with from a tone's two colours. Each accessor wraps the
 * primary or accent colour in a colour paint, often with its alpha replaced. In a white-glass tone
 * the cut-out and the on-primary accent become erasures instead. The white-glass tone is one
 * shared constant, built on first use.
 */
#include "QuilKit/Design/Emblems/QuilEmblemTone.hpp"

#include <algorithm>

namespace quilkit {
namespace {

// Replaces the alpha with a value clamped to 0..1, so 1.4 gives an opaque colour and -0.2 a
// transparent one; an invalid colour is returned unchanged.
QColor withAlpha(QColor color, qreal alpha) {
    if (!color.isValid()) {
        return color;
    }
    color.setAlphaF(static_cast<float>(std::clamp<qreal>(alpha, 0, 1)));
    return color;
}

} // namespace

const QuilEmblemTone& QuilEmblemTone::whiteGlass() {
    // Function-local static: it is initialised once, safely even across threads, and every caller
    // holds a reference to the same tone.
    static const QuilEmblemTone tone{
        .primaryColor = QColor::fromRgbF(1, 1, 1, 0.98f),
        .accentColor = QColor::fromRgbF(1, 1, 1, 0.72f),
        .isWhiteGlass = true,
    };
    return tone;
}

QuilEmblemTone QuilEmblemTone::flatLight(const QColor& primary, const QColor& accent) {
    return QuilEmblemTone{.primaryColor = primary, .accentColor = accent, .isWhiteGlass = false};
}

QuilFlatPaint QuilEmblemTone::primary() const { return QuilFlatPaint::color(primaryColor); }
QuilFlatPaint QuilEmblemTone::accent() const { return QuilFlatPaint::color(accentColor); }
QuilFlatPaint QuilEmblemTone::mid() const { return primaryAlpha(0.46); }
QuilFlatPaint QuilEmblemTone::soft() const { return primaryAlpha(isWhiteGlass ? 0.16 : 0.11); }
QuilFlatPaint QuilEmblemTone::stroke() const { return primaryAlpha(isWhiteGlass ? 0.42 : 0.28); }

QuilFlatPaint QuilEmblemTone::primaryAlpha(qreal alpha) const {
    return QuilFlatPaint::color(withAlpha(primaryColor, alpha));
}

QuilFlatPaint QuilEmblemTone::accentAlpha(qreal alpha) const {
    return QuilFlatPaint::color(withAlpha(accentColor, alpha));
}

QuilFlatPaint QuilEmblemTone::cutout(qreal alpha) const {
    if (isWhiteGlass) {
        // Erasure strength is boosted and then floored: alpha 0.3 gives 0.345, which is raised to
        // 0.55; alpha 0.8 gives 0.92; alpha 1 gives 1.15, which is capped at 1.
        return QuilFlatPaint::cutout(std::min(std::max(1.15 * alpha, 0.55), 1.0));
    }
    // Flat tones paint a fixed near-white mark whatever the tone's own colours, with only the
    // alpha taken from the caller.
    return QuilFlatPaint::color(QColor::fromRgbF(238 / 255.0f, 241 / 255.0f, 247 / 255.0f,
                                                 static_cast<float>(std::clamp<qreal>(alpha, 0, 1))));
}

QuilFlatPaint QuilEmblemTone::onPrimaryAccent() const {
    return isWhiteGlass ? QuilFlatPaint::cutout(0.86) : accent();
}

} // namespace quilkit
