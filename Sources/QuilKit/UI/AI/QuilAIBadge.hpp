#pragma once

#include <QColor>
#include <QLabel>

namespace quilkit {

// A small tinted capsule with a text: 10 px medium in the tint, on the tint at 14 % opacity.
// The text is plain text always. GUI thread only.
class QuilAIBadge : public QLabel {
    Q_OBJECT
public:
    QuilAIBadge(const QString& text, const QColor& tint, QWidget* parent = nullptr);
    const QColor& tint() const { return tint_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor tint_;
};

} // namespace quilkit
