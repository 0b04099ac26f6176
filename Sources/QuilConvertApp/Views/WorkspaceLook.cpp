/*
 * Derives the converter's colours from the design kit's tokens and builds one-pixel divider
 * widgets painted in the subtle border colour.
 */
#include "QuilConvertApp/Views/WorkspaceLook.hpp"

#include "QuilKit/Design/QuilGlassScrollBars.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/Design/Tokens/QuilProductPalette.hpp"

#include <QPainter>
#include <QWidget>

namespace quilconvert {
namespace {

// Fills its whole rect; the fixed size set by divider() or verticalDivider() decides whether it
// reads as a horizontal or a vertical line.
class Line final : public QWidget {
public:
    explicit Line(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), quilkit::quilColor(quilkit::QuilGlassTokens::borderSubtle()));
    }
};

} // namespace

QColor WorkspaceLook::token(const quilkit::QuilColor& color, double opacity) {
    QColor result = quilkit::quilColor(color);
    // Scales the token's own alpha rather than replacing it: a token at alpha 0.5 with opacity 0.3
    // ends at 0.15.
    result.setAlphaF(static_cast<float>(result.alphaF() * opacity));
    return result;
}

QColor WorkspaceLook::accent(double opacity) {
    return token(quilkit::QuilProductPalette(quilkit::QuilProductPalette::deepCobalt).accentColor(), opacity);
}

QWidget* WorkspaceLook::divider(QWidget* parent) {
    auto* line = new Line(parent);
    line->setFixedHeight(1);
    // Fixed at one pixel high but free to stretch across the layout's full width.
    line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return line;
}

QWidget* WorkspaceLook::verticalDivider(int height, QWidget* parent) {
    auto* line = new Line(parent);
    line->setFixedSize(1, height);
    return line;
}

void WorkspaceLook::styleScrollArea(QAbstractScrollArea* area) { quilkit::quilGlassScrollBars(area); }

} // namespace quilconvert
