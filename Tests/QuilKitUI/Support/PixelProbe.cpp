/*
 * Helpers for checking on-screen colours: showAndSettle and grabImage get a widget painted and
 * captured, pixel reads one point, over predicts what a translucent fill gives on an opaque
 * background, and colorNear compares colours channel by channel.
 */
#include "Support/PixelProbe.hpp"

#include <QCoreApplication>
#include <QPixmap>
#include <QTest>

#include <cstdlib>

namespace quiltest {

QImage grabImage(QWidget& widget) {
    QImage image = widget.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // With a ratio of 1, drawing or comparing the image treats each pixel as one logical unit.
    image.setDevicePixelRatio(1);
    return image;
}

// Worked example: red at alpha 0.5 over white gives (1, 0.5, 0.5), about (255, 128, 128); the
// result is opaque, whatever the base's alpha.
QColor over(const QColor& color, const QColor& base) {
    const double a = color.alphaF();
    auto blend = [a](double top, double bottom) { return top * a + bottom * (1 - a); };
    return QColor::fromRgbF(static_cast<float>(blend(color.redF(), base.redF())),
                            static_cast<float>(blend(color.greenF(), base.greenF())),
                            static_cast<float>(blend(color.blueF(), base.blueF())), 1.0f);
}

::testing::AssertionResult colorNear(const QColor& actual, const QColor& expected, int tolerance) {
    const int deltas[] = {actual.red() - expected.red(), actual.green() - expected.green(),
                          actual.blue() - expected.blue(), actual.alpha() - expected.alpha()};
    // Fails at the first channel out of range; with tolerance 3, a delta of 3 passes and 4 fails.
    for (int delta : deltas) {
        if (std::abs(delta) > tolerance) {
            return ::testing::AssertionFailure()
                   << "colour " << actual.name(QColor::HexArgb).toStdString() << " is not within "
                   << tolerance << " of " << expected.name(QColor::HexArgb).toStdString();
        }
    }
    return ::testing::AssertionSuccess();
}

QColor pixel(const QImage& image, QPoint point) { return image.pixelColor(point); }

void showAndSettle(QWidget& widget, QSize size) {
    // A default QSize is invalid and so empty, which makes the widget use its size hint.
    widget.resize(size.isEmpty() ? widget.sizeHint() : size);
    widget.show();
    // A window that is never exposed is recorded as a non-fatal failure, and the function still
    // returns.
    if (!QTest::qWaitForWindowExposed(&widget)) {
        ADD_FAILURE() << "the window was never exposed";
    }
    QCoreApplication::processEvents();
}

} // namespace quiltest
