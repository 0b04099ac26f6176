/*
 * Draws a one-line row of text and symbol pieces on an optional rounded fill and border, and sizes
 * itself to that row. setPieces and setLook store new state and then call changed, which compares
 * sizeHint before and after so that a layout pass is asked for only when the size moves, while a
 * repaint is always scheduled. sizeHint and paintEvent both measure through pieceWidth and
 * contentWidth, so the drawn positions and the reported size agree. paintEvent places the group by
 * the look's alignment, mirrors it in a right-to-left layout, and reverses piece order only when
 * some piece holds right-to-left text.
 */
#include "QuilConvertApp/Views/CapsuleLabel.hpp"

#include "QuilKit/Design/QuilShapes.hpp"
#include "QuilKit/Design/QuilSymbol.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace quilconvert {

CapsuleLabel::CapsuleLabel(Look look, QWidget* parent) : QWidget(parent), look_(std::move(look)) {
    // Fixed both ways, so layouts give it exactly sizeHint(); this is why changed() must call
    // updateGeometry() whenever the hint moves.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

CapsuleLabel::Piece CapsuleLabel::textPiece(const QString& text, const QFont& font, const QColor& color) {
    return Piece{.text = text, .symbol = {}, .font = font, .color = color, .symbolSize = 0};
}

CapsuleLabel::Piece CapsuleLabel::symbolPiece(const QString& symbol, const QFont& font, const QColor& color,
                                              qreal size) {
    return Piece{.text = {}, .symbol = symbol, .font = font, .color = color, .symbolSize = size};
}

void CapsuleLabel::setPieces(std::vector<Piece> pieces) {
    // The defaulted operator== compares every field, so setting identical pieces again returns
    // before any repaint.
    if (pieces == pieces_) {
        return;
    }
    // Read before the assignment because sizeHint() reads pieces_; changed() compares the new hint
    // against it.
    const QSize before = sizeHint();
    pieces_ = std::move(pieces);
    changed(before);
}

void CapsuleLabel::setLook(const Look& look) {
    if (look == look_) {
        return;
    }
    const QSize before = sizeHint();
    look_ = look;
    changed(before);
}

void CapsuleLabel::changed(const QSize& sizeBefore) {
    // A progress label changes many times a second; relaying out its row, and the rows around
    // it, for a text of the same size kept the window from answering in a long batch.
    if (sizeHint() != sizeBefore) {
        updateGeometry();
    }
    update();
}

QString CapsuleLabel::text() const {
    QStringList texts;
    for (const Piece& piece : pieces_) {
        if (!piece.text.isEmpty()) {
            texts << piece.text;
        }
    }
    return texts.join(QLatin1Char(' '));
}

qreal CapsuleLabel::pieceWidth(const Piece& piece) const {
    if (!piece.symbol.isEmpty()) {
        // A symbol is a square whose side is symbolSize when positive, else 1.35 times the cap
        // height: a cap height of 10 gives a 13.5-pixel box.
        return piece.symbolSize > 0 ? piece.symbolSize : QFontMetricsF(piece.font).capHeight() * 1.35;
    }
    return QFontMetricsF(piece.font).horizontalAdvance(piece.text);
}

qreal CapsuleLabel::contentWidth() const {
    qreal width = 0;
    for (const Piece& piece : pieces_) {
        width += pieceWidth(piece);
    }
    if (pieces_.size() > 1) {
        // Spacing goes only between pieces: three pieces at spacing 4 add 8.
        width += look_.spacing * static_cast<qreal>(pieces_.size() - 1);
    }
    return width;
}

qreal CapsuleLabel::contentHeight() const {
    qreal height = 0;
    for (const Piece& piece : pieces_) {
        // A text counts a full font line height and a symbol counts its square side, so a tall
        // symbol can set the row's height.
        height = std::max(height, piece.symbol.isEmpty() ? QFontMetricsF(piece.font).height() : pieceWidth(piece));
    }
    return height;
}

QSize CapsuleLabel::sizeHint() const {
    const qreal width = std::max(look_.minimumWidth, contentWidth() + look_.padding.left() + look_.padding.right());
    const qreal height = contentHeight() + look_.padding.top() + look_.padding.bottom();
    // Rounded up so fractional advances are never clipped, e.g. 37.2 becomes 38; minimumWidth only
    // widens, and paintEvent aligns the content within the extra room.
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
}

// The same as sizeHint, so no layout squeezes the label below its content.
QSize CapsuleLabel::minimumSizeHint() const { return sizeHint(); }

void CapsuleLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    // Without an explicit radius, quilCapsuleRadius derives one from the bounds.
    const qreal radius = look_.cornerRadius.value_or(quilkit::quilCapsuleRadius(bounds));
    if (look_.fill) {
        quilkit::quilFillRounded(painter, bounds, radius, *look_.fill);
    }
    if (look_.border) {
        // The pen is centred on the path, so an inset of half its width keeps the stroke inside
        // the widget; the radius shrinks by the same amount, floored at 0, to stay concentric with
        // the fill.
        const qreal inset = look_.borderWidth / 2;
        painter.setPen(QPen(*look_.border, look_.borderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(quilkit::quilRoundedRectPath(bounds.adjusted(inset, inset, -inset, -inset),
                                                      std::max<qreal>(0, radius - inset)));
    }
    const QRectF inner = bounds.marginsRemoved(look_.padding);
    const qreal width = contentWidth();
    qreal x = inner.left();
    // Left-aligned unless the look says otherwise: an inner width of 100 with content 60, centred,
    // puts x at inner.left() + 20.
    if (look_.alignment & Qt::AlignRight) {
        x = inner.right() - width;
    } else if (look_.alignment & Qt::AlignHCenter) {
        x = inner.left() + (inner.width() - width) / 2;
    }
    // In a right-to-left window the group sits mirrored, but pieces of left-to-right text keep
    // their order: "JPG → HEIC" and "4.8 MB → 912 KB" must not turn into "HEIC → JPG".
    const bool mirrored = layoutDirection() == Qt::RightToLeft;
    bool rightToLeftText = false;
    for (const Piece& piece : pieces_) {
        rightToLeftText = rightToLeftText || piece.text.isRightToLeft();
    }
    // Mirroring alone moves the group without reordering it; the order reverses only when
    // right-to-left text is present.
    const bool reversed = mirrored && rightToLeftText;
    // Reflects the group across the widget: bounds 120 wide, x 10 and content 60 give a left edge
    // of 50.
    const qreal groupLeft = mirrored ? bounds.width() - x - width : x;
    // When reversed, the cursor starts at the group's right edge and walks leftwards.
    qreal cursor = reversed ? groupLeft + width : groupLeft;
    for (const Piece& piece : pieces_) {
        const qreal pieceW = pieceWidth(piece);
        const qreal left = reversed ? cursor - pieceW : cursor;
        cursor = reversed ? cursor - pieceW - look_.spacing : cursor + pieceW + look_.spacing;
        if (!piece.symbol.isEmpty()) {
            // A square box of the symbol's side, centred vertically on the padded area.
            const QRectF box(left, inner.center().y() - pieceW / 2, pieceW, pieceW);
            quilkit::QuilSymbol::paint(painter, box, piece.symbol, piece.color);
        } else {
            painter.setFont(piece.font);
            painter.setPen(piece.color);
            const QFontMetricsF metrics(piece.font);
            // Centres the span between ascent and descent on the padded area's middle.
            const qreal baseline = inner.center().y() + (metrics.ascent() - metrics.descent()) / 2;
            // Each text is shaped in its own direction, apart from the order of the group.
            painter.setLayoutDirection(piece.text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
            painter.drawText(QPointF(left, baseline), piece.text);
        }
    }
}

} // namespace quilconvert
