#pragma once

#include <QAbstractButton>

namespace quilkit {

// The glass button look: one line of 12.5 px medium text (and an optional symbol) in
// `textPrimary` on a rounded `surface2` panel with a `borderSubtle` inner line, or `surface3` and
// `borderStrong` when active. Pressed, the whole button drops to 0.78 opacity; disabled, to
// quilDisabledOpacity. Hover and focus change nothing; only the rounded shape takes clicks. A
// label cut short by a narrow button shows whole in a tooltip, unless the button has a tooltip of
// its own. GUI thread only.
class QuilGlassButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr qreal cornerRadius = 8;
    static constexpr qreal horizontalPadding = 11;
    static constexpr qreal verticalPadding = 6;
    static constexpr qreal pressedOpacity = 0.78;

    explicit QuilGlassButton(const QString& text = {}, bool isActive = false, QWidget* parent = nullptr);
    QuilGlassButton(const QString& text, const QString& symbol, bool isActive, QWidget* parent = nullptr);

    bool isActive() const { return isActive_; }
    void setActive(bool active);
    // A symbol name of QuilSymbol drawn before the text; an empty or unknown name draws none.
    QString symbol() const { return symbol_; }
    void setSymbol(const QString& symbol);
    // Whether the label sits at the leading edge of a button wider than it, rather than centred.
    bool isLabelLeading() const { return labelLeading_; }
    void setLabelLeading(bool leading);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The font the label is drawn in.
    QFont labelFont() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    QRectF labelRect() const;

    bool isActive_;
    QString symbol_;
    bool labelLeading_ = false;
};

} // namespace quilkit
