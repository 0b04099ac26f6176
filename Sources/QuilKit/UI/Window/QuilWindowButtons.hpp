#pragma once

#include <QWidget>

class QAbstractButton;

namespace quilkit {

class QuilWindowOperations;

// The close, minimise and zoom buttons of a client-decorated window: three 12 px discs, 8 px
// apart, whose glyphs show while the pointer is over the group. QuilUnifiedTitlebar places one at
// the window's top-leading corner; the window's title-bar metrics are measured from them.
// GUI thread only.
class QuilWindowButtons final : public QWidget {
    Q_OBJECT
public:
    static constexpr int diameter = 12;
    static constexpr int spacing = 8;
    // Where the group sits in its window: 20 px from the leading edge, centred 26 px below the top.
    static constexpr int leadingInset = 20;
    static constexpr int topInset = 20;

    explicit QuilWindowButtons(QWidget* parent = nullptr);

    QAbstractButton* closeButton() const { return close_; }
    QAbstractButton* minimizeButton() const { return minimize_; }
    QAbstractButton* zoomButton() const { return zoom_; }

    // Default: QuilWindowOperations::system(). Not owned; must outlive the buttons.
    void setWindowOperations(QuilWindowOperations* operations);

    QSize sizeHint() const override;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QAbstractButton* close_;
    QAbstractButton* minimize_;
    QAbstractButton* zoom_;
    QuilWindowOperations* operations_;
};

} // namespace quilkit
