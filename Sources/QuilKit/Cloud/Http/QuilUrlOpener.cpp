/*
 * Every browser launch passes through isAllowed first, then goes to a replaceable handler or, when
 * none is installed, to GIO's default application for the address's scheme. The handler lives in a
 * function-local shared_ptr guarded by a function-local mutex. open copies the pointer under the
 * lock and calls it outside, so a handler that is replaced mid-call stays alive until that call
 * returns.
 */
#include "QuilKit/Cloud/Http/QuilUrlOpener.hpp"

#include "QuilKit/Cloud/Http/QuilUrl.hpp"

#include <gio/gio.h>

#include <memory>
#include <mutex>

namespace quilkit {
namespace {

bool openWithDefaultHandler(const std::string& url) {
    GError* error = nullptr;
    const bool opened = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
    // Only the boolean result is reported; the GError details are freed and dropped.
    if (error != nullptr) {
        g_error_free(error);
    }
    return opened;
}

std::mutex& handlerLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<const QuilUrlOpener::Handler>& handlerSlot() {
    static std::shared_ptr<const QuilUrlOpener::Handler> slot;
    return slot;
}

} // namespace

bool QuilUrlOpener::isAllowed(const std::string& url) {
    const auto parsed = QuilUrl::parse(url);
    return parsed && parsed->isTrustedWebAddress();
}

bool QuilUrlOpener::open(const std::string& url) {
    if (!isAllowed(url)) {
        return false;
    }
    std::shared_ptr<const Handler> handler;
    {
        std::lock_guard guard(handlerLock());
        handler = handlerSlot();
    }
    // Called without the lock: a handler may itself replace the handler or open another page.
    if (handler && *handler) {
        return (*handler)(url);
    }
    return openWithDefaultHandler(url);
}

void QuilUrlOpener::setHandler(Handler handler) {
    std::lock_guard guard(handlerLock());
    // An empty function is stored as a null pointer, which sends open back to the GIO default.
    handlerSlot() = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
}

} // namespace quilkit
