#include "QuilConvertApp/Views/FilledSlider.hpp"

#include "QuilConvertApp/Views/WorkspaceLook.hpp"
#include "QuilKit/Design/QuilShapes.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

namespace quilconvert {
namespace {

constexpr qreal trackHeight = 4;
constexpr qreal handleSide = 16;

QString sliderStyle() {
    // Only geometry: the handle's size decides where the style puts it and where clicks land.
    return QStringLiteral("QSlider { background: transparent; min-height: 20px; }"
                          "QSlider::groove:horizontal { height: 4px; background: transparent; }"
                          "QSlider::handle:horizontal { background: transparent; width: 16px; height: 16px;"
                          " margin: -6px 0; border-radius: 8px; }");
}

} // namespace

FilledSlider::FilledSlider(int minimum, int maximum, QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setRange(minimum, maximum);
    setSingleStep(1);
    setPageStep(1);
    setStyleSheet(sliderStyle());
    setCursor(Qt::PointingHandCursor);
}

void FilledSlider::paintEvent(QPaintEvent*) {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    const QPointF centre = QRectF(handle).center();

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(groove.left(), centre.y() - trackHeight / 2, groove.width(), trackHeight);
    const qreal radius = trackHeight / 2;
    quilkit::quilFillRounded(painter, track, radius, WorkspaceLook::token(quilkit::QuilGlassTokens::surface3()));
    // The minimum sits at the right end when the slider runs right to left (upsideDown says so
    // for either reason: the layout's direction or an inverted appearance).
    const QRectF fill = option.upsideDown ? QRectF(QPointF(centre.x(), track.top()), track.bottomRight())
                                          : QRectF(track.topLeft(), QPointF(centre.x(), track.bottom()));
    if (fill.width() > 0) {
        quilkit::quilFillRounded(painter, fill, radius, WorkspaceLook::accent());
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(centre.x() - handleSide / 2, centre.y() - handleSide / 2, handleSide, handleSide));
}

} // namespace quilconvert
