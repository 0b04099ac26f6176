#pragma once

#include <QAbstractButton>

class QLabel;

namespace quilkit {

// A plain disclosure row: a chevron (down when open, right when closed), a title and, when
// given, a trailing text; the whole row takes clicks and nothing is drawn behind it. The owner
// flips setOpen() from its own state. text() is the title. GUI thread only.
class QuilDisclosureButton : public QAbstractButton {
    Q_OBJECT
public:
    struct Style {
        qreal chevronPx;
        QColor chevronColor;
        QFont titleFont;
        QColor titleColor;
        int spacing;
    };

    QuilDisclosureButton(const Style& style, QWidget* parent = nullptr);

    bool isOpen() const { return open_; }
    void setOpen(bool open);
    void setTitle(const QString& title);
    // Drawn at the trailing edge; empty for none.
    void setTrailing(const QString& text, const QFont& font, const QColor& color);
    QString trailingText() const;
    // "chevron.down" or "chevron.right".
    QString chevronSymbol() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Style style_;
    bool open_ = false;
    QLabel* chevron_;
    QLabel* title_;
    QLabel* trailing_;
};

} // namespace quilkit
