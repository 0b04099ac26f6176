#pragma once

#include <QLayout>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <vector>

namespace quilkit {

// Lays its items out in lines from the leading edge, each line as high as its tallest item, lines
// stacked downwards; items keep their size hints (never shrunk or stretched) and are top-aligned.
// A height-for-width layout: give it a width and it says how tall it gets. GUI thread only.
class QuilFlowLayout : public QLayout {
    Q_OBJECT
public:
    explicit QuilFlowLayout(qreal spacing = 8, qreal lineSpacing = 8, QWidget* parent = nullptr);
    ~QuilFlowLayout() override;

    qreal itemSpacing() const { return spacing_; }
    void setItemSpacing(qreal spacing);
    qreal lineSpacing() const { return lineSpacing_; }
    void setLineSpacing(qreal lineSpacing);

    // The size the items need: without a width every item shares one line. A new line starts
    // when an item would pass `width`, unless it is the first of its line. The width is `width`
    // when one is given and finite, else the widest line.
    static QSizeF measure(const std::vector<QSizeF>& sizes, std::optional<qreal> width, qreal spacing, qreal lineSpacing);
    // The top-left corner of each item inside `bounds` (left to right). Placing tolerates an
    // overshoot of 0.5 past the right edge before breaking a line, where measuring breaks at once:
    // fractional widths that measure onto two lines must not be split by rounding when placed.
    static std::vector<QPointF> place(const std::vector<QSizeF>& sizes, const QRectF& bounds, qreal spacing,
                                      qreal lineSpacing);

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    std::vector<QSizeF> visibleSizes() const;

    qreal spacing_;
    qreal lineSpacing_;
    QList<QLayoutItem*> items_;
};

} // namespace quilkit
