#include "QuilConvertApp/Views/WorkspaceLook.hpp"

#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/Design/Tokens/QuilProductPalette.hpp"

#include <QAbstractScrollArea>
#include <QPainter>
#include <QScrollBar>
#include <QWidget>

namespace quilconvert {
namespace {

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
    result.setAlphaF(static_cast<float>(result.alphaF() * opacity));
    return result;
}

QColor WorkspaceLook::accent(double opacity) {
    return token(quilkit::QuilProductPalette(quilkit::QuilProductPalette::deepCobalt).accentColor(), opacity);
}

QWidget* WorkspaceLook::divider(QWidget* parent) {
    auto* line = new Line(parent);
    line->setFixedHeight(1);
    line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return line;
}

QWidget* WorkspaceLook::verticalDivider(int height, QWidget* parent) {
    auto* line = new Line(parent);
    line->setFixedSize(1, height);
    return line;
}

void WorkspaceLook::styleScrollArea(QAbstractScrollArea* area) {
    area->setFrameShape(QFrame::NoFrame);
    area->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    const QString handle = token(quilkit::QuilGlassTokens::borderStrong()).name(QColor::HexArgb);
    area->verticalScrollBar()->setStyleSheet(
        QStringLiteral("QScrollBar:vertical { background: transparent; width: 8px; margin: 2px; }"
                       "QScrollBar::handle:vertical { background: %1; border-radius: 2px; min-height: 24px; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
            .arg(handle));
    area->horizontalScrollBar()->setStyleSheet(
        QStringLiteral("QScrollBar:horizontal { background: transparent; height: 8px; margin: 2px; }"
                       "QScrollBar::handle:horizontal { background: %1; border-radius: 2px; min-width: 24px; }"
                       "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }"
                       "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: transparent; }")
            .arg(handle));
}

} // namespace quilconvert
