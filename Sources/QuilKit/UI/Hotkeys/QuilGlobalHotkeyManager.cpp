/*
 * Keeps a map from id to grab and action. registerHotkey takes an id, then acquires the grab
 * through the shared layer. nativeEventFilter watches every X key press, reduces its modifier
 * state, and compares it with each registration's grab. Each match queues runAction for its id,
 * and runAction looks that id up again when it runs. Destruction removes the filter first and then
 * releases every grab.
 */
#include "QuilKit/UI/Hotkeys/QuilGlobalHotkeyManager.hpp"


#include <QCoreApplication>

#include <xcb/xcb.h>

#include <limits>

namespace quilkit {

QuilGlobalHotkeyManager::QuilGlobalHotkeyManager(std::shared_ptr<QuilHotkeyGrabLayer> layer, QObject* parent)
    : QObject(parent), layer_(std::move(layer)) {
    // With no application instance, no filter is installed, so grabs may succeed but their presses
    // never reach runAction.
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->installNativeEventFilter(this);
    }
}

QuilGlobalHotkeyManager::~QuilGlobalHotkeyManager() {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->removeNativeEventFilter(this);
    }
    // Runs after the filter is gone, so no press can queue an action during teardown.
    unregisterAll();
}

std::optional<std::uint32_t> QuilGlobalHotkeyManager::registerHotkey(const QuilHotkeyDescriptor& descriptor,
                                                                     std::function<void()> action) {
    if (idsExhausted_) {
        return std::nullopt;
    }
    // The id is taken before anything else: a failed attempt uses it up too.
    const std::uint32_t id = nextID_;
    // The largest value is still handed out once; the flag then blocks every later call. So after
    // 4294967295 is used, every registration is refused.
    if (nextID_ == std::numeric_limits<std::uint32_t>::max()) {
        idsExhausted_ = true;
    } else {
        ++nextID_;
    }
    // A null layer is treated like a refusing one.
    const std::optional<QuilHotkeyGrab> grab = layer_ ? layer_->acquire(descriptor) : std::nullopt;
    if (!grab) {
        return std::nullopt;
    }
    registrations_.emplace(id, Registration{*grab, std::move(action)});
    return id;
}

void QuilGlobalHotkeyManager::unregister(std::uint32_t id) {
    const auto found = registrations_.find(id);
    if (found == registrations_.end()) {
        return;
    }
    // Copied before the erase, because erasing invalidates found.
    const QuilHotkeyGrab grab = found->second.grab;
    registrations_.erase(found);
    layer_->release(grab);
}

void QuilGlobalHotkeyManager::unregisterAll() {
    std::map<std::uint32_t, Registration> registrations;
    // Swapping first empties the member map before any release runs, so the loop walks a private
    // copy.
    registrations.swap(registrations_);
    for (const auto& [id, registration] : registrations) {
        layer_->release(registration.grab);
    }
}

bool QuilGlobalHotkeyManager::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || message == nullptr) {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // Bit 0x80 only marks events delivered by SendEvent, so it is masked off and those presses
    // count too.
    if ((event->response_type & ~0x80) != XCB_KEY_PRESS) {
        return false;
    }
    const auto* press = static_cast<const xcb_key_press_event_t*>(message);
    // Caps Lock and Num Lock are grabbed as variants and ignored here; pointer buttons never count.
    constexpr std::uint16_t matched = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_3 |
                                      XCB_MOD_MASK_4 | XCB_MOD_MASK_5;
    // Example: Control+Shift with Caps Lock on reports state 0x07 (Lock is 0x02). Masking leaves
    // 0x05, which equals the grab made from command+shift.
    const QuilHotkeyGrab pressed{press->detail, static_cast<std::uint16_t>(press->state & matched)};
    for (const auto& [id, registration] : registrations_) {
        if (registration.grab == pressed) {
            // Only the id is captured, not the action. The queued call runs after this filter
            // returns and finds nothing if the id was unregistered in between.
            QMetaObject::invokeMethod(this, [this, id = id] { runAction(id); }, Qt::QueuedConnection);
        }
    }
    return false;
}

void QuilGlobalHotkeyManager::runAction(std::uint32_t id) {
    const auto found = registrations_.find(id);
    // An unknown id or an empty function does nothing.
    if (found == registrations_.end() || !found->second.action) {
        return;
    }
    // A copy: the action may unregister itself.
    const std::function<void()> action = found->second.action;
    action();
}

} // namespace quilkit
