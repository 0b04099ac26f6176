#pragma once

#include "QuilKit/Localization/QuilLanguage.hpp"
#include "QuilKit/Utilities/QuilFileDescriptor.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace quilkit {

// Wakes a listener blocked in QuilLoopbackHTTP::awaitCallback from another thread: cancel() sets a
// flag and writes one byte into a close-on-exec pipe the listener polls. Internally locked; any
// thread. A cancel after close() only sets the flag.
class QuilLoopbackCancelSignal {
public:
    QuilLoopbackCancelSignal();
    ~QuilLoopbackCancelSignal();
    QuilLoopbackCancelSignal(const QuilLoopbackCancelSignal&) = delete;
    QuilLoopbackCancelSignal& operator=(const QuilLoopbackCancelSignal&) = delete;

    void cancel();
    bool isCancelled() const;
    int readFD() const;
    void close();

private:
    mutable std::mutex lock_;
    int readFD_ = -1;
    int writeFD_ = -1;
    bool cancelled_ = false;
};

// The browser's callback: the one-time code and the still-open connection the result page goes to.
struct QuilLoopbackCallbackHit {
    std::string code;
    QuilFileDescriptor client;
};

// The loopback HTTP listener of the browser sign-in and its result pages. Stateless; any thread.
// Every descriptor it makes is close-on-exec (the process runner starts other programs), and
// every write uses MSG_NOSIGNAL, so a browser that hung up never ends the process.
struct QuilLoopbackHTTP {
    enum class Page { connected, codeRefused, invalidRequest, declined, missingCode, stateMismatch };

    struct Listener {
        QuilFileDescriptor socket; // non-blocking, listening on 127.0.0.1
        std::uint16_t port = 0;
    };

    // Binds 127.0.0.1 on a port the system picks. Throws QuilCreditsError::signInFailed.
    static Listener bindEphemeralLoopback();

    // Waits until the browser calls back with a code and the expected state, answering every
    // other request on the way and waiting on: favicon and robots (204), no code (missing-code
    // page), a wrong or missing state (state-mismatch page), a Host header that does not name
    // 127.0.0.1 or localhost with this port, or a request that is not one (invalid-request page).
    // The state is compared in constant time; an "error" ends the wait only together with the
    // right state. Connections are read side by side, each given 5 s for its request line and
    // headers (8 KiB at most), so a slow or silent client holds up nobody else; of more than 32
    // waiting at once, the newest that has sent nothing is closed (the oldest silent one may be
    // the browser's own, opened ahead of the callback), else the oldest. Blocks at most
    // max(timeoutSeconds, 1) seconds. Throws QuilCreditsError: signInTimedOut, signInCancelled
    // (the signal or `stop`), signInFailed (declined with the right state, poll or accept
    // failure).
    static QuilLoopbackCallbackHit awaitCallback(int listenFD, const std::string& expectedState, double timeoutSeconds,
                                                 QuilLoopbackCancelSignal& cancelSignal, std::stop_token stop = {});

    // The complete HTTP response of a result page, its texts in `language`. `message` replaces
    // the declined page's message.
    static std::string pageResponse(Page page, QuilLanguage language, const std::string& message = {});
    // Writes all bytes, stopping silently at the first failed write.
    static void writeRawResponse(int fd, std::string_view text);

    // The query items of a request target that have a "=", decoded strictly (%XX only; "+" stays
    // "+"); the last of equal names wins. Absent when an escape is malformed.
    static std::optional<std::map<std::string, std::string>> queryItems(std::string_view target);
};

} // namespace quilkit
