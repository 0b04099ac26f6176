#pragma once

#include "QuilKit/Design/Tokens/QuilProductPalette.hpp"

#include <QWidget>

namespace quilkit {

// A window's background: the palette's ground gradient from the top-leading to the bottom-trailing
// corner, with a soft white glow in the top-leading corner (top-right in right-to-left layouts).
// Put it under a window's content (as the central widget, or a parent of the content); it fills
// the whole widget, the area under a client-drawn title strip included. GUI thread only.
class QuilGroundBackground : public QWidget {
    Q_OBJECT
public:
    explicit QuilGroundBackground(QuilProductPalette palette, QWidget* parent = nullptr);

    QuilProductPalette productPalette() const { return palette_; }
    void setProductPalette(QuilProductPalette palette);

    // Paints the ground into `rect` of any painter (lists, panels and pictures share the look).
    static void paint(QPainter& painter, const QRectF& rect, QuilProductPalette palette, Qt::LayoutDirection direction);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QuilProductPalette palette_;
};

} // namespace quilkit
