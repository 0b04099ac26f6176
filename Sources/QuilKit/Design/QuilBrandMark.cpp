/*
 * A fixed-size widget that paints either an application's emblem or the suite's three-piece vector
 * mark. At each paint the style picks the identity to show, and a current-app style reads the
 * running application again. With an identity, the emblem routine draws into the widget's rect.
 * Without one, the vector mark is drawn in a square whose side is the size, centred in the widget.
 */
#include "QuilKit/Design/QuilBrandMark.hpp"

#include "QuilKit/Design/Emblems/QuilAppEmblem.hpp"
#include "QuilKit/Design/QuilBrandMarkGeometry.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quilkit {

QuilBrandMark::QuilBrandMark(qreal size, QuilBrandMarkStyle style, QWidget* parent)
    : QWidget(parent), size_(size), style_(style) {
    // A translucent background lets the parent show around the mark instead of a filled widget
    // background.
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize QuilBrandMark::sizeHint() const {
    // A non-finite or non-positive size gives an empty hint; any other size is rounded up, so 31.2
    // asks for 32 × 32.
    const int side = std::isfinite(size_) && size_ > 0 ? static_cast<int>(std::ceil(size_)) : 0;
    return QSize(side, side);
}

void QuilBrandMark::paintVectorMark(QPainter& painter, const QRectF& bounds) {
    QLinearGradient base(bounds.topLeft(), bounds.bottomRight());
    base.setColorAt(0, QColor::fromRgbF(1, 1, 1, 1));
    base.setColorAt(0.55, QColor::fromRgbF(238 / 255.0f, 241 / 255.0f, 246 / 255.0f, 1));
    base.setColorAt(1, QColor::fromRgbF(195 / 255.0f, 202 / 255.0f, 216 / 255.0f, 1));
    QLinearGradient sheen(bounds.bottomLeft(), bounds.topRight());
    sheen.setColorAt(0.3, QColor::fromRgbF(1, 1, 1, 0));
    sheen.setColorAt(0.5, QColor::fromRgbF(1, 1, 1, 0.55f));
    sheen.setColorAt(0.7, QColor::fromRgbF(1, 1, 1, 0));

    // Separate x and y scales map the 64-unit view box onto the bounds, so a bounds rect that is
    // not square stretches the mark.
    const qreal sx = bounds.width() / QuilBrandMarkGeometry::viewBoxSize;
    const qreal sy = bounds.height() / QuilBrandMarkGeometry::viewBoxSize;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    for (const auto& piece : QuilBrandMarkGeometry::allPieces()) {
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        path.moveTo(bounds.left() + piece[0].x() * sx, bounds.top() + piece[0].y() * sy);
        for (std::size_t i = 1; i < piece.size(); ++i) {
            path.lineTo(bounds.left() + piece[i].x() * sx, bounds.top() + piece[i].y() * sy);
        }
        path.closeSubpath();
        // Both gradients span the whole bounds in painter coordinates, so the three pieces share
        // one continuous shading instead of each having its own.
        painter.fillPath(path, base);
        painter.fillPath(path, sheen);
    }
    painter.restore();
}

void QuilBrandMark::paintEvent(QPaintEvent*) {
    if (!std::isfinite(size_) || size_ <= 0) {
        return;
    }
    QPainter painter(this);
    std::optional<QuilAppIdentity> shown = style_.identity();
    // A current-app style replaces its absent identity with the running application's. If that is
    // absent too, the code falls through to the vector mark.
    if (style_.kind() == QuilBrandMarkStyle::Kind::currentApp) {
        shown = QuilAppIdentity::current();
    }
    const QRectF bounds(rect());
    if (shown) {
        QuilAppEmblem::paintEmblem(painter, bounds, *shown, size_, false);
        return;
    }
    const QRectF square(bounds.center().x() - size_ / 2, bounds.center().y() - size_ / 2, size_, size_);
    paintVectorMark(painter, square);
}

} // namespace quilkit
