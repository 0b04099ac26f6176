#pragma once

#include "QuilKit/System/Platform/QuilSystemPermissionKind.hpp"

namespace quilkit {

// Whether the session lets this process drive other applications and see the screen.
//
// On X11 any client may watch and synthesise input and read every window, so both are granted.
// A Wayland compositor gives no client those powers (only portals, asked for per use), so both
// read as not granted there, also for X11 clients running under XWayland. The session is
// Wayland when XDG_SESSION_TYPE is "wayland" or WAYLAND_DISPLAY is set; otherwise it is X11 when
// DISPLAY is set; a process with neither has no display and is granted nothing.
//
// Stateless; reads the environment on every call; any thread. Nothing here fails.
struct QuilPermissionCenter {
    // Whether the process may control other applications. `prompt` asks the system to show its
    // own request when not granted; no Linux desktop has one, so nothing is ever shown.
    static bool isAccessibilityGranted(bool prompt);

    // Whether the process may capture the screen. Never shows a request.
    static bool isScreenRecordingGranted();

    // Opens the system settings page of `kind` when it has one (settingsURL()). None has on
    // Linux, so this does nothing.
    static void openSystemSettings(QuilSystemPermissionKind kind);
};

} // namespace quilkit
