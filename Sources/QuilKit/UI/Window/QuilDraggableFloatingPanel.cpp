/*
 * Lets a frameless tool window be moved by dragging its background. An event filter on the panel's
 * native QWindow sees presses, moves, releases and Esc before the child widgets do. A press starts
 * tracking unless the widget under it, or one of its ancestors inside the panel, tracks its own
 * drags; once the pointer passes dragThreshold the drag begins, a closed-hand cursor is pushed and
 * the window follows the pointer. On Wayland the drag is handed to the compositor at once.
 * resetDragState clears tracking, dragging and the cursor, and is called on press, release, hide,
 * deactivation and Esc.
 */
#include "QuilKit/UI/Window/QuilDraggableFloatingPanel.hpp"

#include "QuilKit/UI/Window/QuilCustomDragTrackingView.hpp"

#include <QAbstractSlider>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWindow>

#include <cmath>

namespace quilkit {
namespace {

// A prefix match, so every platform plugin name that begins with "wayland" counts.
bool onWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

// Text fields and editors select by dragging, sliders and scroll bars move their knob.
bool tracksOwnDrags(QWidget* widget, const QWidget* panel) {
    // The walk stops before the panel itself, so only the pressed widget and its ancestors inside
    // the panel are checked.
    for (QWidget* w = widget; w != nullptr && w != panel; w = w->parentWidget()) {
        // Scroll bars derive from QAbstractSlider and match here. The marker class has no Qt
        // meta-object, so it needs dynamic_cast.
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
            qobject_cast<QAbstractSlider*>(w) || dynamic_cast<QuilCustomDragTrackingView*>(w) != nullptr) {
            return true;
        }
    }
    return false;
}

} // namespace

QuilDraggableFloatingPanel::QuilDraggableFloatingPanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      screenMouseLocationProvider([] { return QPointF(QCursor::pos()); }) {
    setObjectName(QStringLiteral("quilDraggableFloatingPanel"));
    setAttribute(Qt::WA_TranslucentBackground);
}

QuilDraggableFloatingPanel::~QuilDraggableFloatingPanel() {
    // An override cursor pushed by a drag that never ended must be popped here, or the application
    // keeps the closed hand after the panel is gone.
    if (pushedClosedHandCursor_) {
        QGuiApplication::restoreOverrideCursor();
    }
}

// windowHandle() is null until the native window exists, so this runs again on Show and
// WinIdChange. When the handle changes, the filter moves from the old window to the new one.
void QuilDraggableFloatingPanel::watchWindow() {
    // Mouse events reach the window before any widget in it: watching there lets the panel keep
    // a drag's moves from the widget under the pointer, as a window of its own would.
    QWindow* handle = windowHandle();
    if (handle != nullptr && watchedWindow_ != handle) {
        if (watchedWindow_) {
            watchedWindow_->removeEventFilter(this);
        }
        handle->installEventFilter(this);
        watchedWindow_ = handle;
    }
}

bool QuilDraggableFloatingPanel::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::WinIdChange:
    case QEvent::Show:
        watchWindow();
        break;
    // Losing activation in the middle of a drag abandons it and reports the cancellation.
    case QEvent::WindowDeactivate:
        resetDragState(true);
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

// Hiding cancels a drag first. Showing watches only after QWidget::setVisible, because that is
// when the native window is created.
void QuilDraggableFloatingPanel::setVisible(bool visible) {
    if (!visible) {
        resetDragState(true);
    }
    QWidget::setVisible(visible);
    if (visible) {
        watchWindow();
    }
}

void QuilDraggableFloatingPanel::resetDragState(bool notifyCancelled) {
    // Read before clearing, so onDragCancelled fires only for a drag that passed the threshold and
    // not for a mere press.
    const bool hadStarted = dragging_;
    tracking_ = false;
    dragging_ = false;
    if (pushedClosedHandCursor_) {
        QGuiApplication::restoreOverrideCursor();
        pushedClosedHandCursor_ = false;
    }
    if (notifyCancelled && hadStarted && onDragCancelled) {
        onDragCancelled();
    }
}

