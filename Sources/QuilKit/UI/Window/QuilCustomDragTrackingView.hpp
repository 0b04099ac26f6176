#pragma once

namespace quilkit {

// Marker for widgets that track their own drags: inside a QuilDraggableFloatingPanel, a press on
// such a widget (or on anything inside one) never moves the panel. Derive a widget from it
// alongside QWidget; it has no members.
class QuilCustomDragTrackingView {
public:
    virtual ~QuilCustomDragTrackingView() = default;
};

} // namespace quilkit
