#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace quilkit {

enum class QuilSpinnerSize {
    mini,    // 10 px, inside mini buttons
    small,   // 16 px, next to a label or inside a regular button
    regular, // 24 px, on its own
};

// An indeterminate progress spinner: twelve spokes of falling opacity, turning one step every
// 80 ms. It runs only while shown, so hidden spinners (a collapsed row, a closed popover) cost no
// timer wake-ups. The spoke colour defaults to `textSecondary`. GUI thread only.
class QuilSpinner : public QWidget {
    Q_OBJECT
public:
    explicit QuilSpinner(QuilSpinnerSize size = QuilSpinnerSize::small, QWidget* parent = nullptr);

    QuilSpinnerSize spinnerSize() const { return size_; }
    void setSpinnerSize(QuilSpinnerSize size);

    QColor color() const { return color_; }
    void setColor(const QColor& color);

    // The spoke drawn brightest, 0...11; advances while the spinner runs.
    int phase() const { return phase_; }
    bool isSpinning() const { return timer_.isActive(); }

    static int sideLength(QuilSpinnerSize size);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QuilSpinnerSize size_;
    QColor color_;
    QTimer timer_;
    int phase_ = 0;
};

} // namespace quilkit
