#include "HttpSupport/LocalHttpServer.hpp"
#include "QuilKit/Cloud/AI/QuilAIClient.hpp"
#include "QuilKit/Cloud/FakeHttpSession.hpp"
#include "QuilKit/Cloud/Http/QuilCurlHttpSession.hpp"
#include "QuilKit/Cloud/Http/QuilHttpError.hpp"
#include "Support/TestEnvironment.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace quilkit;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// The content has spaces around it, and the tests expect "ok", so a whole answer is trimmed before
// it is returned.
const std::string okBody = R"({"choices":[{"message":{"content":" ok "}}]})";

// Records every billing update the client reports, in the order received, as (usd, credits) pairs.
struct Reports {
    std::mutex lock;
    std::vector<std::pair<std::optional<double>, std::optional<double>>> calls;
    // The lambda captures this, so a Reports must outlive every client built with its callback;
    // the fixture keeps it as a member for that reason.
    QuilAIClient::BillingUpdate callback() {
        return [this](std::optional<double> usd, std::optional<double> credits) {
            std::lock_guard guard(lock);
            calls.emplace_back(usd, credits);
        };
    }
    // Reads the size under the same mutex the callback appends under.
    std::size_t count() {
        std::lock_guard guard(lock);
        return calls.size();
    }
};

// Members are initialised in declaration order, so dir exists before manager stores its account
// directory inside it.
struct ClientFixture : ::testing::Test {
    quiltest::TempDir dir;
    std::shared_ptr<QuilCreditsAccountManager> manager = std::make_shared<QuilCreditsAccountManager>(
        dir.path() / "account", std::nullopt, std::string("https://gw.invalid"), std::make_shared<QuilCurlHttpSession>());
    Reports reports;

    // Returns the QuilAIClientError that f throws, or nullopt if f returns normally; any other
    // exception type propagates to the test.
    template <typename F> std::optional<QuilAIClientError> clientError(F&& f) {
        try {
            f();
        } catch (const QuilAIClientError& error) {
            return error;
        }
        return std::nullopt;
    }

    // All pieces of a stream; the error it ended with, if any, goes to `failure`.
    static std::vector<std::string> drain(QuilAIChatStream& stream, std::exception_ptr* failure = nullptr) {
        std::vector<std::string> pieces;
        // next() returning an empty optional is the normal end; a throw ends the loop early and
        // keeps the pieces read before it.
        try {
            while (auto piece = stream.next()) {
                pieces.push_back(*piece);
            }
        } catch (...) {
            // Without a failure pointer the error is dropped, so a caller that passes none
            // compares only the pieces.
            if (failure) {
                *failure = std::current_exception();
            }
        }
        return pieces;
    }
};

// A chat server on 127.0.0.1 whose POST handler writes the given chunks with a pause between them.
struct ChunkedChat {
    quiltest::LocalHttpServer http;
    std::vector<std::string> chunks;
    httplib::Headers extraHeaders;
    int status = 200;
    // Set when a write to the sink fails, which the server takes as the client having closed the
    // connection.
    std::atomic<bool> closedSeen{false};
    std::atomic<bool> holdOpen{false};   // after the chunks, keep writing comments until the peer leaves
    std::mutex lock;
    // Every request the handler received, guarded by lock because handlers run on the server's
    // threads.
    std::vector<httplib::Request> requests;

    ChunkedChat() {
        http.server().Post("/chat", [this](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard guard(lock);
                requests.push_back(request);
            }
            // status and extraHeaders are read when a request arrives, so a test must set them
            // before the client connects.
            response.status = status;
            for (const auto& [name, value] : extraHeaders) {
                response.set_header(name.c_str(), value);
            }
            // Each chunk is followed by a 15 ms pause, so the client is likely to receive them in
            // separate reads and has to join lines across them.
            response.set_chunked_content_provider("text/event-stream", [this](size_t, httplib::DataSink& sink) {
                for (const std::string& chunk : chunks) {
                    if (!sink.write(chunk.data(), chunk.size())) {
                        closedSeen = true;
                        return false;
                    }
                    std::this_thread::sleep_for(15ms);
                }
                // The 20 s limit ends the handler even if the client never closes; tests that
                // expect an early close check their time against a bound well under this.
                const auto limit = std::chrono::steady_clock::now() + 20s;
                while (holdOpen && std::chrono::steady_clock::now() < limit) {
                    if (!sink.write(":\n", 2)) {
                        closedSeen = true;
                        return false;
                    }
                    std::this_thread::sleep_for(20ms);
                }
                // Ends the chunked body normally once every chunk is written and no hold is asked
                // for or the limit has passed.
                sink.done();
                return true;
            });
        });
    }
    std::string url() const { return http.url() + "/chat"; }
};

