#pragma once

#include "QuilKit/Utilities/QuilAppIdentity.hpp"

#include <QRectF>
#include <QWidget>

class QPainter;

namespace quilkit {

// An application's emblem in a square of `size` logical pixels, painted from the renderer's
// cached white-glass image drawn at scale 2 whatever the screen. The emblem is never drawn
// straight into the widget's painter: its cut-outs would punch through what lies behind.
// GUI thread only.
class QuilAppEmblem final : public QWidget {
    Q_OBJECT
public:
    QuilAppEmblem(QuilAppIdentity app, qreal size, bool asTemplate, QWidget* parent = nullptr);

    QuilAppIdentity app() const { return app_; }
    qreal emblemSize() const { return size_; }
    bool asTemplate() const { return asTemplate_; }

    QSize sizeHint() const override;

    // Paints the emblem's cached image into the square of side `size` centred in `bounds`.
    static void paintEmblem(QPainter& painter, const QRectF& bounds, QuilAppIdentity app, qreal size,
                            bool asTemplate);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QuilAppIdentity app_;
    qreal size_;
    bool asTemplate_;
};

} // namespace quilkit
