/*
 * Reveals a file in the desktop's file manager. reveal first asks the session bus's FileManager1
 * service to show the item selected, through showItemOverSessionBus. When the item does not exist,
 * or that call gets no reply, it launches the default handler for the URI of the item's parent
 * folder instead. Every GError is cleared as soon as its call returns, so one variable can be
 * reused and nothing leaks. The helper reports only whether a reply arrived.
 */
#include "QuilKit/Utilities/QuilFileManager.hpp"

#include <gio/gio.h>

#include <system_error>

namespace quilkit {

namespace {

bool showItemOverSessionBus(const std::filesystem::path& item) {
    GError* failure = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
    // Clearing frees any error and sets the pointer back to null, which lets the ShowItems call
    // below reuse the same variable.
    g_clear_error(&failure);
    if (bus == nullptr) {
        return false;
    }
    bool shown = false;
    // Conversion fails for a path GLib cannot turn into a file URI, such as a relative one. The
    // item then counts as not shown.
    if (gchar* uri = g_filename_to_uri(item.c_str(), nullptr, nullptr)) {
        const gchar* uris[] = {uri, nullptr};
        // The "(^ass)" format packs the null-terminated URI array and an empty startup id. The
        // call waits at most 3000 ms.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &failure);
        g_clear_error(&failure);
        g_free(uri);
        // Any reply counts as shown. Its contents are not inspected.
        if (reply != nullptr) {
            g_variant_unref(reply);
            shown = true;
        }
    }
    g_object_unref(bus);
    return shown;
}

} // namespace

void QuilFileManager::reveal(const std::filesystem::path& item) {
    std::error_code error;
    // The error_code overload never throws. A missing item, or one whose existence cannot be
    // checked, goes straight to the folder fallback.
    if (std::filesystem::exists(item, error) && showItemOverSessionBus(item)) {
        return;
    }
    // The folder, never the item: opening the item would run whatever handles its type.
    const std::filesystem::path folder = item.parent_path();
    if (gchar* folderUri = g_filename_to_uri(folder.c_str(), nullptr, nullptr)) {
        GError* failure = nullptr;
        g_app_info_launch_default_for_uri(folderUri, nullptr, &failure);
        g_clear_error(&failure);
        g_free(folderUri);
    }
}

} // namespace quilkit
