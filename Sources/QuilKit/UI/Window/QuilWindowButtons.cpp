/*
 * Draws the close, minimise and zoom discs as private QAbstractButton subclasses and lays them out
 * in one row inside QuilWindowButtons. Close calls close() on the top-level window directly.
 * Minimise and zoom go through a replaceable QuilWindowOperations. The group's enter and leave
 * events switch the glyphs of all three buttons together, so hovering any part of the group shows
 * every glyph.
 */
#include "QuilKit/UI/Window/QuilWindowButtons.hpp"

#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/UI/Window/QuilWindowOperations.hpp"

#include <QAbstractButton>
#include <QPainter>
#include <QPainterPath>

namespace quilkit {
namespace {

enum class Glyph { close, minimize, zoom };

class WindowButton final : public QAbstractButton {
public:
    // NoFocus keeps a click on the disc from taking keyboard focus away from the window's content.
    WindowButton(Glyph glyph, const QuilColor& fill, const QString& name, QWidget* parent)
        : QAbstractButton(parent), glyph_(glyph), fill_(quilColor(fill)) {
        setObjectName(name);
        setAccessibleName(name);
        setFocusPolicy(Qt::NoFocus);
        setFixedSize(QuilWindowButtons::diameter, QuilWindowButtons::diameter);
    }

    // Set by the owning group on enter and leave; the button never changes it itself.
    bool showsGlyph = false;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Inset by half a pixel so the 0.8 px antialiased outline stays inside the 12 px widget.
        const QRectF disc = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        // A pressed button gets both a darker outline and a darker fill.
        painter.setPen(QPen(fill_.darker(isDown() ? 160 : 125), 0.8));
        painter.setBrush(isDown() ? fill_.darker(115) : fill_);
        painter.drawEllipse(disc);
        if (!showsGlyph) {
            return;
        }
        const QColor ink = fill_.darker(260);
        painter.setPen(QPen(ink, 1.2, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = disc.center();
        // Half-extent of each glyph: on a 12 px disc centred at (6, 6), the close cross spans 5.2
        // px each way.
        const qreal r = 2.6;
        switch (glyph_) {
        case Glyph::close:
            painter.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
            painter.drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
            break;
        case Glyph::minimize:
            // The minimise bar reaches 0.4 px further on each side than the cross, so it is 6 px
            // long.
            painter.drawLine(c + QPointF(-r - 0.4, 0), c + QPointF(r + 0.4, 0));
            break;
        case Glyph::zoom: {
            // Two corners pointing apart: "make it bigger".
            painter.setPen(Qt::NoPen);
            painter.setBrush(ink);
            QPainterPath path;
            // Each corner is a filled right triangle. This one has its right angle at (−2.6, −2.6)
            // and legs to x = 1.56 and y = 1.56; the second mirrors it through the centre.
            path.moveTo(c + QPointF(-r, -r));
            path.lineTo(c + QPointF(r * 0.6, -r));
            path.lineTo(c + QPointF(-r, r * 0.6));
            path.closeSubpath();
            path.moveTo(c + QPointF(r, r));
            path.lineTo(c + QPointF(-r * 0.6, r));
            path.lineTo(c + QPointF(r, -r * 0.6));
            path.closeSubpath();
            painter.drawPath(path);
            break;
        }
        }
    }

private:
    Glyph glyph_;
    QColor fill_;
};

} // namespace

// Operations default to the shared system instance until setWindowOperations replaces them.
QuilWindowButtons::QuilWindowButtons(QWidget* parent)
    : QWidget(parent),
      close_(new WindowButton(Glyph::close, QuilGlassTokens::danger(), QStringLiteral("close"), this)),
      minimize_(new WindowButton(Glyph::minimize, QuilGlassTokens::warning(), QStringLiteral("minimize"), this)),
      zoom_(new WindowButton(Glyph::zoom, QuilGlassTokens::success(), QStringLiteral("zoom"), this)),
      operations_(&QuilWindowOperations::system()) {
    setObjectName(QStringLiteral("quilWindowButtons"));
    int x = 0;
    // The discs go at x = 0, 20 and 40, all at y = 0.
    for (QAbstractButton* button : {close_, minimize_, zoom_}) {
        button->move(x, 0);
        x += diameter + spacing;
    }
    // The group is not in a layout, so it sizes itself to 52x12 here; Decoration only moves it.
    resize(sizeHint());
    // window() is the top-level widget, so every button acts on the whole window, not on the
    // group's parent.
    connect(close_, &QAbstractButton::clicked, this, [this] { window()->close(); });
    connect(minimize_, &QAbstractButton::clicked, this, [this] { operations_->minimize(*window()); });
    connect(zoom_, &QAbstractButton::clicked, this, [this] { operations_->zoom(*window()); });
}

// Passing null restores the shared system operations.
void QuilWindowButtons::setWindowOperations(QuilWindowOperations* operations) {
    operations_ = operations != nullptr ? operations : &QuilWindowOperations::system();
}

QSize QuilWindowButtons::sizeHint() const { return {3 * diameter + 2 * spacing, diameter}; }

void QuilWindowButtons::enterEvent(QEnterEvent* event) {
    // The static_cast holds because the constructor creates all three members as WindowButton.
    for (QAbstractButton* button : {close_, minimize_, zoom_}) {
        static_cast<WindowButton*>(button)->showsGlyph = true;
        button->update();
    }
    QWidget::enterEvent(event);
}

void QuilWindowButtons::leaveEvent(QEvent* event) {
    for (QAbstractButton* button : {close_, minimize_, zoom_}) {
        static_cast<WindowButton*>(button)->showsGlyph = false;
        button->update();
    }
    QWidget::leaveEvent(event);
}

} // namespace quilkit
