/*
 * Finds the session bus address from the environment and keeps one shared GDBus connection to it
 * in function statics, guarded by a mutex. Each call reads the address again, replaces the cached
 * connection when the address changed or the connection closed, and hands out a new reference.
 */
#include "QuilKit/System/Platform/detail/QuilSessionBus.hpp"

#include <cstdlib>
#include <mutex>
#include <sys/stat.h>

namespace quilkit::detail {

std::string sessionBusAddress() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
        return address;
    }
    // A relative XDG_RUNTIME_DIR is ignored. The fallback gives an address only when the bus path
    // there is a socket, so a leftover plain file yields none.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        const std::string socket = std::string(runtime) + "/bus";
        struct stat info {};
        if (::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
            return "unix:path=" + socket;
        }
    }
    return {};
}

SessionBusPtr sessionBus() {
    static std::mutex lock;
    static GDBusConnection* cached = nullptr;
    static std::string cachedAddress;

    const std::string address = sessionBusAddress();
    if (address.empty()) {
        return nullptr;
    }
    std::lock_guard guard(lock);
    if (cached && (cachedAddress != address || g_dbus_connection_is_closed(cached))) {
        g_object_unref(cached);
        cached = nullptr;
    }
    if (!cached) {
        GError* error = nullptr;
        cached = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_clear_error(&error);
        if (!cached) {
            return nullptr;
        }
        // Keeps the closing of the bus from ending the process. A closed connection is instead
        // noticed and replaced on the next call.
        g_dbus_connection_set_exit_on_close(cached, FALSE);
        cachedAddress = address;
    }
    // The cache keeps its own reference, and GObjectUnref drops the caller's.
    return SessionBusPtr(G_DBUS_CONNECTION(g_object_ref(cached)));
}

} // namespace quilkit::detail
