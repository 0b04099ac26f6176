#pragma once

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

namespace quilconvert {

// One text or symbol of a CapsuleLabel.
struct CapsulePiece {
    // Either a text or a symbol name of QuilSymbol.
    QString text;
    QString symbol;
    QFont font;
    QColor color;
    // A symbol's side in logical pixels; 0 means as tall as the font's letters.
    qreal symbolSize = 0;

    bool operator==(const CapsulePiece&) const = default;
};

// How a CapsuleLabel is drawn around its pieces.
struct CapsuleLook {
    std::optional<QColor> fill;
    std::optional<QColor> border;
    qreal borderWidth = 1;
    qreal spacing = 4;
    QMarginsF padding;
    // A corner radius; none draws a capsule.
    std::optional<qreal> cornerRadius;
    // At least this wide; the pieces are then aligned as `alignment` says.
    qreal minimumWidth = 0;
    Qt::Alignment alignment = Qt::AlignCenter;

    bool operator==(const CapsuleLook&) const = default;
};

// A short label drawn on one line: texts and symbols side by side, optionally on a capsule
// (badges, pills, chips) with an inner border. Texts are drawn as they stand, never as markup.
// Right to left the label sits mirrored, but pieces of left-to-right text keep their order.
// Setting what it already shows does nothing, and a change that keeps its size repaints it
// without asking its layout to run again. GUI thread only.
class CapsuleLabel final : public QWidget {
    Q_OBJECT
public:
    using Piece = CapsulePiece;
    using Look = CapsuleLook;

    explicit CapsuleLabel(Look look = {}, QWidget* parent = nullptr);

    void setPieces(std::vector<Piece> pieces);
    const std::vector<Piece>& pieces() const { return pieces_; }
    void setLook(const Look& look);
    const Look& look() const { return look_; }
    // The texts of the pieces, joined by single spaces (symbols left out).
    QString text() const;

    static Piece textPiece(const QString& text, const QFont& font, const QColor& color);
    static Piece symbolPiece(const QString& symbol, const QFont& font, const QColor& color, qreal size = 0);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal pieceWidth(const Piece& piece) const;
    qreal contentWidth() const;
    qreal contentHeight() const;
    void changed(const QSize& sizeBefore);

    Look look_;
    std::vector<Piece> pieces_;
};

} // namespace quilconvert
