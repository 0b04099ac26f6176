#pragma once

#include <QColor>
#include <QtGlobal>

namespace quilkit {

// What one fill or stroke of an emblem is painted with: a colour, or a cut-out that erases
// what lies under the shape with a strength from 0 to 1 (1 leaves a transparent hole).
// Value type; any thread.
class QuilFlatPaint {
public:
    enum class Kind { color, cutout };

    static QuilFlatPaint color(const QColor& color) { return QuilFlatPaint(Kind::color, color, 0); }
    static QuilFlatPaint cutout(qreal strength) { return QuilFlatPaint(Kind::cutout, QColor(), strength); }

    Kind kind() const { return kind_; }
    bool isCutout() const { return kind_ == Kind::cutout; }
    // The colour of a `color` paint; invalid for a cut-out.
    const QColor& colorValue() const { return color_; }
    // The strength of a `cutout` paint; 0 for a colour.
    qreal strength() const { return strength_; }

    friend bool operator==(const QuilFlatPaint&, const QuilFlatPaint&) = default;

private:
    QuilFlatPaint(Kind kind, const QColor& color, qreal strength)
        : kind_(kind), color_(color), strength_(strength) {}

    Kind kind_;
    QColor color_;
    qreal strength_;
};

} // namespace quilkit
