/*
 * Implements the default window actions with Qt calls, and reads the desktop's title-bar
 * double-click preference from GSettings through GIO.
 */
#include "QuilKit/UI/Window/QuilWindowOperations.hpp"

#include <QWidget>
#include <QWindow>

#include <gio/gio.h>

#include <memory>

namespace quilkit {

void QuilWindowOperations::minimize(QWidget& window) { window.showMinimized(); }

// The toggle decides from the current state, so two zooms in a row restore the original size.
void QuilWindowOperations::zoom(QWidget& window) {
    if (window.isMaximized()) {
        window.showNormal();
    } else {
        window.showMaximized();
    }
}

void QuilWindowOperations::startMove(QWidget& window) {
    // A widget that has no native window yet gets no move at all.
    if (QWindow* handle = window.windowHandle()) {
        handle->startSystemMove();
    }
}

// A function-local static: created on first use and shared by every caller that keeps the default.
QuilWindowOperations& QuilWindowOperations::system() {
    static QuilWindowOperations operations;
    return operations;
}

std::optional<std::string> quilDesktopTitlebarDoubleClickPreference() {
    static constexpr const char* schemaId = "org.gnome.desktop.wm.preferences";
    static constexpr const char* key = "action-double-click-titlebar";
    // No default schema source means no GSettings schemas are installed, so there is no preference
    // to read.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) {
        return std::nullopt;
    }
    std::unique_ptr<GSettingsSchema, decltype(&g_settings_schema_unref)> schema(
        g_settings_schema_source_lookup(source, schemaId, TRUE), &g_settings_schema_unref);
    // The key is checked as well, so a schema version without this key also reads as absent.
    if (!schema || !g_settings_schema_has_key(schema.get(), key)) {
        return std::nullopt;
    }
    std::unique_ptr<GSettings, decltype(&g_object_unref)> settings(
        g_settings_new_full(schema.get(), nullptr, nullptr), &g_object_unref);
    // The returned string is owned by the caller and freed with g_free.
    std::unique_ptr<gchar, decltype(&g_free)> value(g_settings_get_string(settings.get(), key), &g_free);
    if (!value) {
        return std::nullopt;
    }
    return std::string(value.get());
}

QuilTitlebarDoubleClickAction quilTitlebarDoubleClickAction(const std::optional<std::string>& preference) {
    // An absent optional compares unequal to both strings, so it falls through to zoom.
    if (preference == "minimize") {
        return QuilTitlebarDoubleClickAction::minimize;
    }
    if (preference == "none") {
        return QuilTitlebarDoubleClickAction::none;
    }
    return QuilTitlebarDoubleClickAction::zoom;
}

} // namespace quilkit
