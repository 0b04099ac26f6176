#pragma once

#include "QuilKit/Design/QuilBrandMarkStyle.hpp"

#include <QRectF>
#include <QWidget>

class QPainter;

namespace quilkit {

// The small square logo of the suite's windows: an application's emblem or the suite's vector
// mark, as its style says, in a square of `size` logical pixels. A `currentApp` mark asks which
// application is running at every paint. GUI thread only.
class QuilBrandMark final : public QWidget {
    Q_OBJECT
public:
    QuilBrandMark(qreal size, QuilBrandMarkStyle style, QWidget* parent = nullptr);

    qreal markSize() const { return size_; }
    const QuilBrandMarkStyle& style() const { return style_; }

    QSize sizeHint() const override;

    // Draws the suite's vector mark filling `bounds`: one light grey gradient and one diagonal
    // sheen span the whole square, each piece filled with the base and then the sheen.
    // Touches only `painter`; any thread.
    static void paintVectorMark(QPainter& painter, const QRectF& bounds);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal size_;
    QuilBrandMarkStyle style_;
};

} // namespace quilkit
