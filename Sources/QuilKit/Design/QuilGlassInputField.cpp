#include "QuilKit/Design/QuilGlassInputField.hpp"

#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilGlassScrollBars.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/QuilShapes.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"

#include <QAbstractScrollArea>
#include <QMargins>
#include <QEvent>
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
            if (!field_->isEnabled()) {
                painter.setOpacity(quilDisabledOpacity);
            }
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

// Viewport margins are the one inset that moves a scroll-area editor's text (its contents margins
// do not), and their setter is protected: a pointer to the member, formed in a subclass, calls it
// on any scroll area.
struct ViewportMargins : QAbstractScrollArea {
    static void set(QAbstractScrollArea& area, const QMargins& margins) {
        using Setter = void (QAbstractScrollArea::*)(const QMargins&);
        (area.*static_cast<Setter>(&ViewportMargins::setViewportMargins))(margins);
    }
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
    // The panel dims itself when the field is disabled; the text dims with it.
    palette.setColor(QPalette::Disabled, QPalette::Text, quilColor(QuilGlassTokens::textPrimary(), quilDisabledOpacity));
    palette.setColor(QPalette::Disabled, QPalette::PlaceholderText,
                     quilColor(QuilGlassTokens::textMuted(), quilDisabledOpacity));
    field->setPalette(palette);
    field->setAutoFillBackground(false);

    const int h = static_cast<int>(std::lround(horizontalPadding));
    const int v = static_cast<int>(std::lround(verticalPadding));
    if (auto* line = qobject_cast<QLineEdit*>(field)) {
        line->setFrame(false);
        line->setTextMargins(h, v, h, v);
    } else if (auto* area = qobject_cast<QAbstractScrollArea*>(field)) {
        quilGlassScrollBars(area);
        ViewportMargins::set(*area, QMargins(h, v, h, v));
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
