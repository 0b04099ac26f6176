#include "QuilKit/System/Platform/QuilPermissionCenter.hpp"

#include <cstdlib>
#include <string_view>

namespace quilkit {
namespace {

std::string_view environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string_view() : std::string_view(value);
}

bool isX11Session() {
    if (environment("XDG_SESSION_TYPE") == "wayland" || !environment("WAYLAND_DISPLAY").empty()) {
        return false;
    }
    return !environment("DISPLAY").empty();
}

} // namespace

bool QuilPermissionCenter::isAccessibilityGranted(bool /*prompt*/) { return isX11Session(); }

bool QuilPermissionCenter::isScreenRecordingGranted() { return isX11Session(); }

void QuilPermissionCenter::openSystemSettings(QuilSystemPermissionKind /*kind*/) {
    // No permission has a settings page here (settingsURL() is always absent): nothing to open.
}

} // namespace quilkit
