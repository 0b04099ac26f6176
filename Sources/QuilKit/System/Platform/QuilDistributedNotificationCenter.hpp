#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quilkit {

// Notifications between the suite's applications, over the D-Bus session bus. This is the
// suite's wire form on Linux, shared with every suite application:
//
//   signal   Notification(ss)   arguments: the notification name, then its object ("" = none)
//   path     /com/lumigrove/Suite
//   interface com.lumigrove.Suite
//   sent as a broadcast (no destination); observers match arg0='<name>'.
//
// The bus is the one DBUS_SESSION_BUS_ADDRESS names, else $XDG_RUNTIME_DIR/bus; a bus is never
// started. Without one (a command-line tool on a server, headless CI) post() does nothing and
// observe() returns an inert observation. Observers are called on one thread of the centre's own
// (it runs a private GLib main context), never under a lock of the centre; a handler that
// belongs to the main thread hands its work to QuilMainExecutor. Internally locked; any thread.
class QuilDistributedNotificationCenter {
public:
    using Handler = std::function<void(const std::string& name, const std::string& object)>;

    // One registration; move-only. remove(), or destroying it, ends the registration: once
    // remove() has returned the handler is not running and is never called again (except when
    // called from inside the handler itself, which then finishes its current call).
    class Observation {
    public:
        Observation() = default;
        ~Observation() { remove(); }
        Observation(Observation&& other) noexcept;
        Observation& operator=(Observation&& other) noexcept;
        Observation(const Observation&) = delete;
        Observation& operator=(const Observation&) = delete;

        void remove();
        // False for an inert observation (no bus) and after remove().
        bool isActive() const;

        struct State;

    private:
        friend class QuilDistributedNotificationCenter;
        explicit Observation(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    // The process's centre (it lives until the process ends).
    static QuilDistributedNotificationCenter& shared();

    // Broadcasts `name` with `object` and flushes it to the bus before returning.
    void post(const std::string& name, const std::string& object = "");

    // Calls `handler` for every notification named exactly `name`, from any sender (this
    // process included).
    Observation observe(const std::string& name, Handler handler);

    // True when a session bus is reachable now.
    bool isConnected();

private:
    QuilDistributedNotificationCenter() = default;
};

} // namespace quilkit
