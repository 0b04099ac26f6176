#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quilkit {

using QuilHttpHeaders = std::vector<std::pair<std::string, std::string>>;

// One outgoing request. Plain data.
struct QuilHttpRequest {
    std::string method = "GET";
    std::string url;
    QuilHttpHeaders headers;
    std::string body;
    // True when the request carries a credential outside its headers (a code, verifier or token
    // in the body or query). An Authorization header or user-info in the address counts anyway.
    bool carriesCredential = false;
    // Ends a transfer that receives nothing for this long (and bounds connecting). A time-out
    // below one second bounds the whole exchange instead.
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
    // Ends the whole exchange after this long however steadily bytes arrive, so a server that
    // drips its answer cannot keep a transfer going for as long as it likes.
    std::chrono::milliseconds totalTimeout = std::chrono::minutes(5);
    // Largest answer body accepted, counted after content decoding.
    std::int64_t maxBodyBytes = 8 * 1024 * 1024;
    // https-only redirects followed for a request without credentials; always 0 with one.
    int maxRedirects = 0;

    // The first header of that name, ignoring case.
    std::optional<std::string> header(std::string_view name) const;
};

// An HTTP answer of any status. Plain data.
struct QuilHttpResponse {
    int statusCode = 0;
    QuilHttpHeaders headers; // of the final answer, in arrival order, names as sent
    std::string body;        // empty when the body was streamed to a sink

    // The first header of that name, ignoring case.
    std::optional<std::string> header(std::string_view name) const;
    bool isSuccess() const { return statusCode >= 200 && statusCode <= 299; }
};

// The one way the framework speaks HTTP. Implementations check every request against the
// framework's rules before anything is sent: http or https only; a credential (Authorization
// header, user-info or `carriesCredential`) only to https or to http on a loopback address;
// header names and values without control characters; redirects never followed with a
// credential. Cancelling `stop` ends a transfer at once with quilkit::CancellationError.
// Implementations are internally locked or stateless: any thread, any number of calls at once.
class QuilHttpSession {
public:
    // Receives the answer's status and headers (its body empty) and the next piece of the body,
    // in order, on the calling thread. An exception thrown here ends the transfer and leaves
    // perform() unchanged.
    using BodySink = std::function<void(const QuilHttpResponse& head, std::string_view chunk)>;

    virtual ~QuilHttpSession() = default;

    // Sends `request` and returns the answer. With a sink the body goes to it piece by piece as
    // it arrives and the returned body is empty; without one the body is collected. Throws
    // QuilHttpError (refused before sending, or no answer) or quilkit::CancellationError.
    virtual QuilHttpResponse perform(const QuilHttpRequest& request, const BodySink& sink,
                                     std::stop_token stop) = 0;

    QuilHttpResponse send(const QuilHttpRequest& request, std::stop_token stop) {
        return perform(request, {}, std::move(stop));
    }

    // Throws QuilHttpError when `request` breaks one of the rules above. Sessions call it
    // before sending; fakes call it too, so tests see the same refusals.
    static void checkPolicy(const QuilHttpRequest& request);
};

} // namespace quilkit
