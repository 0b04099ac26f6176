#pragma once

#include <QAbstractButton>

class QVariantAnimation;

namespace quilkit {

// The primary button look: one line of 13 px semibold text (and an optional symbol) in black at
// 0.9 on a white rounded panel at 0.96. Pressed, the fill drops to 0.82 and the button shrinks to
// 0.98 about its centre, eased out over 120 ms, and both return on release. Disabled, the whole
// button is drawn at quilDisabledOpacity; hover and focus change nothing. Only the rounded shape
// takes clicks. GUI thread only.
class QuilPrimaryButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr qreal cornerRadius = 9;
    static constexpr qreal horizontalPadding = 14;
    static constexpr qreal verticalPadding = 7;
    static constexpr qreal restingFill = 0.96;
    static constexpr qreal pressedFill = 0.82;
    static constexpr qreal pressedScale = 0.98;
    static constexpr int pressDurationMs = 120;

    explicit QuilPrimaryButton(const QString& text = {}, QWidget* parent = nullptr);
    QuilPrimaryButton(const QString& text, const QString& symbol, QWidget* parent = nullptr);
    ~QuilPrimaryButton() override;

    QString symbol() const { return symbol_; }
    void setSymbol(const QString& symbol);

    // How far the pressed look has come: 0 at rest, 1 fully pressed.
    qreal pressAmount() const { return pressAmount_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    QFont labelFont() const;
    QRectF labelRect() const;
    void animatePress(bool down);

    QString symbol_;
    qreal pressAmount_ = 0;
    QVariantAnimation* animation_;
};

} // namespace quilkit