// One server-sent event data line carrying text as a streamed delta's content, ended by a single
// newline and no blank line.
std::string delta(const std::string& text) {
    return "data: " + json{{"choices", {{{"delta", {{"content", text}}}}}}}.dump() + "\n";
}

} // namespace

TEST_F(ClientFixture, BuildsRequestsPerProviderKeyTokenAndOrigin) {
    // The saved token is what credits cases send when no key is given.
    manager->saveToken("saved-token");
    struct Case {
        const char* name;
        QuilAIProvider provider;
        std::string endpoint;
        std::optional<std::string> key;
        bool stream;
        std::optional<QuilAIClientError::Kind> error;
        std::optional<std::string> authorization;
        std::optional<bool> streamKey;
    };
    // Same scheme, host and default port as the manager's gateway, so the saved token may be sent
    // here.
    const std::string gateway = "https://gw.invalid/v1/ai/chat/completions";
    using K = QuilAIClientError::Kind;
    // Each row gives the provider, endpoint, key and mode, then either the error expected before
    // any request or the Authorization header and stream flag expected in the one request.
    for (const Case& c : std::vector<Case>{
             {"ollama ignores a key", QuilAIProvider::ollamaLocal, "http://127.0.0.1:11434/api/chat", "k", false,
              std::nullopt, std::nullopt, false},
             {"ollama streams", QuilAIProvider::ollamaLocal, "http://127.0.0.1:11434/api/chat", std::nullopt, true,
              std::nullopt, std::nullopt, true},
             {"ollama on another host over http", QuilAIProvider::ollamaLocal, "http://ollama.invalid/api/chat",
              std::nullopt, false, std::nullopt, std::nullopt, false},
             {"openAI trims its key", QuilAIProvider::openAI, "https://api.invalid/v1/chat", " sk-1 \n", false,
              std::nullopt, "Bearer sk-1", std::nullopt},
             {"openAI streams", QuilAIProvider::openAI, "https://api.invalid/v1/chat", "sk", true, std::nullopt,
              "Bearer sk", true},
             {"openAI blank key", QuilAIProvider::openAI, "https://api.invalid/v1/chat", "   ", false,
              K::missingAPIKey, std::nullopt, std::nullopt},
             {"openAI on loopback without key", QuilAIProvider::openAI, "http://127.0.0.1:1234/v1/chat/completions",
              std::nullopt, false, std::nullopt, std::nullopt, std::nullopt},
             {"openAI key over plain http", QuilAIProvider::openAI, "http://api.invalid/v1/chat", "sk", false,
              K::invalidEndpoint, std::nullopt, std::nullopt},
             {"credits prefers a given key", QuilAIProvider::lumigroveCredits, gateway, " key ", false, std::nullopt,
              "Bearer key", std::nullopt},
             {"credits uses the saved token at the gateway", QuilAIProvider::lumigroveCredits, gateway, std::nullopt,
              false, std::nullopt, "Bearer saved-token", std::nullopt},
             {"saved token never leaves the gateway's origin", QuilAIProvider::lumigroveCredits,
              "https://gw.invalid:8443/v1/ai/chat/completions", std::nullopt, false, K::missingAPIKey, std::nullopt,
              std::nullopt},
             {"empty endpoint", QuilAIProvider::ollamaLocal, "", std::nullopt, false, K::invalidEndpoint,
              std::nullopt, std::nullopt},
             {"not an address", QuilAIProvider::openAI, "api.invalid/chat", "sk", false, K::invalidEndpoint,
              std::nullopt, std::nullopt},
             {"file address", QuilAIProvider::ollamaLocal, "file:///tmp/x", std::nullopt, false, K::invalidEndpoint,
              std::nullopt, std::nullopt},
         }) {
        SCOPED_TRACE(c.name);
        // Every request gets the same 200 reply, so any failure below comes from validation inside
        // the client, not from the transport.
        auto fake = std::make_shared<quiltest::FakeHttpSession>(
            [](const QuilHttpRequest&) { return QuilHttpResponse{200, {}, okBody}; });
        QuilAIClient client(fake, manager, reports.callback());
        const QuilAIConfig config(c.provider, c.endpoint, std::string("m-1"));
        std::exception_ptr failure;
        if (c.stream) {
            auto stream = client.completeStreaming("sys", "user", config, c.key);
            drain(stream, &failure);
        } else {
            try {
                EXPECT_EQ(client.complete("sys", "user", config, c.key), "ok");
            } catch (...) {
                failure = std::current_exception();
            }
        }
        // An expected error must be raised before anything is sent, so the fake must have recorded
        // no requests.
        if (c.error) {
            ASSERT_TRUE(failure);
            EXPECT_EQ(clientError([&] { std::rethrow_exception(failure); }), QuilAIClientError(*c.error));
            EXPECT_TRUE(fake->requests().empty());
            continue;
        }
        ASSERT_FALSE(failure);
        ASSERT_EQ(fake->requests().size(), 1u);
        const QuilHttpRequest request = fake->requests()[0];
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.url, c.endpoint);
        // Content-Type must be the very first header, not merely present.
        EXPECT_EQ(request.headers.at(0), (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
        EXPECT_EQ(request.header("Authorization"), c.authorization);
        // Only streaming requests to providers other than ollamaLocal ask for an event stream.
        EXPECT_EQ(request.header("Accept").has_value(), c.stream && c.provider != QuilAIProvider::ollamaLocal);
        EXPECT_EQ(request.header("X-Lumigrove-App").has_value(), c.provider == QuilAIProvider::lumigroveCredits);
        // Streams get 180 s and whole answers 90 s.
        EXPECT_EQ(request.timeout, c.stream ? 180s : 90s);
        const json body = json::parse(request.body);
        EXPECT_EQ(body["model"], "m-1");
        EXPECT_EQ(body["messages"], (json{{{"role", "system"}, {"content", "sys"}}, {{"role", "user"}, {"content", "user"}}}));
        // Ollama always sends an explicit stream flag, true or false; the others send true when
        // streaming and leave the key out otherwise.
        EXPECT_EQ(body.contains("stream") ? std::optional(body["stream"].get<bool>()) : std::nullopt, c.streamKey);
    }
}

// Each row is a reply body and the text expected from it, or nullopt where the client must throw
// emptyResponse.
TEST_F(ClientFixture, WholeAnswerTakesTheFirstTextShape) {
    struct Case {
        std::string body;
        std::optional<std::string> text; // absent: emptyResponse
    };
    // Rows in order: string content trimmed; parts joined by newlines, skipping parts without
    // text; an empty parts array falling back to response; Ollama's message; a bare response;
    // whitespace-only content giving an empty string rather than an error; then an object, an
    // array and non-JSON with no text.
    for (const Case& c : std::vector<Case>{
             {R"({"choices":[{"message":{"content":"  word \n"}}]})", "word"},
             {R"({"choices":[{"message":{"content":[{"text":"A"},{"type":"x"},{"text":"B"}]}}]})", "A\nB"},
             {R"({"choices":[{"message":{"content":[]}}],"response":"fallback"})", "fallback"},
             {R"({"message":{"content":" ollama "}})", "ollama"},
             {R"({"response":"generated"})", "generated"},
             {R"({"choices":[{"message":{"content":"   "}}]})", ""},
             {R"({})", std::nullopt},
             {R"([1,2])", std::nullopt},
             {"not json", std::nullopt},
         }) {
        SCOPED_TRACE(c.body);
        auto fake = std::make_shared<quiltest::FakeHttpSession>(
            [&](const QuilHttpRequest&) { return QuilHttpResponse{200, {}, c.body}; });
        QuilAIClient client(fake, manager, reports.callback());
        const QuilAIConfig config(QuilAIProvider::ollamaLocal);
        if (c.text) {
            EXPECT_EQ(client.complete("s", "u", config, std::nullopt), *c.text);
        } else {
            EXPECT_EQ(clientError([&] { client.complete("s", "u", config, std::nullopt); }),
                      QuilAIClientError(QuilAIClientError::emptyResponse));
        }
    }
    // A failed reply becomes the parsed error.
    auto fake = std::make_shared<quiltest::FakeHttpSession>(
        [](const QuilHttpRequest&) { return QuilHttpResponse{500, {}, R"({"error":"exploded"})"}; });
    QuilAIClient client(fake, manager, reports.callback());
    EXPECT_EQ(clientError([&] { client.complete("s", "u", QuilAIConfig(QuilAIProvider::ollamaLocal), std::nullopt); }),
              QuilAIClientError::makeHttpError(500, "exploded"));
}

// Each row pairs a status and body with the error expected from them.
TEST(QuilAIClientErrors, ParseHTTPErrorReadsCodeMessageAndApp) {
    // 1994 x's plus the 13 tag characters make 2007; after trimming the surrounding whitespace the
    // message is cut to its first 300 characters.
    const std::string html = "<html>" + std::string(1994, 'x') + "</html>";
    std::string emojiAtCut = std::string(299, 'a') + "\xF0\x9F\x91\x8D" + "tail";       // 👍 is the 300th
    // Expected keeps both the e and its combining accent, 301 code points, so the cut does not
    // separate a combining mark from its base letter.
    std::string combiningAtCut = std::string(299, 'a') + "e\xCC\x81" + "tail";           // é as e + U+0301
    struct Case {
        int status;
        std::string body;
        QuilAIClientError expected;
    };
    // 402 rows: a budget code in any case gives budget-exceeded with app and message; the phrase
    // anywhere in plain text gives it without either; any other 402 is insufficient credits, with
    // the top-level message if there is one. Other statuses use the error string, then a top-level
    // code, then error.code when message is empty; bytes that are not UTF-8 give an empty message.
    for (const Case& c : std::vector<Case>{
             {402, R"({"error":{"code":"APP_BUDGET_EXCEEDED","message":"M","app":"A"}})",
              QuilAIClientError::makeAppBudgetExceeded(std::string("A"), std::string("M"))},
             {402, "sorry: app_budget_exceeded", QuilAIClientError::makeAppBudgetExceeded(std::nullopt, std::nullopt)},
             {402, R"({"message":"top up","error":{"type":"insufficient"}})",
              QuilAIClientError::makeInsufficientCredits(std::string("top up"))},
             {402, "", QuilAIClientError::makeInsufficientCredits(std::nullopt)},
             {500, R"({"error":"S"})", QuilAIClientError::makeHttpError(500, "S")},
             {429, R"({"code":"slow_down"})", QuilAIClientError::makeHttpError(429, "slow_down")},
             {400, R"({"message":"","error":{"code":"bad"}})", QuilAIClientError::makeHttpError(400, "bad")},
             {503, "  \n" + html + "\n", QuilAIClientError::makeHttpError(503, html.substr(0, 300))},
             {500, emojiAtCut, QuilAIClientError::makeHttpError(500, std::string(299, 'a') + "\xF0\x9F\x91\x8D")},
             {500, combiningAtCut, QuilAIClientError::makeHttpError(500, std::string(299, 'a') + "e\xCC\x81")},
             {500, std::string("\xFF\xFE", 2), QuilAIClientError::makeHttpError(500, "")},
         }) {
        SCOPED_TRACE(c.body.substr(0, 60));
        EXPECT_EQ(QuilAIClient::parseHTTPError(c.status, c.body), c.expected);
    }
    // A lowercase code is recognised too; the English description starts with the app name and
    // ends with the message in parentheses.
    const auto budget = QuilAIClient::parseHTTPError(402, R"({"error":{"code":"app_budget_exceeded","message":"M","app":"A"}})");
    const std::string text = budget.localizedDescription(QuilLanguage::en);
    EXPECT_EQ(text.substr(0, 2), "A ");
    EXPECT_EQ(text.substr(text.size() - 4), " (M)");
}

// Each row gives a body, headers and the usd and credits expected; for each field a usable body
// value wins, and otherwise the matching header is used.
TEST(QuilAIClientBilling, BodyWinsOverHeadersFieldByField) {
    struct Case {
        json body;
        QuilHttpHeaders headers;
        std::optional<double> usd, credits;
    };
    // Traces: "abc" is rejected, so 7000000 micros gives 7.0; "1e999" overflows and 2500000 micros
    // gives 2.5; " +1.5 " is accepted with its spaces and plus sign, while a boolean for credits
    // falls back to the header's 120; "inf" and "++3" are rejected; a non-object billing field is
    // ignored and the header's 4 is used.
    for (const Case& c : std::vector<Case>{
             {{{"lumigrove_billing", {{"available_usd", "abc"}, {"available_micros", "7000000"}}}}, {}, 7.0, std::nullopt},
             {{{"lumigrove_billing", {{"available_usd", "1e999"}, {"available_micros", 2500000}}}}, {}, 2.5, std::nullopt},
             {{{"lumigrove_billing", {{"available_usd", " +1.5 "}, {"credits_available", true}}}},
              {{"x-lumigrove-credits-available", "120"}}, 1.5, 120.0},
             {json::object(), {{"X-Lumigrove-Available-Usd", "inf"}, {"X-Lumigrove-Credits-Available", "++3"}},
              std::nullopt, std::nullopt},
             {{{"lumigrove_billing", "not an object"}}, {{"X-Lumigrove-Available-Usd", "4"}}, 4.0, std::nullopt},
         }) {
        SCOPED_TRACE(c.body.dump());
        const QuilHttpResponse response{200, c.headers, ""};
        const auto [usd, credits] = QuilAIClient::extractBillingBalance(&response, &c.body);
        EXPECT_EQ(usd, c.usd);
        EXPECT_EQ(credits, c.credits);
    }
}

// The body "{}" has no text, so the call throws emptyResponse, yet the header balance must already
// have been reported, exactly once, with no usd.
TEST_F(ClientFixture, WholeCreditsAnswerReportsTheBalanceBeforeReturning) {
    manager->saveToken("t");
    auto fake = std::make_shared<quiltest::FakeHttpSession>([](const QuilHttpRequest&) {
        return QuilHttpResponse{200, {{"X-Lumigrove-Credits-Available", "120"}}, "{}"};
    });
    QuilAIClient client(fake, manager, reports.callback());
    EXPECT_EQ(clientError([&] {
                  client.complete("s", "u", QuilAIConfig(QuilAIProvider::lumigroveCredits,
                                                         std::string("https://gw.invalid/v1/ai/chat/completions")),
                                  std::nullopt);
              }),
              QuilAIClientError(QuilAIClientError::emptyResponse));
    ASSERT_EQ(reports.count(), 1u);
    EXPECT_EQ(reports.calls[0], (std::pair<std::optional<double>, std::optional<double>>{std::nullopt, 120.0}));
}

TEST_F(ClientFixture, ServerSentEventsSplitAnywhere) {
    ChunkedChat server;
    const std::string h = delta("H");
    // h is split inside its prefix and loses its final newline, so the second chunk ends with \r
    // and the third starts with \n. Comment, event and id lines are ignored, broken JSON and a
    // bare "{" line are skipped, the second delta is split at byte 20, and a bare JSON line
    // without the data prefix still yields "!".
    server.chunks = {h.substr(0, 9), h.substr(9, h.size() - 10) + "\r", "\n: comment\r\nevent: x\r\nid: 1\ndata: {bro",
                     "ken\n{\n" + delta(" L").substr(0, 20), delta(" L").substr(20) + "{\"choices\":[{\"delta\":{\"content\":\"!\"}}]}\r\n",
                     "data: [DONE]\n" + delta("never")};
    // The server then keeps writing comment lines for up to 20 s.
    server.holdOpen = true; // the line after [DONE] is never read: the stream ends without waiting for the server
    QuilAIClient client(std::make_shared<QuilCurlHttpSession>(), manager, reports.callback());
    const auto started = std::chrono::steady_clock::now();
    auto stream = client.completeStreaming("s", "u", QuilAIConfig(QuilAIProvider::openAI, server.url()), std::nullopt);
    std::exception_ptr failure;
    EXPECT_EQ(drain(stream, &failure), (std::vector<std::string>{"H", " L", "!"}));
    EXPECT_FALSE(failure);
    // Well under the server's 20 s hold, so [DONE] must end the stream without waiting for the
    // body to end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // After [DONE] the client must close the connection, which the server sees as a failed write.
    EXPECT_TRUE(quiltest::eventually([&] { return server.closedSeen.load(); }));
    EXPECT_EQ(reports.count(), 0u); // not a credits stream
}

TEST_F(ClientFixture, OllamaLinesEndAtDone) {
    ChunkedChat server;
    // The first line's \r and \n arrive in different chunks; "not json" is skipped; the B line
    // with done true is split inside its key and ends the stream, so C is never returned.
    server.chunks = {R"({"message":{"content":"A"}})" "\r",
                     "\nnot json\n{\"message\":{\"content\":\"B\"},\"do",
                     "ne\":true}\n" R"({"message":{"content":"C"}})" "\n"};
    QuilAIClient client(std::make_shared<QuilCurlHttpSession>(), manager, reports.callback());
    auto stream = client.completeStreaming("s", "u", QuilAIConfig(QuilAIProvider::ollamaLocal, server.url()), std::nullopt);
    EXPECT_EQ(drain(stream), (std::vector<std::string>{"A", "B"}));

    // A last line without an ending still counts.
    ChunkedChat unterminated;
    // The second JSON line has no newline after it; the server ends the body right after it.
    unterminated.chunks = {R"({"response":"x"})" "\n" R"({"response":" y"})"};
    auto tail = client.completeStreaming("s", "u", QuilAIConfig(QuilAIProvider::ollamaLocal, unterminated.url()),
                                         std::nullopt);
    EXPECT_EQ(drain(tail), (std::vector<std::string>{"x", " y"}));
}

TEST_F(ClientFixture, CreditsStreamReportsOnceAfterDoneAndNeverOnError) {
    ChunkedChat server;
    server.extraHeaders = {{"X-Lumigrove-Credits-Available", "120"}};
    std::vector<std::string> order;
    std::mutex lock;
    // Pieces and reports go into one list under one mutex, so the test sees their relative order.
    QuilAIClient client(std::make_shared<QuilCurlHttpSession>(), manager,
                        [&](std::optional<double> usd, std::optional<double> credits) {
                            std::lock_guard guard(lock);
                            order.push_back("report " + std::to_string(usd.value_or(-1)) + " " +
                                            std::to_string(credits.value_or(-1)));
                        });
    const QuilAIConfig config(QuilAIProvider::lumigroveCredits, server.url());
    // The billing event has no choices and yields no piece; its micros give 2.5 usd, combined with
    // the header's 120 credits.
    server.chunks = {delta("one"), "data: " + json{{"choices", json::array()}, {"lumigrove_billing", {{"available_micros", 2500000}}}}.dump() + "\n",
                     delta("two"), "data: [DONE]\n"};
    auto stream = client.completeStreaming("s", "u", config, std::string("key"));
    while (auto piece = stream.next()) {
        std::lock_guard guard(lock);
        order.push_back(*piece);
    }
    // std::to_string prints six decimals; the single report comes after the last piece, once
    // [DONE] is reached.
    EXPECT_EQ(order, (std::vector<std::string>{"one", "two", "report 2.500000 120.000000"}));

    // A line over 1 MiB fails the stream, and a failed stream reports nothing.
    order.clear();
    ChunkedChat longLine;
    longLine.extraHeaders = server.extraHeaders;
    // The second line is 1 MiB plus ten bytes of x's after its prefix.
    longLine.chunks = {delta("a"), "data: " + std::string(1024 * 1024 + 10, 'x') + "\n", "data: [DONE]\n"};
    auto failing = client.completeStreaming("s", "u", QuilAIConfig(QuilAIProvider::lumigroveCredits, longLine.url()),
                                            std::string("key"));
    std::exception_ptr failure;
    drain(failing, &failure);
    ASSERT_TRUE(failure);
    // The error is the transport's QuilHttpError, not a QuilAIClientError.
    try {
        std::rethrow_exception(failure);
    } catch (const QuilHttpError& error) {
        EXPECT_EQ(error.kind(), QuilHttpError::bodyTooLarge);
    }
    // drain keeps its pieces to itself, so order holds only reports, and a failed stream must have
    // made none.
    EXPECT_EQ(order, std::vector<std::string>{});
}

TEST_F(ClientFixture, FailedStreamReadsAtMost8KiBOfTheErrorBody) {
    ChunkedChat server;
    server.status = 402;
    // A 402 body of over 20000 bytes, with holdOpen so it never ends; the client must give up
    // after reading a capped prefix.
    server.chunks = {R"({"error":{"code":"app_budget_exceeded","message":"cap","app":"Quil"},"pad":")",
                     std::string(20000, 'p') + "\"}"};
    server.holdOpen = true;
    QuilAIClient client(std::make_shared<QuilCurlHttpSession>(), manager, reports.callback());
    auto stream = client.completeStreaming("s", "u", QuilAIConfig(QuilAIProvider::openAI, server.url()), std::string("k"));
    std::exception_ptr failure;
    EXPECT_TRUE(drain(stream, &failure).empty());
    ASSERT_TRUE(failure);
    // Cut at 8 KiB the body is no longer JSON, but its text still names the budget.
    EXPECT_EQ(clientError([&] { std::rethrow_exception(failure); }),
              QuilAIClientError::makeAppBudgetExceeded(std::nullopt, std::nullopt));
}

