#pragma once

#include "QuilKit/UI/Window/QuilUnifiedTitlebarMetrics.hpp"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class QWidget;

namespace quilkit {

// Watches one client-decorated window and reports its title-bar metrics whenever they change:
// on attaching, right after (once layouts have run), and after each resize, change of window
// state (full screen in and out) or of layout direction (the buttons change sides). Equal metrics are never reported twice in a row, even across
// detaching and attaching again. GUI thread only.
class QuilTitlebarObserver final : public QObject {
    Q_OBJECT
public:
    explicit QuilTitlebarObserver(QObject* parent = nullptr);
    ~QuilTitlebarObserver() override;

    QuilUnifiedTitlebarMode mode = QuilUnifiedTitlebarMode::unifiedHeader;
    double fullscreenLeading = QuilUnifiedTitlebarMetrics::fullscreenLeadingMargin;
    double trafficLightGap = QuilUnifiedTitlebarMetrics::trafficLightGap;
    std::function<void(const QuilUnifiedTitlebarMetrics&)> onMetricsChange;

    // Null detaches. The same window reports again; another window is configured for `mode`
    // (QuilUnifiedTitlebar::configure), watched, and reported now and once more from the event
    // loop.
    void attach(QWidget* window);
    // Measures the watched window and reports when the metrics differ from the last report.
    void reportCurrentMetrics();

    QWidget* observedWindow() const { return window_; }
    const std::optional<QuilUnifiedTitlebarMetrics>& lastReported() const { return lastReported_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window_;
    std::optional<QuilUnifiedTitlebarMetrics> lastReported_;
};

} // namespace quilkit
