#include "QuilKit/Design/QuilGlassInputField.hpp"

#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/QuilShapes.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QFrame>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <cmath>

namespace quilkit {
namespace {

// Paints the panel under the field's own painting: the filter sees the paint event first, and
// the field then draws its text over the panel (its base colour is transparent).
class GlassFieldPainter final : public QObject {
public:
    GlassFieldPainter(QWidget* field, qreal radius) : QObject(field), field_(field), radius_(radius) {}
    void setRadius(qreal radius) { radius_ = radius; }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == field_ && event->type() == QEvent::Paint) {
            QPainter painter(field_);
            const QRectF bounds = field_->rect();
            quilFillRounded(painter, bounds, radius_, quilColor(QuilGlassTokens::surface2()));
            quilStrokeInside(painter, bounds, radius_, quilColor(QuilGlassTokens::borderSubtle()));
        }
        return false;
    }

private:
    QWidget* field_;
    qreal radius_;
};

} // namespace

void quilGlassInputField(QWidget* field, qreal cornerRadius, qreal horizontalPadding, qreal verticalPadding) {
    if (field == nullptr) {
        return;
    }
    if (!field->testAttribute(Qt::WA_SetFont)) {
        field->setFont(quilFont(12.5));
    }
    QPalette palette = field->palette();
    const QColor text = quilColor(QuilGlassTokens::textPrimary());
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Window, Qt::transparent);
    palette.setColor(QPalette::PlaceholderText, quilColor(QuilGlassTokens::textMuted()));
    field->setPalette(palette);
    field->setAutoFillBackground(false);

    const int h = static_cast<int>(std::lround(horizontalPadding));
    const int v = static_cast<int>(std::lround(verticalPadding));
    if (auto* line = qobject_cast<QLineEdit*>(field)) {
        line->setFrame(false);
        line->setTextMargins(h, v, h, v);
    } else if (auto* area = qobject_cast<QAbstractScrollArea*>(field)) {
        area->setFrameShape(QFrame::NoFrame);
        area->viewport()->setAutoFillBackground(false);
        area->setContentsMargins(h, v, h, v);
    }

    // No Q_OBJECT on the painter (qobject_cast would match any QObject): look it up by type.
    GlassFieldPainter* painter = nullptr;
    for (QObject* child : field->children()) {
        if (auto* existing = dynamic_cast<GlassFieldPainter*>(child)) {
            painter = existing;
        }
    }
    if (painter == nullptr) {
        painter = new GlassFieldPainter(field, cornerRadius);
        field->installEventFilter(painter);
    }
    painter->setRadius(cornerRadius);
    field->update();
}

} // namespace quilkit
