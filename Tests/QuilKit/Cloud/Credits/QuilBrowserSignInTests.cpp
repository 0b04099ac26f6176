/*
 * Tests the loopback browser sign-in: a listener on an ephemeral loopback port waits for a
 * redirect that carries a code and the expected state. Also covered are the PKCE helpers, the
 * connect URL, and the whole flow through QuilCreditsAccountStore. Raw sockets in browse play the
 * browser, so tests control every byte, resets and silences. Listening runs awaitCallback on
 * another thread with state "S" and returns a future; tests send requests, cancel through the
 * signal or the stop source, then read the hit or the thrown QuilCreditsError. BrowserSignIn swaps
 * the URL opener for a fake browser and the gateway for a local server that checks the PKCE proof.
 */
#include "HttpSupport/LocalHttpServer.hpp"
#include "QuilKit/Cloud/Credits/QuilCreditsAccountStore.hpp"
#include "QuilKit/Cloud/Credits/QuilCreditsError.hpp"
#include "QuilKit/Cloud/Credits/QuilLoopbackHTTP.hpp"
#include "QuilKit/Cloud/Credits/QuilPKCECrypto.hpp"
#include "QuilKit/Cloud/Http/QuilCurlHttpSession.hpp"
#include "QuilKit/Cloud/Http/QuilUrl.hpp"
#include "QuilKit/Cloud/Http/QuilUrlOpener.hpp"
#include "Support/TestEnvironment.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include "QuilKit/Utilities/UnicodeText.hpp"
#include <thread>

using namespace quilkit;
using namespace std::chrono_literals;

