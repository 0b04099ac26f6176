#pragma once

#include <stdexcept>
#include <string>

namespace quilkit {

// A request that did not produce an HTTP answer: refused before sending by the framework's rules
// for outgoing requests, or failed in transport. A status outside 2xx is an answer, never this
// error. Immutable; any thread.
class QuilHttpError : public std::runtime_error {
public:
    enum Kind {
        invalidURL,         // not an absolute http or https address with a host
        insecureCredential, // a credential for plain http to a host that is not loopback
        invalidHeader,      // a header name or value with control or separator characters
        timedOut,           // no connection or no data within the time allowed
        bodyTooLarge,       // the answer exceeded the request's body cap
        transportFailed,    // any other failure: connection, TLS, protocol
    };

    // `message` is libcurl's (or the refusing rule's) English explanation; it never contains
    // the request's headers or body.
    QuilHttpError(Kind kind, std::string message) : std::runtime_error(message), kind_(kind) {}

    Kind kind() const { return kind_; }
    // The same English text as what(): transport failures are described by libcurl alone.
    std::string description() const { return what(); }

private:
    Kind kind_;
};

} // namespace quilkit
