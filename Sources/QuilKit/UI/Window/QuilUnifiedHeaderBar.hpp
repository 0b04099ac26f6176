#pragma once

#include "QuilKit/UI/Window/QuilUnifiedTitlebarMetrics.hpp"
#include "QuilKit/UI/Window/QuilWindowDragArea.hpp"

#include <QColor>

class QHBoxLayout;

namespace quilkit {

// The top row of a unified-header window: its content starts past the window buttons (leading
// padding = the metrics' leadingClearance, on the right in a right-to-left layout), it is at least minHeight tall, it paints its
// background colour, and every empty part of it moves the window (QuilWindowDragArea) while its
// own controls keep their clicks. Feed it the window's metrics from a QuilTitlebarObserver.
// GUI thread only.
class QuilUnifiedHeaderBar final : public QuilWindowDragArea {
    Q_OBJECT
public:
    QuilUnifiedHeaderBar(const QColor& backgroundColor, QWidget* parent = nullptr,
                         double minHeight = QuilUnifiedTitlebarMetrics::standardHeight, double trailingPadding = 16,
                         double verticalPadding = 8);

    // Where the header's controls go.
    QHBoxLayout* contentLayout() const { return layout_; }
    const QuilUnifiedTitlebarMetrics& metrics() const { return metrics_; }
    void setMetrics(const QuilUnifiedTitlebarMetrics& metrics);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyMargins();

    QColor background_;
    QHBoxLayout* layout_;
    QuilUnifiedTitlebarMetrics metrics_;
    int trailing_;
    int vertical_;
};

} // namespace quilkit
