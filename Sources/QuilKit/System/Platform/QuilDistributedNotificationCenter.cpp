#include "QuilKit/System/Platform/QuilDistributedNotificationCenter.hpp"

#include "QuilKit/System/Platform/detail/QuilSessionBus.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace quilkit {
namespace {

constexpr const char* signalPath = "/com/lumigrove/Suite";
constexpr const char* signalInterface = "com.lumigrove.Suite";
constexpr const char* signalMember = "Notification";

// GLib hands work to another thread's main context through locks of its own, futexes the thread
// sanitizer cannot see. Both sides pass this lock around the hand-off, so it sees it too; being
// constant-initialised, the lock itself is made before either thread touches it.
void passHandOff() {
    static std::mutex lock;
    const std::lock_guard passed(lock);
}

// The thread every subscription is made on: GDBus delivers a signal to the thread-default main
// context of the thread that subscribed, so this context must be made thread-default before
// subscribing, and kept running.
class DeliveryThread {
public:
    DeliveryThread() {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        std::mutex ready;
        std::condition_variable started;
        bool running = false;
        thread_ = std::thread([this, &ready, &started, &running] {
            g_main_context_push_thread_default(context_);
            {
                // Notified under the lock: the constructor returns, and `started` is gone, as
                // soon as it sees `running`.
                std::lock_guard guard(ready);
                running = true;
                threadId_ = std::this_thread::get_id();
                started.notify_one();
            }
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
        std::unique_lock guard(ready);
        started.wait(guard, [&] { return running; });
        // Lives as long as the process: joined never, so it must not be destroyed joinable.
        thread_.detach();
    }

    // Runs `work` on the delivery thread and waits for it.
    void run(const std::function<void()>& work) {
        if (std::this_thread::get_id() == threadId_) {
            work();
            return;
        }
        struct Call {
            const std::function<void()>* work;
            std::mutex lock;
            std::condition_variable done;
            bool finished = false;
        } call{&work, {}, {}, false};
        passHandOff();
        g_main_context_invoke(
            context_,
            [](gpointer data) -> gboolean {
                passHandOff();
                auto* call = static_cast<Call*>(data);
                (*call->work)();
                // Notified under the lock: once the waiter sees `finished` it returns and `call`
                // is gone, so a notification made after letting go of the lock could reach a
                // destroyed condition variable.
                const std::lock_guard guard(call->lock);
                call->finished = true;
                call->done.notify_one();
                return G_SOURCE_REMOVE;
            },
            &call);
        std::unique_lock guard(call.lock);
        call.done.wait(guard, [&] { return call.finished; });
    }

    bool isCurrent() const { return std::this_thread::get_id() == threadId_; }

private:
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    std::thread::id threadId_;
};

DeliveryThread& deliveryThread() {
    // Never destroyed: the thread runs until the process ends.
    static DeliveryThread* thread = new DeliveryThread();
    return *thread;
}

} // namespace

struct QuilDistributedNotificationCenter::Observation::State {
    std::string name;
    Handler handler;
    detail::SessionBusPtr bus;
    guint subscription = 0;
    // Held while the handler runs, so remove() can wait for a call in progress.
    std::recursive_mutex calling;
    bool active = true;
};

QuilDistributedNotificationCenter::Observation::Observation(Observation&& other) noexcept
    : state_(std::move(other.state_)) {}

QuilDistributedNotificationCenter::Observation&
QuilDistributedNotificationCenter::Observation::operator=(Observation&& other) noexcept {
    if (this != &other) {
        remove();
        state_ = std::move(other.state_);
    }
    return *this;
}

bool QuilDistributedNotificationCenter::Observation::isActive() const {
    if (!state_) {
        return false;
    }
    std::lock_guard guard(state_->calling);
    return state_->active;
}

void QuilDistributedNotificationCenter::Observation::remove() {
    auto state = std::move(state_);
    if (!state) {
        return;
    }
    const bool fromHandler = deliveryThread().isCurrent();
    {
        // From inside its own handler the lock is already held by this thread (recursive), so
        // this cannot wait for itself.
        std::unique_lock guard(state->calling, std::defer_lock);
        if (!fromHandler) {
            guard.lock();
        }
        state->active = false;
    }
    if (state->subscription != 0 && state->bus) {
        g_dbus_connection_signal_unsubscribe(state->bus.get(), state->subscription);
    }
}

QuilDistributedNotificationCenter& QuilDistributedNotificationCenter::shared() {
    static QuilDistributedNotificationCenter* center = new QuilDistributedNotificationCenter();
    return *center;
}

bool QuilDistributedNotificationCenter::isConnected() {
    return detail::sessionBus() != nullptr;
}

void QuilDistributedNotificationCenter::post(const std::string& name, const std::string& object) {
    auto bus = detail::sessionBus();
    if (!bus) {
        return;
    }
    GError* error = nullptr;
    if (g_dbus_connection_emit_signal(bus.get(), nullptr, signalPath, signalInterface, signalMember,
                                      g_variant_new("(ss)", name.c_str(), object.c_str()), &error)) {
        g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
    }
    g_clear_error(&error);
}

QuilDistributedNotificationCenter::Observation QuilDistributedNotificationCenter::observe(const std::string& name,
                                                                                           Handler handler) {
    auto bus = detail::sessionBus();
    if (!bus) {
        return Observation();
    }
    auto state = std::make_shared<Observation::State>();
    state->name = name;
    state->handler = std::move(handler);
    state->bus = std::move(bus);

    // GLib owns one strong reference to the state until the subscription is gone.
    auto* owned = new std::shared_ptr<Observation::State>(state);
    deliveryThread().run([&] {
        state->subscription = g_dbus_connection_signal_subscribe(
            state->bus.get(), nullptr, signalInterface, signalMember, signalPath, name.c_str(),
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) {
                const auto& state = *static_cast<std::shared_ptr<Observation::State>*>(data);
                if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) {
                    return;
                }
                const gchar* name = nullptr;
                const gchar* object = nullptr;
                g_variant_get(parameters, "(&s&s)", &name, &object);
                std::lock_guard guard(state->calling);
                if (state->active && state->handler) {
                    try {
                        state->handler(name, object);
                    } catch (...) {
                        // A handler's failure stays with it; delivery goes on for the others.
                    }
                }
            },
            owned, [](gpointer data) { delete static_cast<std::shared_ptr<Observation::State>*>(data); });
    });
    return Observation(std::move(state));
}

} // namespace quilkit
