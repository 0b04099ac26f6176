#pragma once

#include "QuilKit/UI/Hotkeys/QuilHotkeyGrabLayer.hpp"

#include <map>
#include <memory>
#include <utility>

struct xcb_connection_t;
struct _XCBKeySymbols;

namespace quilkit {

// Passive key grabs on the root window over an X connection. Each combination is grabbed four
// times (plain, with Lock, with NumLock, with both) so Caps Lock and Num Lock never stop it;
// a grab another client holds fails at once (the request is checked). GUI thread only.
class QuilX11HotkeyGrabLayer final : public QuilHotkeyGrabLayer {
public:
    // Over the application's own X connection (Qt's); null when there is none.
    static std::shared_ptr<QuilX11HotkeyGrabLayer> forApplication();

    QuilX11HotkeyGrabLayer(xcb_connection_t* connection, std::uint32_t root);
    ~QuilX11HotkeyGrabLayer() override;

    std::optional<QuilHotkeyGrab> acquire(const QuilHotkeyDescriptor& descriptor) override;
    void release(const QuilHotkeyGrab& grab) override;

    // The modifier bits a key event reports that matching ignores: Lock and NumLock (Mod2).
    static std::uint16_t ignoredModifiers();

private:
    void ungrab(const QuilHotkeyGrab& grab, int variants);

    xcb_connection_t* connection_;
    std::uint32_t root_;
    _XCBKeySymbols* keySymbols_;
    std::map<std::pair<std::uint32_t, std::uint16_t>, int> holders_;
};

} // namespace quilkit
