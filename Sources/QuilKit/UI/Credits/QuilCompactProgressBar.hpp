#pragma once

#include <QColor>
#include <QWidget>

namespace quilkit {

// The thin spending bar: a 5 px `surface2` capsule across the offered width with a capsule in
// `tint` from the leading edge for the ratio (clamped to 0...1; not a number is 0). Any positive
// ratio shows at least a 4 px sliver. GUI thread only.
class QuilCompactProgressBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 5;
    static constexpr qreal minimumFill = 4;

    QuilCompactProgressBar(double ratio, const QColor& tint, QWidget* parent = nullptr);

    double ratio() const { return ratio_; }
    QColor tint() const { return tint_; }
    void setRatio(double ratio);
    void setTint(const QColor& tint);

    // The filled width for a bar `width` wide.
    static qreal fillWidth(double ratio, qreal width);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double ratio_;
    QColor tint_;
};

} // namespace quilkit
