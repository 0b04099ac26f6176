#pragma once

#include <QPointF>
#include <QWidget>

#include <functional>

namespace quilkit {

// Haptic patterns of a tear-off drag. Desktops have no haptic feedback: the default hook does
// nothing; a program or test may replace it.
enum class QuilTearOffHaptic { alignment, levelChange };

// An area the user can drag out of its window. It moves nothing itself: once the pointer has
// travelled 8 px it tells its owner whether the pointer is outside the host window (the window's
// frame grown by 4 px on every side), and a release outside reports the drop point in screen
// coordinates, after reporting "inside" again. Points come from pointerProvider (default
// QCursor::pos()). Wayland keeps the pointer's screen position from programs: there the pointer
// is the event's position in the window and "outside" is judged against the window's own
// rectangle. A region that is its own window has no host and ignores drags. GUI thread only.
class QuilTearOffDragRegion : public QWidget {
    Q_OBJECT
public:
    static constexpr double dragThreshold = 8;
    static constexpr double hostMargin = 4;

    explicit QuilTearOffDragRegion(QWidget* parent = nullptr);
    ~QuilTearOffDragRegion() override;

    std::function<void(bool outside)> onTearOffStateChanged;
    std::function<void(QPointF screenPoint)> onTearOffDropped;
    std::function<QPointF()> pointerProvider;
    std::function<void(QuilTearOffHaptic)> hapticFeedback;

    bool isTracking() const { return tracking_; }
    bool isOutsideHost() const { return outside_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPointF pointer(const QMouseEvent* event) const;
    QRectF hostFrame() const;
    void cleanUp();

    bool tracking_ = false;
    bool outside_ = false;
    bool pushedCursor_ = false;
    QPointF startScreenPoint_;
};

} // namespace quilkit
