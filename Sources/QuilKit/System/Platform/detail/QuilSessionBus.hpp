#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

namespace quilkit::detail {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using SessionBusPtr = std::unique_ptr<GDBusConnection, GObjectUnref>;

// The session bus named by DBUS_SESSION_BUS_ADDRESS, else the per-user bus at
// $XDG_RUNTIME_DIR/bus; "" when neither exists. Never starts a bus (GDBus would otherwise
// autolaunch one for a process without a session, which a command-line tool must not do).
std::string sessionBusAddress();

// A connection to that bus, made on first use and shared; a new one is made when the old one
// was closed or the address changed. Null without a bus. Any thread (GDBus connections are).
SessionBusPtr sessionBus();

} // namespace quilkit::detail
