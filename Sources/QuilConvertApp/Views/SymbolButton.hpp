#pragma once

#include <QAbstractButton>
#include <QColor>

namespace quilconvert {

// A plain button that is only a symbol (the queue row's remove cross): no chrome, the symbol
// dimmed while pressed, with a little room around it to aim at. GUI thread only.
class SymbolButton final : public QAbstractButton {
    Q_OBJECT
public:
    SymbolButton(const QString& symbol, qreal symbolSize, const QColor& color, qreal padding, QWidget* parent = nullptr);

    QString symbol() const { return symbol_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    qreal symbolSize_;
    QColor color_;
    qreal padding_;
};

} // namespace quilconvert
