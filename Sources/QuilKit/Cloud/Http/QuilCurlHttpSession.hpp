#pragma once

#include "QuilKit/Cloud/Http/QuilHttpSession.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace quilkit {

// The framework's HTTP session on libcurl: one easy handle in a multi handle of its own per
// transfer, so a cancelled stop token wakes the transfer and ends it at once. TLS peers and host
// names are always verified against the system's certificate authorities (plus, for tests, one
// extra authority given in PEM). Only http and https are spoken, also after a redirect; proxies
// from the environment are used except for loopback addresses.
// Immutable after construction; any thread, any number of transfers at once.
class QuilCurlHttpSession final : public QuilHttpSession {
public:
    struct Options {
        // An extra certificate authority (PEM) trusted besides the system's.
        std::optional<std::string> extraCertificateAuthorityPEM;
        // Longest wait for a connection, whatever the request's own time-out.
        std::chrono::milliseconds connectTimeout = std::chrono::seconds(15);
        // When set, no request's time-out is longer than this (tests shorten every wait).
        std::optional<std::chrono::milliseconds> timeoutCeiling;
    };

    QuilCurlHttpSession();
    explicit QuilCurlHttpSession(Options options);

    // The process-wide session with the default options.
    static std::shared_ptr<QuilCurlHttpSession> shared();

    QuilHttpResponse perform(const QuilHttpRequest& request, const BodySink& sink,
                             std::stop_token stop) override;

private:
    Options options_;
};

} // namespace quilkit
