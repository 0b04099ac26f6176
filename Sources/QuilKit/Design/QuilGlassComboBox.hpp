#pragma once

#include <QComboBox>

namespace quilkit {

// A drop-down drawn as a glass field: the current entry in 12.5 px medium `textPrimary` on a rounded
// `surface2` panel with a `borderSubtle` inner line and a chevron on the trailing side; `surface3`
// under the pointer, quilDisabledOpacity when disabled. Its list is a window of its own and so
// cannot be glass: it opens on an opaque dark panel with the entries in `textPrimary`. GUI thread
// only.
class QuilGlassComboBox : public QComboBox {
    Q_OBJECT
public:
    static constexpr qreal cornerRadius = 8;
    static constexpr qreal horizontalPadding = 10;
    static constexpr int height = 30;

    explicit QuilGlassComboBox(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    static constexpr qreal chevronSide = 14;
};

} // namespace quilkit