TEST_F(ClientFixture, CancellingMidStreamReturnsAtOnceAndClosesTheConnection) {
    ChunkedChat server;
    server.chunks = {delta("first")};
    server.holdOpen = true;
    QuilAIClient client(std::make_shared<QuilCurlHttpSession>(), manager, reports.callback());
    auto stream = client.completeStreaming("s", "u", QuilAIConfig(QuilAIProvider::openAI, server.url()), std::nullopt);
    EXPECT_EQ(stream.next(), "first");
    const auto started = std::chrono::steady_clock::now();
    // The server is still holding the connection open when cancel is called.
    stream.cancel();
    EXPECT_EQ(stream.next(), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1000ms); // the 100 ms goal, with 10x slack
    EXPECT_TRUE(quiltest::eventually([&] { return server.closedSeen.load(); }));
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_FALSE(server.requests[0].has_header("Authorization")); // loopback OpenAI-compatible server, no key
    // Streaming to an OpenAI-compatible endpoint asks for an event stream.
    EXPECT_EQ(server.requests[0].get_header_value("Accept"), "text/event-stream");
}

// Leaving the scope destroys the stream without calling cancel, and that alone must close the
// connection.
TEST_F(ClientFixture, DestroyingAStreamStopsTheTransfer) {
    ChunkedChat server;
    server.chunks = {delta("first")};
    server.holdOpen = true;
    QuilAIClient client(std::make_shared<QuilCurlHttpSession>(), manager, reports.callback());
    {
        auto stream = client.completeStreaming("s", "u", QuilAIConfig(QuilAIProvider::openAI, server.url()), std::nullopt);
        EXPECT_EQ(stream.next(), "first");
    }
    EXPECT_TRUE(quiltest::eventually([&] { return server.closedSeen.load(); }));
}
