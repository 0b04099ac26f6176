/*
 * Tracks a left-button drag that starts on this widget and reports when the pointer crosses the
 * edge of its host window and where it is released outside. Press records the start point, move
 * tests the pointer against hostFrame once past the threshold, and release ends the drag through
 * cleanUp; tracking_, outside_ and pushedCursor_ carry the state between these events.
 */
#include "QuilKit/UI/Window/QuilTearOffDragRegion.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>

#include <cmath>

namespace quilkit {
namespace {

bool onWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

} // namespace

QuilTearOffDragRegion::QuilTearOffDragRegion(QWidget* parent)
    : QWidget(parent), pointerProvider([] { return QPointF(QCursor::pos()); }),
      hapticFeedback([](QuilTearOffHaptic) {}) {
    setObjectName(QStringLiteral("quilTearOffDragRegion"));
    setCursor(Qt::OpenHandCursor);
}

QuilTearOffDragRegion::~QuilTearOffDragRegion() {
    // Override cursors stack, so only a cursor this region pushed is popped, including when it is
    // destroyed mid-drag.
    if (pushedCursor_) {
        QGuiApplication::restoreOverrideCursor();
    }
}

QPointF QuilTearOffDragRegion::pointer(const QMouseEvent* event) const {
    if (onWayland()) {
        // Window-local: the only position Wayland gives a program.
        return event != nullptr ? event->scenePosition() : QPointF();
    }
    return pointerProvider ? pointerProvider() : QPointF(QCursor::pos());
}

QRectF QuilTearOffDragRegion::hostFrame() const {
    const QWidget* host = window();
    const QRectF frame = onWayland() ? QRectF(QPointF(0, 0), QSizeF(host->size())) : QRectF(host->frameGeometry());
    // For example, an 800×600 frame at (100, 50) becomes 808×608 at (96, 46) with the 4 px margin.
    return frame.adjusted(-hostMargin, -hostMargin, hostMargin, hostMargin);
}

void QuilTearOffDragRegion::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    tracking_ = true;
    outside_ = false;
    startScreenPoint_ = pointer(event);
}

void QuilTearOffDragRegion::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    // A region that is its own top-level window has no host frame to leave.
    if (!tracking_ || window() == this) {
        return;
    }
    const QRectF frame = hostFrame();
    const QPointF point = pointer(event);
    const QPointF travel = point - startScreenPoint_;
    // Travel is the straight-line distance: (6, 6) gives about 8.49 and starts the drag, while (5,
    // 5) gives about 7.07 and does not.
    if (std::hypot(travel.x(), travel.y()) < dragThreshold) {
        return;
    }
    if (!pushedCursor_) {
        QGuiApplication::setOverrideCursor(Qt::ClosedHandCursor);
        pushedCursor_ = true;
    }
    const bool outside = !frame.contains(point);
    if (outside != outside_) {
        outside_ = outside;
        if (outside) {
            hapticFeedback(QuilTearOffHaptic::alignment);
        }
        if (onTearOffStateChanged) {
            onTearOffStateChanged(outside);
        }
    }
}

void QuilTearOffDragRegion::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (!tracking_) {
        return;
    }
    const bool wasOutside = outside_;
    QPointF point = pointer(event);
    if (onWayland()) {
        // On Wayland the point is window-local, so it is mapped through the window before being
        // reported as the drop point.
        point = window()->mapToGlobal(point);
    }
    // Cleaning up first means a drop outside is reported only after the change back to inside and
    // after the cursor is restored.
    cleanUp();
    if (wasOutside) {
        hapticFeedback(QuilTearOffHaptic::levelChange);
        if (onTearOffDropped) {
            onTearOffDropped(point);
        }
    }
}

void QuilTearOffDragRegion::cleanUp() {
    tracking_ = false;
    if (outside_) {
        outside_ = false;
        if (onTearOffStateChanged) {
            onTearOffStateChanged(false);
        }
    }
    if (pushedCursor_) {
        QGuiApplication::restoreOverrideCursor();
        pushedCursor_ = false;
    }
}

} // namespace quilkit
