#include "QuilKit/UI/Hotkeys/QuilHotkeyGrabLayer.hpp"

#include "QuilKit/System/Platform/QuilPermissionCenter.hpp"
#include "QuilKit/UI/Hotkeys/QuilX11HotkeyGrabLayer.hpp"

#include <QGuiApplication>

namespace quilkit {
namespace {

class RefusingGrabLayer final : public QuilHotkeyGrabLayer {
public:
    std::optional<QuilHotkeyGrab> acquire(const QuilHotkeyDescriptor&) override { return std::nullopt; }
    void release(const QuilHotkeyGrab&) override {}
};

} // namespace

std::shared_ptr<QuilHotkeyGrabLayer> QuilHotkeyGrabLayer::system() {
    static std::weak_ptr<QuilHotkeyGrabLayer> shared;
    if (auto layer = shared.lock()) {
        return layer;
    }
    std::shared_ptr<QuilHotkeyGrabLayer> layer;
    // Under XWayland the platform is xcb too, but the compositor never hands an X client keys
    // pressed in other applications' windows: the session decides, not the platform alone.
    const bool x11Session = QuilPermissionCenter::isAccessibilityGranted(false);
    if (qGuiApp != nullptr && QGuiApplication::platformName() == QLatin1String("xcb") && x11Session) {
        layer = QuilX11HotkeyGrabLayer::forApplication();
    }
    if (!layer) {
        layer = std::make_shared<RefusingGrabLayer>();
    }
    shared = layer;
    return layer;
}

} // namespace quilkit
