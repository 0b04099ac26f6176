/*
 * Tests QuilCurlHttpSession against local loopback servers, and for refusals against hosts that
 * are never contacted. The small helpers build requests: req sets the URL and headers, with
 * applies one edit to a copy, and refusal sends a request and reports the kind of QuilHttpError it
 * raised. The tests cover requests refused before any traffic, bearer tokens sent over plain http
 * to loopback, the redirect policy, the body size cap, chunk streaming through perform,
 * cancellation through a stop token, exceptions thrown by the sink, and the total deadline.
 * Several tests block a server handler on an atomic flag and release it at the end, so the server
 * can shut down.
 */
#include "HttpSupport/LocalHttpServer.hpp"
#include "QuilKit/Cloud/Http/QuilCurlHttpSession.hpp"
#include "QuilKit/Cloud/Http/QuilHttpError.hpp"
#include "QuilKit/Utilities/CancellationError.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <cstring>
#include <chrono>
#include <thread>

using namespace quilkit;
using namespace std::chrono_literals;

namespace {

// A request built field by field (designated initialisers would name every field).
QuilHttpRequest req(std::string url, QuilHttpHeaders headers = {}) {
    QuilHttpRequest request;
    request.url = std::move(url);
    request.headers = std::move(headers);
    return request;
}

// Takes the request by value, so the lambda edits a private copy; the case table can then derive a
// variant inline without naming a variable.
QuilHttpRequest with(QuilHttpRequest request, const std::function<void(QuilHttpRequest&)>& change) {
    change(request);
    return request;
}

// Uses a fresh session and an empty stop token for each call. Only QuilHttpError is caught here,
// so any other exception escapes and fails the test.
QuilHttpError::Kind refusal(const QuilHttpRequest& request) {
    QuilCurlHttpSession session;
    try {
        session.send(request, {});
    } catch (const QuilHttpError& error) {
        return error.kind();
    }
    // No case expects transportFailed, so after this failure the caller's EXPECT_EQ fails as well.
    ADD_FAILURE() << "sent " << request.url;
    return QuilHttpError::transportFailed;
}

} // namespace

TEST(QuilCurlHttpSession, RefusesUnsafeRequestsBeforeAnyTraffic) {
    struct Case {
        const char* label;
        QuilHttpRequest request;
        QuilHttpError::Kind kind;
    };
    // Each row pairs a request with the error kind it must raise: bad schemes or no host give
    // invalidURL, any credential sent over plain http to a non-loopback host gives
    // insecureCredential, and control characters or a space in a header give invalidHeader. "code
    // in the body" sets no Authorization header; the carriesCredential flag alone must be enough
    // to refuse it.
    std::vector<Case> cases{
        {"file", req("file:///etc/passwd"), QuilHttpError::invalidURL},
        {"ftp", req("ftp://127.0.0.1/"), QuilHttpError::invalidURL},
        {"no host", req("http://"), QuilHttpError::invalidURL},
        {"bearer over plain http", req("http://gateway.invalid/v1/me", {{"Authorization", "Bearer t"}}),
         QuilHttpError::insecureCredential},
        {"code in the body", with(req("http://gateway.invalid/token"), [](auto& r) { r.method = "POST"; r.carriesCredential = true; }),
         QuilHttpError::insecureCredential},
        {"user-info", req("http://user:pw@gateway.invalid/"), QuilHttpError::insecureCredential},
        {"CR LF in a value", req("https://gateway.invalid/", {{"X-App", "a\r\nX-Evil: 1"}}),
         QuilHttpError::invalidHeader},
        {"tab in a value", req("https://gateway.invalid/", {{"X-App", "a\tb"}}),
         QuilHttpError::invalidHeader},
        {"space in a name", req("https://gateway.invalid/", {{"X App", "1"}}),
         QuilHttpError::invalidHeader},
    };
    for (const Case& c : cases) {
        // Tags any failure with the row's label, because all rows share one EXPECT_EQ.
        SCOPED_TRACE(c.label);
        EXPECT_EQ(refusal(c.request), c.kind);
    }
}