void QuilDraggableFloatingPanel::sendSyntheticRelease(Qt::KeyboardModifiers modifiers, quint64 timestamp) {
    // Far outside every widget, so the pressed widget sees its press end without a click. The
    // window hands a release to the widget that took the press.
    const QPointF away(-10000, -10000);
    QMouseEvent release(QEvent::MouseButtonRelease, away, away, QPointF(mapToGlobal(away.toPoint())), Qt::LeftButton,
                        Qt::NoButton, modifiers);
    release.setTimestamp(timestamp);
    if (QWindow* handle = windowHandle()) {
        // The filter skips events while this flag is set, so the release sent to the watched
        // window is not taken for a real one.
        deliveringSynthetic_ = true;
        QCoreApplication::sendEvent(handle, &release);
        deliveringSynthetic_ = false;
    }
}

bool QuilDraggableFloatingPanel::eventFilter(QObject* watched, QEvent* event) {
    // Events from any other object, and the panel's own synthetic release, pass untouched.
    if (watched != watchedWindow_ || deliveringSynthetic_) {
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) {
            return false;
        }
        // Clears what is left of a press whose release never arrived, without reporting a
        // cancellation.
        resetDragState(false);
        QWidget* hit = childAt(mouse->position().toPoint());
        if (hit != nullptr && tracksOwnDrags(hit, this)) {
            // Every press case returns false: the child still gets the press, and the panel only
            // observes it.
            return false;
        }
        tracking_ = true;
        dragStartScreenPoint_ = screenMouseLocationProvider();
        dragStartWindowOrigin_ = frameGeometry().topLeft();
        return false;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!tracking_ || !(mouse->buttons() & Qt::LeftButton)) {
            return false;
        }
        // Travel is measured in screen coordinates because the window moves under the pointer.
        // Example: start pointer (500,300) and origin (100,100). At (503,302) the distance is √13
        // ≈ 3.6, so nothing happens. At (506,300) the distance is 6, and the window moves to
        // (106,100).
        const QPointF delta = screenMouseLocationProvider() - dragStartScreenPoint_;
        if (!dragging_) {
            if (std::hypot(delta.x(), delta.y()) < dragThreshold) {
                return false;
            }
            dragging_ = true;
            if (!pushedClosedHandCursor_) {
                QGuiApplication::setOverrideCursor(Qt::ClosedHandCursor);
                pushedClosedHandCursor_ = true;
            }
            // startSystemMove gives the move to the compositor, so began and ended are reported at
            // once with the same frame. The child's press is ended by the synthetic release.
            if (onWayland()) {
                // The compositor moves the window from here on and reports nothing back.
                if (QWindow* handle = windowHandle()) {
                    handle->startSystemMove();
                }
                if (onDragBegan) {
                    onDragBegan(frameGeometry());
                }
                const QPoint origin = frameGeometry().topLeft();
                resetDragState(false);
                sendSyntheticRelease(mouse->modifiers(), mouse->timestamp());
                if (onDragEnded) {
                    onDragEnded(origin);
                }
                return true;
            }
            // The first move applies the full travel, threshold included, so the window catches up
            // with the pointer.
            move(dragStartWindowOrigin_ + delta.toPoint());
            if (onDragBegan) {
                onDragBegan(frameGeometry());
            }
        } else {
            move(dragStartWindowOrigin_ + delta.toPoint());
        }
        if (onDragMoved) {
            onDragMoved(frameGeometry());
        }
        // Consuming the move keeps it from the widget that took the press.
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) {
            return false;
        }
        // A release without a drag is an ordinary click and passes through.
        if (!dragging_) {
            tracking_ = false;
            return false;
        }
        // The origin is read before the reset. The real release is consumed, and the synthetic one
        // ends the child's press away from it, so no click results.
        const QPoint origin = frameGeometry().topLeft();
        resetDragState(false);
        sendSyntheticRelease(mouse->modifiers(), mouse->timestamp());
        if (onDragEnded) {
            onDragEnded(origin);
        }
        return true;
    }
    case QEvent::KeyPress: {
        if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) {
            return false;
        }
        // Esc is consumed only when onEscapePressed is set; otherwise it continues to the focused
        // widget.
        resetDragState(true);
        if (onEscapePressed) {
            onEscapePressed();
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

} // namespace quilkit
