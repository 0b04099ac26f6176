#pragma once

#include "QuilKit/System/Platform/QuilHotkeyDescriptor.hpp"
#include "QuilKit/UI/Hotkeys/QuilHotkeyGrabLayer.hpp"

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace quilkit {

// System-wide key combinations: while registered, pressing one anywhere on the X11 desktop runs
// its action on the GUI thread, also while another application is active.
//
// Ids run from 1 upwards per manager and are never reused, a failed attempt using one too; after
// the largest id no registration succeeds. A press runs the actions of this manager's ids for that
// combination in id order, each looked up when it runs (queued), so an action unregistered in
// between does not run. Presses are matched against this manager's own grabs only, so two managers
// never run each other's actions; a combination both hold reaches both. Wayland, XWayland and the
// other platforms have no global grabs: registerHotkey returns absent there.
//
// GUI thread only; destroy managers before the QApplication. Destroying one unregisters all its
// hot keys and removes its event filter.
class QuilGlobalHotkeyManager : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit QuilGlobalHotkeyManager(std::shared_ptr<QuilHotkeyGrabLayer> layer = QuilHotkeyGrabLayer::system(),
                                     QObject* parent = nullptr);
    ~QuilGlobalHotkeyManager() override;

    // The new id, or absent when the combination cannot be grabbed (not expressible, no global
    // grabs on this platform, or another application holds it).
    std::optional<std::uint32_t> registerHotkey(const QuilHotkeyDescriptor& descriptor, std::function<void()> action);
    // Removes the hot key with that id; an unknown id changes nothing.
    void unregister(std::uint32_t id);
    // Removes every hot key; ids continue where they were.
    void unregisterAll();

    // Sees every X event of the application; key presses of this manager's grabs queue their
    // actions. Never consumes an event, so every manager holding a combination sees its presses.
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    struct Registration {
        QuilHotkeyGrab grab;
        std::function<void()> action;
    };

    void runAction(std::uint32_t id);

    std::shared_ptr<QuilHotkeyGrabLayer> layer_;
    std::uint32_t nextID_ = 1;
    bool idsExhausted_ = false;
    std::map<std::uint32_t, Registration> registrations_;
};

} // namespace quilkit
