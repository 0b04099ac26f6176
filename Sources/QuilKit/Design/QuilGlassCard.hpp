#pragma once

#include <QWidget>

namespace quilkit {

// A glass card: its content on a rounded `surface1` panel with a `borderSubtle` inner line. The
// padding is the widget's contents margins, so a layout set on the card (or the content given to
// setContent) sits inside it. GUI thread only.
class QuilGlassCard : public QWidget {
    Q_OBJECT
public:
    explicit QuilGlassCard(qreal padding = 20, qreal cornerRadius = 14, QWidget* parent = nullptr);

    // Puts `content` in the card, replacing any earlier content; the card owns it.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }

    qreal padding() const { return padding_; }
    qreal cornerRadius() const { return cornerRadius_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal padding_;
    qreal cornerRadius_;
    QWidget* content_ = nullptr;
};

} // namespace quilkit