namespace {

// A browser stand-in: one connection that sends `request` and reads the answer to the end.
std::string browse(std::uint16_t port, const std::string& request, bool reset = false, long receiveSeconds = 10) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // A failed connect returns the literal text "connect failed", which never matches an expected
    // response, so the calling test fails on its comparison instead of crashing.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return "connect failed";
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // SO_LINGER on with a zero timeout makes close send a reset instead of an orderly shutdown, so
    // the listener sees the peer vanish; nothing is read and an empty string comes back.
    if (reset) {
        linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
        ::close(fd);
        return {};
    }
    // The receive timeout bounds each recv, so a listener that never closes ends the loop after
    // receiveSeconds of silence instead of hanging the test.
    timeval limit{receiveSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    std::string answer;
    char buffer[4096];
    // Reads until recv returns 0 (peer closed) or a negative value (error or timeout), so the
    // answer is the full response only when the listener closes after writing.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

// Builds a minimal HTTP/1.1 request whose Host names the loopback address without a port; the
// stray-request test shows the listener accepts that Host.
std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

// The async task captures this, so a Listening must outlive it. Futures declared after the
// Listening are destroyed first, and a std::async future blocks in its destructor until the task
// ends.
struct Listening {
    QuilLoopbackCancelSignal signal;
    QuilLoopbackHTTP::Listener listener = QuilLoopbackHTTP::bindEphemeralLoopback();
    std::stop_source stop;
    std::future<QuilLoopbackCallbackHit> wait(double timeout = 20) {
        return std::async(std::launch::async, [this, timeout] {
            // The expected state is fixed as "S", so a request is accepted as the callback only if
            // it carries state=S.
            return QuilLoopbackHTTP::awaitCallback(listener.socket.get(), "S", timeout, signal, stop.get_token());
        });
    }
};

// Returns the QuilCreditsError the wait threw. If the wait returned a hit instead, the test is
// marked failed and a placeholder notSignedIn error is returned so callers can still compare
// fields.
QuilCreditsError failureOf(std::future<QuilLoopbackCallbackHit>& future) {
    try {
        future.get();
    } catch (const QuilCreditsError& error) {
        return error;
    }
    ADD_FAILURE() << "the wait succeeded";
    return QuilCreditsError(QuilCreditsError::notSignedIn);
}

} // namespace

// Requests that are not the callback are answered and the wait goes on: an unknown path gets a
// bare 204, and the root gets the amber page about a missing code. In the callback query the later
// code value wins and its decoded spaces are trimmed, giving "abc"; the valueless item x is
// tolerated.
TEST(QuilLoopbackHTTP, StrayRequestsThenTheCallback) {
    Listening l;
    auto hit = l.wait();
    EXPECT_EQ(browse(l.listener.port, get("/favicon.ico")), "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    const std::string amber = browse(l.listener.port, get("/"));
    EXPECT_NE(amber.find("#ffb84d"), std::string::npos);
    EXPECT_NE(amber.find("Missing authorization code"), std::string::npos);
    std::thread browser([&] { browse(l.listener.port, get("/cb?code=first&code=%20abc%20&state=S&x")); });
    auto result = hit.get();
    EXPECT_EQ(result.code, "abc");
    // The hit hands over the accepted client socket still open. The test writes the reply itself,
    // and closing the socket ends browse's read loop so the browser thread can join.
    QuilLoopbackHTTP::writeRawResponse(result.client.get(), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    result.client.reset();
    browser.join();
}

// Every one of these gets a 400 verification page: a wrong, missing or empty state, or an error
// arriving without the matching state.
TEST(QuilLoopbackHTTP, AWrongOrMissingStateIsAnsweredAndTheWaitGoesOn) {
    Listening l;
    auto hit = l.wait();
    struct Case {
        const char* target;
        const char* page;
    };
    for (const Case& c : std::vector<Case>{
             {"/cb?code=abc&state=WRONG", "Connection verification failed"},
             {"/cb?code=abc", "Connection verification failed"},
             {"/cb?code=abc&state=", "Connection verification failed"},
             {"/cb?error=access_denied", "Connection verification failed"},
             {"/cb?error=access_denied&state=S2", "Connection verification failed"},
         }) {
        SCOPED_TRACE(c.target);
        const std::string page = browse(l.listener.port, get(c.target));
        EXPECT_EQ(page.rfind("HTTP/1.1 400 Bad Request", 0), 0u) << page;
        EXPECT_NE(page.find(c.page), std::string::npos) << page;
    }
    // None of them ended the sign-in: the real callback still comes through.
    EXPECT_EQ(hit.wait_for(100ms), std::future_status::timeout);
    std::thread browser([&] { browse(l.listener.port, get("/cb?code=real&state=S")); });
    EXPECT_EQ(hit.get().code, "real");
    browser.join();
}

// An error with the matching state fails the wait with signInFailed, carrying the decoded
// error_description if given, else the error code. The page shows that text HTML-escaped, so the
// tag in the second case appears as entities. Each case needs a fresh Listening because the
// decline ends its wait.
TEST(QuilLoopbackHTTP, ADeclineWithTheRightStateEndsTheSignIn) {
    struct Case {
        const char* target;
        const char* page;
        std::string error;
    };
    for (const Case& c : std::vector<Case>{
             {"/cb?error=access_denied&state=S", "access_denied", "access_denied"},
             {"/cb?error=access_denied&error_description=%3Cb%3Eno%3C%2Fb%3E&state=S", "&lt;b&gt;no&lt;/b&gt;", "<b>no</b>"},
         }) {
        SCOPED_TRACE(c.target);
        Listening l;
        auto hit = l.wait();
        const std::string page = browse(l.listener.port, get(c.target));
        EXPECT_NE(page.find(c.page), std::string::npos) << page;
        const auto error = failureOf(hit);
        EXPECT_EQ(error.kind(), QuilCreditsError::signInFailed);
        EXPECT_EQ(error.description(), c.error);
    }
}

// Each of these is refused with an Invalid request page and leaves the wait running: a foreign
// host name, a wrong port, another loopback address, two Host headers, no Host at all, or
// HTTP/1.0.
TEST(QuilLoopbackHTTP, OnlyRequestsNamingThisLoopbackListenerAreServed) {
    Listening l;
    auto hit = l.wait();
    const std::string port = std::to_string(l.listener.port);
    const std::string callback = "GET /cb?code=c&state=S HTTP/1.1\r\n";
    for (const std::string& request : std::vector<std::string>{
             callback + "Host: evil.example\r\n\r\n",
             callback + "Host: evil.example:" + port + "\r\n\r\n",
             callback + "Host: 127.0.0.1:1\r\n\r\n",
             callback + "Host: 127.0.0.2:" + port + "\r\n\r\n",
             callback + "Host: 127.0.0.1\r\nHost: evil.example\r\n\r\n",
             callback + "\r\n",
             "GET /cb?code=c&state=S HTTP/1.0\r\n\r\n",
         }) {
        SCOPED_TRACE(request);
        const std::string page = browse(l.listener.port, request);
        EXPECT_NE(page.find("Invalid request"), std::string::npos) << page;
    }
    EXPECT_EQ(hit.wait_for(100ms), std::future_status::timeout);
    // Accepted despite a lowercase header name, two spaces after the colon, the host name in mixed
    // case and other headers around it, as long as the port is the listener's.
    std::thread browser([&] {
        browse(l.listener.port, "GET /cb?code=named&state=S HTTP/1.1\r\nUser-Agent: x\r\nhost:  LocalHost:" + port +
                                    "\r\nAccept: */*\r\n\r\n");
    });
    EXPECT_EQ(hit.get().code, "named");
    browser.join();
}

// An empty error value counts as no error, so the code in the same query is delivered instead of
// the sign-in failing.
TEST(QuilLoopbackHTTP, EmptyErrorWithTheRightStateIsIgnored) {
    Listening l;
    auto hit = l.wait();
    std::thread browser([&] { browse(l.listener.port, get("/cb?error=&code=c1&state=S")); });
    EXPECT_EQ(hit.get().code, "c1");
    browser.join();
}

// With Turkish as the current language the listener's pages are localized. The check rebuilds the
// connected page and expects its Content-Length to equal the body's size in bytes, which the
// multi-byte UTF-8 letters make larger than its character count. English is restored at the end
// for later tests.
TEST(QuilLoopbackHTTP, TurkishPagesCountBytes) {
    QuilLanguage::setCurrent(QuilLanguage::tr);
    Listening l;
    auto hit = l.wait();
    const std::string page = browse(l.listener.port, get("/cb?code=abc&state=nope"));
    EXPECT_NE(page.find("Bağlantı doğrulanamadı"), std::string::npos);
    // An error with the right state ends the wait, so failureOf below reads its description "x".
    EXPECT_EQ(browse(l.listener.port, get("/cb?error=x&state=S")).find("Bağlantı reddedildi") != std::string::npos, true);
    EXPECT_EQ(failureOf(hit).description(), "x");
    const std::string connected = QuilLoopbackHTTP::pageResponse(QuilLoopbackHTTP::Page::connected, QuilLanguage::tr);
    // The body starts 4 bytes past the CRLFCRLF that ends the headers.
    const auto body = connected.substr(connected.find("\r\n\r\n") + 4);
    EXPECT_NE(connected.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
    EXPECT_GT(body.size(), UnicodeText::prefixCharacters(body, 100000).size() - 1); // bytes, not characters
    QuilLanguage::setCurrent(QuilLanguage::en);
}

TEST(QuilLoopbackHTTP, DeadlinesAndCancellation) {
    {
        Listening l;
        const auto started = std::chrono::steady_clock::now();
        // Even with a timeout of 0 the test expects signInTimedOut only after at least 900 ms; the
        // 10 s upper bound leaves room for a slow machine.
        auto hit = l.wait(0);
        EXPECT_EQ(failureOf(hit).kind(), QuilCreditsError::signInTimedOut);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_GE(took, 900ms);
        EXPECT_LT(took, 10s);
    }
    {
        Listening l;
        auto hit = l.wait();
        std::this_thread::sleep_for(100ms);
        const auto cancelledAt = std::chrono::steady_clock::now();
        // Requesting stop on the token given to awaitCallback ends the wait with signInCancelled
        // within a second.
        l.stop.request_stop();
        EXPECT_EQ(failureOf(hit).kind(), QuilCreditsError::signInCancelled);
        EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, 1s);
    }
    {
        // A client that has sent half a line cannot hold the cancellation up.
        Listening l;
        auto hit = l.wait();
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(l.listener.port);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::send(fd, "GET /cb?co", 10, MSG_NOSIGNAL);
        std::this_thread::sleep_for(200ms);
        const auto cancelledAt = std::chrono::steady_clock::now();
        // The cancel signal is the second route to cancellation; it must work while the listener
        // holds a connection with only a partial request line.
        l.signal.cancel();
        EXPECT_EQ(failureOf(hit).kind(), QuilCreditsError::signInCancelled);
        EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, 1s);
        ::close(fd);
    }
}

TEST(QuilLoopbackHTTP, SilentAndSlowClientsHoldUpNobodyElse) {
    Listening l;
    const auto started = std::chrono::steady_clock::now();
    // Eight drippers would each need many seconds to finish a request, and the real callback must
    // still arrive within 20 s. This shows the listener does not serve connections one at a time
    // with a full per-client wait.
    auto hit = l.wait(120);
    const auto connect = [&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(l.listener.port);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        return fd;
    };
    // One client that sends nothing, and eight that send a byte of a request every 300 ms.
    const int silent = connect();
    std::atomic<bool> dripping = true;
    std::vector<std::thread> drippers;
    for (int i = 0; i < 8; ++i) {
        drippers.emplace_back([&] {
            const int fd = connect();
            const std::string request = get("/cb?code=slow&state=S");
            // The dripping flag lets the main thread stop the drippers once the hit arrives
            // instead of letting every byte trickle out.
            for (std::size_t at = 0; dripping && at < request.size(); ++at) {
                ::send(fd, request.data() + at, 1, MSG_NOSIGNAL);
                std::this_thread::sleep_for(300ms);
            }
            ::close(fd);
        });
    }
    // Gives the listener time to accept the silent client and the drippers before the real
    // callback connects.
    std::this_thread::sleep_for(300ms);
    // The real callback is served at once, not after 5 s for each client ahead of it.
    std::thread browser([&] { browse(l.listener.port, get("/cb?code=late&state=S"), false, 120); });
    auto result = hit.get();
    const auto took = std::chrono::steady_clock::now() - started;
    dripping = false;
    EXPECT_EQ(result.code, "late");
    EXPECT_LT(took, 20s);
    QuilLoopbackHTTP::writeRawResponse(result.client.get(), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    result.client.reset();
    browser.join();
    for (auto& dripper : drippers) {
        dripper.join();
    }

    // A client that sends nothing is closed once its few seconds are up.
    Listening again;
    auto second = again.wait(120);
    const int quiet = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(again.listener.port);
    ASSERT_EQ(::connect(quiet, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const auto connectedAt = std::chrono::steady_clock::now();
    timeval limit{30, 0};
    ::setsockopt(quiet, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    char byte = 0;
    // recv returning 0 means the listener closed the idle connection. The hold is expected to last
    // at least 4.5 s and less than 25 s; the 30 s receive timeout only keeps the test from
    // blocking forever.
    EXPECT_EQ(::recv(quiet, &byte, 1, 0), 0);
    const auto held = std::chrono::steady_clock::now() - connectedAt;
    EXPECT_GE(held, 4500ms);
    EXPECT_LT(held, 25s);
    ::close(quiet);
    ::close(silent);
    again.stop.request_stop();
    EXPECT_EQ(failureOf(second).kind(), QuilCreditsError::signInCancelled);
}

TEST(QuilLoopbackHTTP, AFloodOfSilentConnectionsNeverPushesOutTheBrowsersOwn) {
    // A browser may open its connection early and send the callback on it later; forty silent
    // connections behind it, more than may wait at once, must not take its place.
    Listening l;
    auto hit = l.wait(30);
    const auto connect = [&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(l.listener.port);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        return fd;
    };
    const int browser = connect();
    std::this_thread::sleep_for(100ms); // taken in before the flood
    std::vector<int> flood;
    for (int i = 0; i < 40; ++i) {
        flood.push_back(connect());
    }
    std::this_thread::sleep_for(300ms); // and the flood taken in too, well within the 5 s each may wait
    const std::string request = get("/cb?code=early&state=S");
    // The callback goes out on the earliest connection only after forty more are pending, so the
    // wait succeeds only if that early connection is still being read.
    ASSERT_EQ(::send(browser, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    // wait_for caps the check at 20 s, so a dropped connection fails the test rather than stalling
    // until the 30 s deadline.
    ASSERT_EQ(hit.wait_for(20s), std::future_status::ready);
    auto result = hit.get();
    EXPECT_EQ(result.code, "early");
    result.client.reset();
    ::close(browser);
    for (const int fd : flood) {
        ::close(fd);
    }
}

TEST(QuilLoopbackHTTP, AClientThatResetsEarlyDoesNotEndTheProcess) {
    Listening l;
    auto hit = l.wait();
    // Each stray request is followed by an immediate reset, so the listener's reply goes to a peer
    // that is already gone; the next callback must still be served.
    browse(l.listener.port, get("/robots.txt"), true);
    browse(l.listener.port, get("/"), true);
    std::thread browser([&] { browse(l.listener.port, get("/cb?code=ok&state=S")); });
    EXPECT_EQ(hit.get().code, "ok");
    browser.join();
}

TEST(QuilPKCECrypto, KnownVectorAndShapes) {
    // A fixed verifier and its expected challenge check the SHA-256 hash together with the
    // unpadded base64url encoding.
    EXPECT_EQ(QuilPKCECrypto::sha256Base64URL("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // 32 bytes are 256 bits, which makes 42 full 6-bit characters plus one partial, so 43
    // characters; 16 bytes are 128 bits, 21 plus one, so 22. Only the URL-safe alphabet may
    // appear, and two draws must differ.
    for (const auto& [bytes, length] : std::vector<std::pair<int, std::size_t>>{{32, 43}, {16, 22}}) {
        const std::string value = QuilPKCECrypto::randomBase64URL(bytes);
        EXPECT_EQ(value.size(), length);
        EXPECT_EQ(value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        EXPECT_NE(value, QuilPKCECrypto::randomBase64URL(bytes));
    }
}

TEST(QuilCreditsAccountManager, ConnectURL) {
    // The base loses its trailing slashes and gets the connect path. The loopback redirect URI
    // with its port, the challenge (+ and / become %2B and %2F) and the client header are
    // percent-encoded, and the method is S256.
    const auto url = QuilCreditsAccountManager::connectURL("https://p.invalid//", 4242, "C+/", "S");
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, "https://p.invalid/baglan?redirect_uri=http%3A%2F%2F127.0.0.1%3A4242&code_challenge=C%2B%2F"
                    "&code_challenge_method=S256&state=S&client=" +
                        QuilUrl::percentEncoded(QuilCreditsAccountManager::currentAppHeader()));
    // Only https bases give a URL; http and file yield none.
    EXPECT_FALSE(QuilCreditsAccountManager::connectURL("http://p.invalid", 1, "C", "S"));
    EXPECT_FALSE(QuilCreditsAccountManager::connectURL("file:///x", 1, "C", "S"));
}

namespace {

// The store, a fake gateway that checks the PKCE proof, and an opener that plays the browser.
struct BrowserSignIn : ::testing::Test {
    quiltest::TempDir dir;
    quiltest::LocalHttpServer gateway;
    std::mutex lock;
    std::string challenge;
    int redeemStatus = 200;
    std::string browserSaw;
    std::string forgedSaw;
    std::string stateOverride;
    bool browserActs = true;
    std::shared_ptr<QuilManualExecutor> executor = std::make_shared<QuilManualExecutor>();
    std::thread browser;

    // Each manager gets its own curl session and points at the local gateway; the folder decides
    // where the token file is written.
    std::shared_ptr<QuilCreditsAccountManager> makeManager(const std::filesystem::path& folder) {
        return std::make_shared<QuilCreditsAccountManager>(folder, std::nullopt, gateway.url(),
                                                           std::make_shared<QuilCurlHttpSession>());
    }

    void SetUp() override {
        // The token endpoint accepts only if the verifier hashes to the challenge captured from
        // the connect URL and the code is the fake browser's. A forced redeemStatus other than 200
        // is returned as is; otherwise a mismatch gets 400. Either refusal has the body "refused".
        gateway.server().Post("/v1/connect/token", [this](const httplib::Request& request, httplib::Response& response) {
            const auto body = nlohmann::json::parse(request.body);
            std::lock_guard guard(lock);
            if (redeemStatus != 200 ||
                QuilPKCECrypto::sha256Base64URL(body["code_verifier"].get<std::string>()) != challenge ||
                body["code"] != "the-code") {
                response.status = redeemStatus == 200 ? 400 : redeemStatus;
                response.set_content("refused", "text/plain");
                return;
            }
            response.set_content(R"({"access_token":"tok-browser"})", "application/json");
        });
        gateway.server().Get("/v1/me", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"email":"a@b.co","available_micros":5})", "application/json");
        });
        // Stands in for the system browser. It reads the challenge, port and state from the
        // connect URL, then on a thread requests the callback on that port, first with a forged
        // state when stateOverride is set. With browserActs false it only records the challenge,
        // so the sign-in stays waiting.
        QuilUrlOpener::setHandler([this](const std::string& url) {
            const auto parsed = QuilUrl::parse(url);
            auto items = *QuilLoopbackHTTP::queryItems("/?" + parsed->query);
            {
                std::lock_guard guard(lock);
                challenge = items["code_challenge"];
                if (!browserActs) return true;
            }
            // redirect_uri is a loopback URL. substr(17) skips its scheme, host and colon (7 + 9 +
            // 1 characters), leaving the port digits for stoi.
            const auto port = static_cast<std::uint16_t>(std::stoi(items["redirect_uri"].substr(17)));
            const std::string state = items["state"];
            // State and override are copied into the thread, so later fixture changes cannot alter
            // a browser that has already started.
            const std::string forged = stateOverride;
            browser = std::thread([this, port, state, forged] {
                // Another local program gets there first with a state of its own.
                if (!forged.empty()) {
                    const std::string refused = browse(port, get("/callback?code=stolen&state=" + forged));
                    std::lock_guard guard(lock);
                    forgedSaw = refused;
                }
                const std::string answer = browse(port, get("/callback?code=the-code&state=" + state));
                std::lock_guard guard(lock);
                browserSaw = answer;
            });
            return true;
        });
    }
    // The browser thread is joined before the opener handler is cleared, so no fake browser
    // outlives the fixture it writes into.
    void TearDown() override {
        if (browser.joinable()) browser.join();
        QuilUrlOpener::setHandler({});
    }
    // Runs queued executor work on the test thread until done holds or the limit passes; store
    // updates posted to the manual executor only happen when drained. Returns false on timeout.
    bool drainUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            executor->drain();
            if (done()) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
};

} // namespace

// The whole flow: start, let the fake browser deliver the code, redeem it through the gateway,
// save the token, fetch the profile, and finish with no error and no pending URL.
TEST_F(BrowserSignIn, EndToEnd) {
    auto manager = makeManager(dir / "account");
    QuilCreditsAccountStore store(manager, executor);
    store.startOneClickSignIn();
    EXPECT_TRUE(store.isSigningIn());
    ASSERT_TRUE(drainUntil([&] { return !store.isSigningIn(); }));
    // Joined before reading browserSaw, which the browser thread writes.
    if (browser.joinable()) browser.join();
    EXPECT_EQ(manager->savedToken(), "tok-browser");
    EXPECT_EQ(browserSaw.rfind("HTTP/1.1 200 OK", 0), 0u);
    EXPECT_TRUE(store.isSignedIn());
    EXPECT_EQ(store.profile()->email, "a@b.co");
    EXPECT_FALSE(store.lastError());
    EXPECT_FALSE(store.pendingConnectURL());
}

TEST_F(BrowserSignIn, FailuresReachTheStore) {
    struct Case {
        const char* label;
        int status;
        std::string state;
        bool blocked;
        std::string error;
        std::string page;
    };
    // A refused redeem surfaces as "HTTP 400: refused". A token that cannot be saved, because the
    // account folder would sit under a regular file, fails with the save message. Both cases leave
    // the browser a 400 page and no stored token.
    for (const Case& c : std::vector<Case>{
             {"redeem refused", 400, "", false, "HTTP 400: refused", "HTTP/1.1 400"},
             {"token cannot be saved", 200, "", true, "Could not save the account token.", "HTTP/1.1 400"},
         }) {
        SCOPED_TRACE(c.label);
        {
            // Both cases share one fixture, so the forced status and the last page are reset under
            // the lock before each round.
            std::lock_guard guard(lock);
            redeemStatus = c.status;
            browserSaw.clear();
        }
        stateOverride = c.state;
        if (c.blocked) quiltest::writeFile(dir / "blocker", "x");
        auto manager = makeManager(c.blocked ? dir / "blocker" / "account" : dir / "account");
        QuilCreditsAccountStore store(manager, executor);
        store.startOneClickSignIn();
        ASSERT_TRUE(drainUntil([&] { return !store.isSigningIn(); }));
        if (browser.joinable()) browser.join();
        EXPECT_EQ(store.lastError(), c.error);
        EXPECT_EQ(browserSaw.rfind(c.page, 0), 0u) << browserSaw;
        EXPECT_FALSE(manager->savedToken());
    }
}

TEST_F(BrowserSignIn, ACallbackWithAnotherStateNeitherSignsInNorEndsTheSignIn) {
    // The forged callback gets a 400 verification page and the wait continues, so the genuine
    // callback after it still signs in with no error.
    stateOverride = "forged";
    auto manager = makeManager(dir / "account");
    QuilCreditsAccountStore store(manager, executor);
    store.startOneClickSignIn();
    ASSERT_TRUE(drainUntil([&] { return !store.isSigningIn(); }));
    if (browser.joinable()) browser.join();
    std::lock_guard guard(lock);
    EXPECT_EQ(forgedSaw.rfind("HTTP/1.1 400", 0), 0u) << forgedSaw;
    EXPECT_NE(forgedSaw.find("Connection verification failed"), std::string::npos);
    EXPECT_EQ(browserSaw.rfind("HTTP/1.1 200 OK", 0), 0u) << browserSaw;
    EXPECT_EQ(manager->savedToken(), "tok-browser");
    EXPECT_FALSE(store.lastError());
}

TEST_F(BrowserSignIn, CancelDuringTheWait) {
    // With the browser idle, the sign-in waits until the pending URL appears. Cancelling must then
    // end it within a second, and 300 ms of draining afterwards checks that no late error or URL
    // is published.
    browserActs = false;
    auto manager = makeManager(dir / "account");
    QuilCreditsAccountStore store(manager, executor);
    store.startOneClickSignIn();
    ASSERT_TRUE(drainUntil([&] { return store.pendingConnectURL().has_value(); }));
    const auto cancelledAt = std::chrono::steady_clock::now();
    store.cancelPendingSignIn();
    EXPECT_FALSE(store.isSigningIn());
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, 1s);
    drainUntil([] { return false; }, 300ms);
    EXPECT_FALSE(store.lastError());
    EXPECT_FALSE(store.pendingConnectURL());
}
