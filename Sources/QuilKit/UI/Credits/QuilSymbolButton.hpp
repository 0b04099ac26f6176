#pragma once

#include <QAbstractButton>
#include <QColor>

namespace quilkit {

class QuilSpinner;

// A plain icon button: one symbol of the table, `px` square, in `color`, with no panel behind
// it; busy, a mini spinner shows in its place. Its text() names it for screen readers; the
// tooltip says what it does. GUI thread only.
class QuilSymbolButton : public QAbstractButton {
    Q_OBJECT
public:
    QuilSymbolButton(const QString& symbol, const QColor& color, int px, QWidget* parent = nullptr);

    QString symbol() const { return symbol_; }
    bool isBusy() const { return busy_; }
    void setBusy(bool busy);
    QuilSpinner* spinner() const { return spinner_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString symbol_;
    QColor color_;
    int px_;
    bool busy_ = false;
    QuilSpinner* spinner_;
};

} // namespace quilkit