TEST(QuilCurlHttpSession, CredentialsMayGoToLoopbackOverPlainHttp) {
    quiltest::LocalHttpServer server;
    server.server().Get("/me", [](const httplib::Request& request, httplib::Response& response) {
        // Echoes the two headers joined by '|'. An empty part after the bar therefore shows that
        // the session sent no Expect header.
        response.set_content(request.get_header_value("Authorization") + "|" + request.get_header_value("Expect"),
                             "text/plain");
    });
    QuilCurlHttpSession session;
    // server.url() is a plain-http loopback address, so the same bearer token that is refused for
    // gateway.invalid must be sent here.
    const auto response = session.send(req(server.url() + "/me", {{"Authorization", "Bearer abc"}}), {});
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.body, "Bearer abc|");
    // The name is asked for in lowercase while the server sets it through set_content, so the test
    // expects header lookup to ignore case.
    EXPECT_EQ(response.header("content-type"), "text/plain");
}

TEST(QuilCurlHttpSession, RedirectsAreNotFollowedWithCredentialsOrByDefault) {
    quiltest::LocalHttpServer target;
    std::atomic<int> targetHits{0};
    // The catch-all pattern counts every request that reaches the redirect target, whatever its
    // path.
    target.server().Get(".*", [&](const httplib::Request&, httplib::Response& response) {
        ++targetHits;
        response.set_content("moved here", "text/plain");
    });
    quiltest::LocalHttpServer server;
    server.server().Get("/old", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(target.url() + "/new", 302);
    });
    QuilCurlHttpSession session;
    // With no maxRedirects set, the 302 comes back as the response instead of being followed.
    EXPECT_EQ(session.send(req(server.url() + "/old"), {}).statusCode, 302);
    // When an Authorization header is present, a redirect allowance of 3 is still not used, and
    // the 302 is returned.
    EXPECT_EQ(session.send(with(req(server.url() + "/old", {{"Authorization", "Bearer t"}}), [](auto& r) { r.maxRedirects = 3; }), {})
                  .statusCode,
              302);
    // Allowed redirects go to https only, so this plain-http target is refused too.
    EXPECT_THROW(session.send(with(req(server.url() + "/old"), [](auto& r) { r.maxRedirects = 3; }), {}), QuilHttpError);
    // None of the three sends may have reached the target, not even the one that threw.
    EXPECT_EQ(targetHits.load(), 0);
}

TEST(QuilCurlHttpSession, BodyCapAndChunkedStreaming) {
    quiltest::LocalHttpServer server;
    server.server().Get("/big", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(4096, 'x'), "text/plain");
    });
    server.server().Get("/chunks", [](const httplib::Request&, httplib::Response& response) {
        // Writes three pieces with a 30 ms pause after each, so the client sees them as separate
        // reads.
        response.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
            for (const char* piece : {"alpha\n", "beta\n", "gamma\n"}) {
                sink.write(piece, std::strlen(piece));
                std::this_thread::sleep_for(30ms);
            }
            sink.done();
            return true;
        });
    });
    QuilCurlHttpSession session;
    try {
        // The 4096-byte body is over the 1000-byte cap, so send must throw bodyTooLarge instead of
        // returning a truncated body.
        session.send(with(req(server.url() + "/big"), [](auto& r) { r.maxBodyBytes = 1000; }), {});
        ADD_FAILURE() << "cap ignored";
    } catch (const QuilHttpError& error) {
        EXPECT_EQ(error.kind(), QuilHttpError::bodyTooLarge);
    }
    // A cap equal to the body size is accepted, so the limit includes its own value.
    EXPECT_EQ(session.send(with(req(server.url() + "/big"), [](auto& r) { r.maxBodyBytes = 4096; }), {}).body.size(), 4096u);

    std::vector<std::string> pieces;
    // perform passes each piece to the callback as it arrives. The response it returns carries the
    // status and headers but no body.
    const auto head = session.perform(req(server.url() + "/chunks"),
                                      [&](const QuilHttpResponse& response, std::string_view chunk) {
                                          EXPECT_EQ(response.statusCode, 200);
                                          pieces.emplace_back(chunk);
                                      },
                                      {});
    EXPECT_EQ(head.statusCode, 200);
    EXPECT_TRUE(head.body.empty());
    EXPECT_GE(pieces.size(), 2u); // delivered as they came, not collected
    std::string joined;
    for (const auto& piece : pieces) joined += piece;
    EXPECT_EQ(joined, "alpha\nbeta\ngamma\n");
}

