#pragma once

#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>

namespace quilkit {

// A borderless floating window (tool window, above others, translucent) that the user moves by
// dragging anywhere on its background. A press on a text field, text editor, slider or scroll
// bar, or on a widget derived from QuilCustomDragTrackingView (or inside one), keeps its own
// drag. Elsewhere, once the pointer has travelled 4 px the panel follows it exactly (start
// position + the pointer's travel, from screenMouseLocationProvider) and the press's widget no
// longer sees the movement; at the release it gets a release at (-10000, -10000) instead, so it
// never takes the drag for a click. On Wayland no program may move its windows: the drag goes to
// the compositor, and onDragBegan and onDragEnded are reported without moves. GUI thread only.
class QuilDraggableFloatingPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr double dragThreshold = 4;

    explicit QuilDraggableFloatingPanel(QWidget* parent = nullptr);
    ~QuilDraggableFloatingPanel() override;

    std::function<void()> onEscapePressed;
    // The panel's frame after its first move.
    std::function<void(const QRect&)> onDragBegan;
    std::function<void(const QRect&)> onDragMoved;
    // The frame's top-left corner at the end.
    std::function<void(const QPoint&)> onDragEnded;
    // A started drag was abandoned (Esc, focus lost, hidden).
    std::function<void()> onDragCancelled;
    // Where the pointer is on the screen; default QCursor::pos().
    std::function<QPointF()> screenMouseLocationProvider;

    bool trackingPotentialDrag() const { return tracking_; }
    bool didStartDragging() const { return dragging_; }

    // Forgets any drag, restores the cursor, and calls onDragCancelled when asked and a drag had
    // started.
    void resetDragState(bool notifyCancelled);

    void setVisible(bool visible) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void watchWindow();
    void sendSyntheticRelease(Qt::KeyboardModifiers modifiers, quint64 timestamp);

    QPointer<QObject> watchedWindow_;
    bool tracking_ = false;
    bool dragging_ = false;
    bool pushedClosedHandCursor_ = false;
    bool deliveringSynthetic_ = false;
    QPointF dragStartScreenPoint_;
    QPoint dragStartWindowOrigin_;
};

} // namespace quilkit
