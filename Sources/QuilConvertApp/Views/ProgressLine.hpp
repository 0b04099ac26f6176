#pragma once

#include <QWidget>

namespace quilconvert {

// A thin determinate progress bar: an accent fill over a quiet glass track, 6 pixels high.
// Painted by hand, so a long queue carries no style sheet per row. GUI thread only.
class ProgressLine final : public QWidget {
    Q_OBJECT
public:
    explicit ProgressLine(QWidget* parent = nullptr);

    // The filled share, 0 to 1.
    double value() const { return value_; }
    void setValue(double value);

    QSize sizeHint() const override { return {100, 6}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double value_ = 0;
};

} // namespace quilconvert
