/*
 * Paints a checkable capsule switch. The track is filled with the accent when checked, and with a
 * glass surface and a strong inner border when not. A white knob sits 2 pixels in from the right
 * or left end.
 */
#include "QuilConvertApp/Views/ToggleSwitch.hpp"

#include "QuilConvertApp/Views/WorkspaceLook.hpp"
#include "QuilKit/Design/QuilShapes.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"

#include <QPainter>

namespace quilconvert {

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const { return {38, 22}; }

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        painter.setOpacity(quilkit::quilDisabledOpacity);
    }
    // Insets the track half a pixel so the antialiased outline stays inside the widget's rect.
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = quilkit::quilCapsuleRadius(track);
    if (isChecked()) {
        quilkit::quilFillRounded(painter, track, radius, WorkspaceLook::accent());
    } else {
        quilkit::quilFillRounded(painter, track, radius, WorkspaceLook::token(quilkit::QuilGlassTokens::surface3()));
        quilkit::quilStrokeInside(painter, track, radius, WorkspaceLook::token(quilkit::QuilGlassTokens::borderStrong()));
    }
    // The knob is the track height less 2 pixels on each side: with the 38 × 22 hint the track is
    // 21 high, so the knob is 17.
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setPen(Qt::NoPen);
    // The knob turns slightly see-through while the switch is held down.
    painter.setBrush(QColor(255, 255, 255, isDown() ? 220 : 250));
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

} // namespace quilconvert
