/*
 * Keeps a caller informed of one window's title-bar metrics. attach configures the window and
 * starts filtering its events, and the event filter schedules a measurement after size, state or
 * direction changes. reportCurrentMetrics measures through QuilUnifiedTitlebar and calls
 * onMetricsChange only when the result differs from lastReported_.
 */
#include "QuilKit/UI/Window/QuilTitlebarObserver.hpp"

#include "QuilKit/UI/Window/QuilUnifiedTitlebar.hpp"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace quilkit {

QuilTitlebarObserver::QuilTitlebarObserver(QObject* parent) : QObject(parent) {}

QuilTitlebarObserver::~QuilTitlebarObserver() {
    if (window_) {
        window_->removeEventFilter(this);
    }
}

void QuilTitlebarObserver::attach(QWidget* window) {
    // When a window is already watched, null detaches, the same window only re-reports, and
    // another window is swapped in after the filter is removed from the old one.
    if (window_) {
        if (window == nullptr) {
            window_->removeEventFilter(this);
            window_ = nullptr;
            return;
        }
        if (window == window_) {
            reportCurrentMetrics();
            return;
        }
        window_->removeEventFilter(this);
    } else if (window == nullptr) {
        return;
    }
    window_ = window;
    QuilUnifiedTitlebar::configure(*window, mode);
    window->installEventFilter(this);
    reportCurrentMetrics();
    // Once pending layouts have run the buttons may sit elsewhere.
    QTimer::singleShot(0, this, &QuilTitlebarObserver::reportCurrentMetrics);
}

void QuilTitlebarObserver::reportCurrentMetrics() {
    if (!window_) {
        return;
    }
    const QuilUnifiedTitlebarMetrics metrics = QuilUnifiedTitlebar::measure(*window_, fullscreenLeading, trafficLightGap);
    // lastReported_ is not cleared on detach, so attaching again with unchanged metrics reports
    // nothing.
    if (lastReported_ == metrics) {
        return;
    }
    lastReported_ = metrics;
    if (onMetricsChange) {
        onMetricsChange(metrics);
    }
}

bool QuilTitlebarObserver::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && (event->type() == QEvent::Resize || event->type() == QEvent::WindowStateChange ||
                               event->type() == QEvent::LayoutDirectionChange)) {
        // After the window has handled the change, so the buttons are where they will stay.
        QTimer::singleShot(0, this, &QuilTitlebarObserver::reportCurrentMetrics);
    }
    // Returning false lets the window handle every event normally; the filter only observes.
    return false;
}

} // namespace quilkit
