/*
 * Grabs key combinations on the root window of the application's X connection and counts holders
 * per keycode and modifier pair in holders_. acquire maps the descriptor through the key map and
 * the xcb key-symbol table, and makes four checked grabs only for the first holder. release and
 * destruction ungrab all four variants and flush. A failed grab undoes the variants already made,
 * so no partial grab stays behind.
 */
#include "QuilKit/UI/Hotkeys/QuilX11HotkeyGrabLayer.hpp"

#include "QuilKit/UI/Hotkeys/QuilCarbonKeyMap.hpp"

#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <array>
#include <cstdlib>

namespace quilkit {
namespace {

// Lock is 0x02 and Mod2 (NumLock) is 0x10. Index order matters: ungrab(grab, n) undoes the first n
// entries.
constexpr std::array<std::uint16_t, 4> lockVariants = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                                        XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

} // namespace

std::shared_ptr<QuilX11HotkeyGrabLayer> QuilX11HotkeyGrabLayer::forApplication() {
    // The native interface is null unless Qt runs on X11, and then forApplication answers null.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (connection == nullptr) {
        return nullptr;
    }
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    // An X setup without screens has no root window to grab on.
    if (screens.rem == 0) {
        return nullptr;
    }
    // Grabs go on the first screen's root window only.
    return std::make_shared<QuilX11HotkeyGrabLayer>(connection, screens.data->root);
}

QuilX11HotkeyGrabLayer::QuilX11HotkeyGrabLayer(xcb_connection_t* connection, std::uint32_t root)
    : connection_(connection), root_(root), keySymbols_(xcb_key_symbols_alloc(connection)) {}

QuilX11HotkeyGrabLayer::~QuilX11HotkeyGrabLayer() {
    // Every combination still held is ungrabbed in all four variants, whatever its holder count.
    for (const auto& [key, count] : holders_) {
        ungrab(QuilHotkeyGrab{key.first, key.second}, static_cast<int>(lockVariants.size()));
    }
    xcb_flush(connection_);
    xcb_key_symbols_free(keySymbols_);
}

std::uint16_t QuilX11HotkeyGrabLayer::ignoredModifiers() { return XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2; }

std::optional<QuilHotkeyGrab> QuilX11HotkeyGrabLayer::acquire(const QuilHotkeyDescriptor& descriptor) {
    const auto keysym = QuilCarbonKeyMap::keysym(descriptor.keyCode);
    const auto modifiers = QuilCarbonKeyMap::x11Modifiers(descriptor.carbonModifiers);
    if (!keysym || !modifiers || keySymbols_ == nullptr) {
        return std::nullopt;
    }
    xcb_keycode_t* keycodes = xcb_key_symbols_get_keycode(keySymbols_, *keysym);
    // When several keycodes produce the keysym, the first one in the list is grabbed.
    const xcb_keycode_t keycode = keycodes != nullptr ? keycodes[0] : XCB_NO_SYMBOL;
    std::free(keycodes);
    if (keycode == XCB_NO_SYMBOL) {
        return std::nullopt;
    }
    const QuilHotkeyGrab grab{keycode, *modifiers};
    // operator[] inserts a count of 0 for a new pair. That is why the failure path below must
    // erase the pair again.
    int& holders = holders_[{grab.keycode, grab.modifiers}];
    // Already grabbed by this layer: the count goes up and no X request is sent.
    if (holders > 0) {
        ++holders;
        return grab;
    }
    for (std::size_t i = 0; i < lockVariants.size(); ++i) {
        const xcb_void_cookie_t cookie = xcb_grab_key_checked(connection_, 1, root_, grab.modifiers | lockVariants[i],
                                                              keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        // A checked request waits for the server's answer, so each variant costs a round trip.
        if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
            // BadAccess: another client holds this combination.
            std::free(error);
            // Undoes only variants 0 to i-1, the ones that succeeded. If variant 2 fails, the
            // plain and Lock grabs are released.
            ungrab(grab, static_cast<int>(i));
            holders_.erase({grab.keycode, grab.modifiers});
            xcb_flush(connection_);
            return std::nullopt;
        }
    }
    // The reference from operator[] is still valid, since no map insertion happens between.
    holders = 1;
    return grab;
}

void QuilX11HotkeyGrabLayer::release(const QuilHotkeyGrab& grab) {
    const auto found = holders_.find({grab.keycode, grab.modifiers});
    // A grab this layer does not count, or one already fully released, is ignored.
    if (found == holders_.end()) {
        return;
    }
    // With two holders, the first release leaves 1 and the grab stays in place. The second release
    // ungrabs it.
    if (--found->second == 0) {
        holders_.erase(found);
        ungrab(grab, static_cast<int>(lockVariants.size()));
        xcb_flush(connection_);
    }
}

// Sends unchecked ungrab requests without flushing; each caller flushes afterwards.
void QuilX11HotkeyGrabLayer::ungrab(const QuilHotkeyGrab& grab, int variants) {
    for (int i = 0; i < variants; ++i) {
        xcb_ungrab_key(connection_, static_cast<xcb_keycode_t>(grab.keycode), root_,
                       static_cast<std::uint16_t>(grab.modifiers | lockVariants[static_cast<std::size_t>(i)]));
    }
}

} // namespace quilkit
