#pragma once

#include "QuilKit/System/Platform/QuilHotkeyDescriptor.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace quilkit {

// A grabbed combination as key events report it: the X keycode and the modifier state (without
// Lock and NumLock).
struct QuilHotkeyGrab {
    std::uint32_t keycode = 0;
    std::uint16_t modifiers = 0;
    friend bool operator==(const QuilHotkeyGrab&, const QuilHotkeyGrab&) = default;
};

// Where global hot keys are grabbed. Every manager of the process shares one layer, which counts
// holders per combination: a combination is grabbed on the first acquire and released with the
// last release, so one holder never drops another's grab. GUI thread only.
class QuilHotkeyGrabLayer {
public:
    virtual ~QuilHotkeyGrabLayer() = default;

    // Grabs the combination (or counts one more holder of it); absent when it cannot be expressed,
    // the platform has no global grabs, or another client holds it.
    virtual std::optional<QuilHotkeyGrab> acquire(const QuilHotkeyDescriptor& descriptor) = 0;
    // Drops one holder of a grab that acquire returned.
    virtual void release(const QuilHotkeyGrab& grab) = 0;

    // The process's layer: X11 key grabs when the application runs on the xcb platform in an X11
    // session, else one that refuses everything (Wayland and XWayland have no global grabs, and
    // the offscreen platform has no display).
    static std::shared_ptr<QuilHotkeyGrabLayer> system();
};

} // namespace quilkit