TEST(QuilCurlHttpSession, CancellingMidBodyReturnsAtOnce) {
    quiltest::LocalHttpServer server;
    // Keeps the handler open after "first", so the transfer is still mid-body when the stop is
    // requested.
    std::atomic<bool> finish{false};
    server.server().Get("/slow", [&](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/octet-stream", [&](size_t, httplib::DataSink& sink) {
            sink.write("first", 5);
            while (!finish.load()) {
                std::this_thread::sleep_for(10ms);
            }
            sink.done();
            return true;
        });
    });
    QuilCurlHttpSession session;
    // The canceller thread requests the stop and perform watches the token, so cancellation
    // arrives from outside the blocked call.
    std::stop_source source;
    std::atomic<bool> gotFirst{false};
    std::chrono::steady_clock::time_point cancelledAt;
    // Waits for the first chunk, but for no more than 10 s, so the stop is still requested and the
    // test cannot hang if no chunk ever arrives.
    std::thread canceller([&] {
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (!gotFirst.load() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(5ms);
        }
        // Taken just before request_stop, so the measured interval covers only the session's
        // reaction to the stop.
        cancelledAt = std::chrono::steady_clock::now();
        source.request_stop();
    });
    EXPECT_THROW(session.perform(req(server.url() + "/slow"),
                                 [&](const QuilHttpResponse&, std::string_view) { gotFirst = true; },
                                 source.get_token()),
                 CancellationError);
    const auto returnedAt = std::chrono::steady_clock::now();
    // The join must come before cancelledAt is read, because the canceller thread writes it.
    canceller.join();
    EXPECT_TRUE(gotFirst.load());
    EXPECT_LT(returnedAt - cancelledAt, 1000ms); // the 100 ms goal, with 10x slack for loaded machines
    // Lets the handler's wait loop end, so the server can shut down when it leaves scope.
    finish = true;
}

TEST(QuilCurlHttpSession, AnExceptionFromTheSinkEndsTheTransfer) {
    quiltest::LocalHttpServer server;
    server.server().Get("/x", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("abc", "text/plain");
    });
    QuilCurlHttpSession session;
    // The sink's exception must come out of perform with its own type, not turned into a
    // QuilHttpError or a CancellationError.
    EXPECT_THROW(session.perform(req(server.url() + "/x"),
                                 [](const QuilHttpResponse&, std::string_view) { throw std::logic_error("stop"); }, {}),
                 std::logic_error);
}

TEST(QuilCurlHttpSession, ADrippingServerIsCutOffAtTheTotalDeadline) {
    quiltest::LocalHttpServer server;
    std::atomic<bool> finish{false};
    server.server().Get("/drip", [&](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/octet-stream", [&](size_t, httplib::DataSink& sink) {
            // A byte every 100 ms: never idle long enough for the inactivity limit.
            while (!finish.load()) {
                // write fails once the client has gone away, and returning false then ends the
                // provider, so the handler stops after the client cuts the transfer.
                if (!sink.write("x", 1)) {
                    return false;
                }
                std::this_thread::sleep_for(100ms);
            }
            sink.done();
            return true;
        });
    });
    QuilCurlHttpSession session;
    // Used only if the transfer is still running after 30 s, to unblock it before get().
    std::stop_source guard;
    const auto started = std::chrono::steady_clock::now();
    // Runs on another thread so the main thread can bound the wait and measure how long the
    // transfer took.
    auto transfer = std::async(std::launch::async, [&] {
        try {
            session.send(with(req(server.url() + "/drip"),
                              [](QuilHttpRequest& r) {
                                  // The 10 s inactivity limit is never reached because a byte
                                  // arrives every 100 ms. Only the 1500 ms total deadline can end
                                  // this transfer.
                                  r.timeout = 10s;
                                  r.totalTimeout = 1500ms;
                              }),
                         guard.get_token());
        } catch (const QuilHttpError& error) {
            return std::optional(error.kind());
        } catch (const CancellationError&) {
        }
        // A success or a cancellation gives an empty optional, which fails the timedOut check
        // below.
        return std::optional<QuilHttpError::Kind>();
    });
    if (transfer.wait_for(30s) != std::future_status::ready) {
        ADD_FAILURE() << "the transfer outlived its total deadline";
        guard.request_stop();
    }
    const auto outcome = transfer.get();
    const auto took = std::chrono::steady_clock::now() - started;
    finish = true;
    EXPECT_EQ(outcome, QuilHttpError::timedOut);
    // The transfer must not end before the deadline, allowing 100 ms of timer slack. The upper
    // bound stays well under the 30 s wait.
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 15s);
}
