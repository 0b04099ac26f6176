#include "QuilKit/UI/QuilHotkeyGrabLayer.hpp"

#include "QuilKit/System/QuilPermissionCenter.hpp"
#include "QuilKit/UI/QuilX11HotkeyGrabLayer.hpp"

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
