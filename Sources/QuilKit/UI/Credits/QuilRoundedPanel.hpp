#pragma once

#include <QColor>
#include <QWidget>

namespace quilkit {

// A widget drawn as a rounded rectangle: `fill`, and a 1 px line of `stroke` along the inside of
// its edge (an invalid colour leaves either out). A negative radius makes a capsule. Whatever
// layout it holds sits on top. GUI thread only.
class QuilRoundedPanel : public QWidget {
    Q_OBJECT
public:
    QuilRoundedPanel(const QColor& fill, const QColor& stroke, qreal cornerRadius, QWidget* parent = nullptr);

    QColor fill() const { return fill_; }
    QColor stroke() const { return stroke_; }
    void setColors(const QColor& fill, const QColor& stroke);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
    QColor stroke_;
    qreal cornerRadius_;
};

} // namespace quilkit
