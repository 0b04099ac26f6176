/*
 * Sends chat requests to a configured endpoint and returns the answer either whole or as a
 * QuilAIChatStream. buildRequest checks the endpoint, picks the credential for the provider and
 * writes the JSON body. complete sends it once and pulls the text from one of several response
 * shapes. completeStreaming starts a detached thread that runs produce: body chunks go through a
 * LineSplitter into a per-line parser, and the pieces it finds are queued in the State that the
 * returned stream drains. For the lumigroveCredits provider, a balance read from headers or JSON
 * is reported through notifyBillingUpdate, and failed responses become QuilAIClientError values
 * through parseHTTPError.
 */
#include "QuilKit/Cloud/AI/QuilAIClient.hpp"

#include "QuilKit/Cloud/Credits/QuilCreditsAccountStore.hpp"
#include "QuilKit/Cloud/Http/QuilHttpError.hpp"
#include "QuilKit/Cloud/Http/QuilUrl.hpp"
#include "QuilKit/System/Platform/QuilMainExecutor.hpp"
#include "QuilKit/Utilities/CancellationError.hpp"
#include "QuilKit/Utilities/UnicodeText.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

namespace quilkit {

using nlohmann::json;

namespace {

// Assigned to request.timeout by buildRequest. The second value is used for streamed requests, the
// first for whole ones.
constexpr auto wholeTimeout = std::chrono::seconds(90);
constexpr auto streamTimeout = std::chrono::seconds(180);
// However steadily a server sends, an answer ends within these (a long stream included).
constexpr auto wholeTotalTimeout = std::chrono::minutes(5);
constexpr auto streamTotalTimeout = std::chrono::minutes(15);
// The maxBodyBytes of a whole answer (16 MiB). A stream has no total cap, but each of its lines is
// limited to streamLineCap (1 MiB) by LineSplitter.
constexpr std::int64_t wholeBodyCap = 16 * 1024 * 1024;
constexpr std::size_t streamLineCap = 1024 * 1024;
// At most this many bytes of a failed streamed response are kept for parseHTTPError. Once they are
// reached, the transfer is stopped.
constexpr std::size_t errorBodyCap = 8192;
// Unread pieces beyond this make the transfer wait for the consumer.
constexpr std::size_t queuedBytesCap = 4 * 1024 * 1024;

// Returns an owned string, so callers may pass views of temporaries or of parts of a line.
std::string trimmed(std::string_view text) { return UnicodeText::trimmingWhitespace(text); }

// substr clamps to the text's length, so a text shorter than the prefix simply compares unequal
// instead of throwing.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// With exceptions off, malformed text yields a discarded value instead of throwing. A valid
// top-level array, number or string also counts as absent.
std::optional<json> parseObject(std::string_view text) {
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        return std::nullopt;
    }
    return value;
}

// Gives null for a non-object value, so callers can chain lookups on any json without checking its
// type first. The pointer is valid only while `object` lives.
const json* member(const json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Absent when the key is missing or its value is not a string. A number is not converted.
std::optional<std::string> stringMember(const json& object, const char* key) {
    const json* value = member(object, key);
    return value && value->is_string() ? std::optional(value->get<std::string>()) : std::nullopt;
}

const json* objectMember(const json& object, const char* key) {
    const json* value = member(object, key);
    return value && value->is_object() ? value : nullptr;
}

// An array whose elements are all objects (the only shape the readers below accept).
const json* objectArrayMember(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value || !value->is_array()) {
        return nullptr;
    }
    // One non-object element rejects the whole array, e.g. ["a", {"text":"b"}] gives null. An
    // empty array is accepted.
    for (const json& element : *value) {
        if (!element.is_object()) {
            return nullptr;
        }
    }
    return value;
}

// A finite number from text: optional blanks around, one optional leading "+", nothing after.
std::optional<double> parseNumberText(std::string_view raw) {
    // std::from_chars accepts a leading "-" but not "+", so one "+" is stripped by hand. "++1" and
    // "+-1" are rejected. Example: " +2.5 " becomes "2.5", which gives 2.5. "2.5x" fails the end
    // check, "1e999" fails as out of range, and "inf" parses but fails isfinite.
    const std::string text = trimmed(raw);
    std::string_view digits = text;
    if (startsWith(digits, "+")) {
        digits.remove_prefix(1);
        if (startsWith(digits, "+") || startsWith(digits, "-")) {
            return std::nullopt;
        }
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// A JSON number (never a Boolean) or a numeric text, finite.
std::optional<double> parseFiniteDouble(const json* value) {
    if (!value) {
        return std::nullopt;
    }
    // In nlohmann::json a Boolean is not a number, so true never becomes 1. A string such as
    // "12.5" goes through parseNumberText.
    if (value->is_number()) {
        const double v = value->get<double>();
        return std::isfinite(v) ? std::optional(v) : std::nullopt;
    }
    if (value->is_string()) {
        return parseNumberText(value->get<std::string>());
    }
    return std::nullopt;
}

// Shapes are tried in this order: choices[0].message.content as a string or as an array of parts,
// then top-level message.content, then top-level response. A string content is returned even if
// trimming leaves it empty.
std::optional<std::string> extractNonStreamingContent(const json& object) {
    if (const json* choices = objectArrayMember(object, "choices"); choices && !choices->empty()) {
        if (const json* message = objectMember(choices->front(), "message")) {
            const json* content = member(*message, "content");
            if (content && content->is_string()) {
                return trimmed(content->get<std::string>());
            }
            if (const json* parts = objectArrayMember(*message, "content")) {
                std::string joined;
                // Only parts that have a text get a newline before them. Parts
                // [{"text":"a"},{"type":"x"},{"text":"b"}] give "a\nb", with no blank line for the
                // middle one.
                bool first = true;
                for (const json& part : *parts) {
                    if (const auto text = stringMember(part, "text")) {
                        joined += (first ? "" : "\n") + *text;
                        first = false;
                    }
                }
                // Parts with no text at all fall through to the later shapes instead of producing
                // an empty answer.
                if (!joined.empty()) {
                    return trimmed(joined);
                }
            }
        }
    }
    if (const json* message = objectMember(object, "message")) {
        if (const auto content = stringMember(*message, "content")) {
            return trimmed(*content);
        }
    }
    if (const auto response = stringMember(object, "response")) {
        return trimmed(*response);
    }
    return std::nullopt;
}

// Returns pieces untrimmed because the consumer joins them and spaces between pieces matter. Empty
// strings are returned here and dropped in onLine.
std::optional<std::string> extractOllamaStreamDelta(const json& object) {
    if (const json* message = objectMember(object, "message")) {
        if (auto content = stringMember(*message, "content")) {
            return content;
        }
    }
    return stringMember(object, "response");
}

// Reads only the first choice. Content parts are joined with no separator, unlike the whole
// answer, because each is part of a running text. An empty string content is returned as is and
// dropped by the caller.
std::optional<std::string> extractOpenAIStreamDelta(const json& object) {
    const json* choices = objectArrayMember(object, "choices");
    if (!choices || choices->empty()) {
        return std::nullopt;
    }
    const json& choice = choices->front();
    if (const json* delta = objectMember(choice, "delta")) {
        if (auto content = stringMember(*delta, "content")) {
            return content;
        }
        // If the delta has a parts array whose texts are all missing, the result is absent and
        // message and text are not tried.
        if (const json* parts = objectArrayMember(*delta, "content")) {
            std::string joined;
            for (const json& part : *parts) {
                joined += stringMember(part, "text").value_or("");
            }
            return joined.empty() ? std::nullopt : std::optional(joined);
        }
    }
    if (const json* message = objectMember(choice, "message")) {
        if (auto content = stringMember(*message, "content")) {
            return content;
        }
    }
    // A "text" member that is not a string gives absent rather than falling through.
    if (member(choice, "text")) {
        return stringMember(choice, "text");
    }
    return std::nullopt;
}

// Splits a byte stream into lines ending in LF, CR or CR LF, also when a chunk boundary falls
// between the CR and the LF. A line longer than the cap fails the stream.
class LineSplitter {
public:
    // Example: chunk "a\r" emits "a" and sets afterCR_. The next chunk "\nb\n" skips its leading
    // "\n" and then emits "b". "\r\r" and "\n\n" each emit two lines, the second one empty, which
    // onLine skips.
    template <typename OnLine> void feed(std::string_view chunk, OnLine&& onLine) {
        for (char c : chunk) {
            if (afterCR_ && c == '\n') {
                afterCR_ = false;
                continue;
            }
            afterCR_ = false;
            if (c == '\n' || c == '\r') {
                afterCR_ = c == '\r';
                // The moved-from string has unspecified contents, so it is cleared before the next
                // line builds on it.
                std::string line = std::move(line_);
                line_.clear();
                // When onLine returns false, the rest of the chunk is left unread. The sink then
                // sees done and ends the transfer.
                if (!onLine(line)) {
                    return;
                }
                continue;
            }
            // Checked before appending, so a line may hold exactly streamLineCap bytes and the
            // next byte throws. If the error reaches the thread in completeStreaming, it becomes
            // the stream's failure.
            if (line_.size() >= streamLineCap) {
                throw QuilHttpError(QuilHttpError::bodyTooLarge, "A streamed line exceeded 1 MiB.");
            }
            line_.push_back(c);
        }
    }
    // The last line when it had no ending.
    std::optional<std::string> rest() {
        // Called only after the transfer ends, to parse a final line that had no terminator.
        if (line_.empty()) {
            return std::nullopt;
        }
        return std::exchange(line_, {});
    }

private:
    std::string line_;
    bool afterCR_ = false;
};

// Thrown from the body sink to end a transfer that has delivered all it needs to.
struct StopReading {};

} // namespace

// --- The stream -------------------------------------------------------------------------------

struct QuilAIChatStream::State {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::string> pieces;
    // The total size of the strings in pieces. push compares it with queuedBytesCap, and next()
    // and cancel() lower it.
    std::size_t queuedBytes = 0;
    bool finished = false;
    bool cancelled = false;
    std::exception_ptr failure;
    // Its token is passed to the HTTP transfer and checked per line. cancel() requests the stop
    // after releasing the lock.
    std::stop_source stop;

    // Queues a piece, waiting while too much is unread; throws CancellationError after cancel().
    void push(std::string piece) {
        std::unique_lock guard(lock);
        // The cap is checked before adding, so one piece may push the total past it, e.g. just
        // under 4 MiB plus a 1 MiB piece. The producer then waits at its next piece.
        changed.wait(guard, [&] { return cancelled || queuedBytes < queuedBytesCap; });
        if (cancelled) {
            // This unwinds produce, and the thread in completeStreaming turns it into a clean
            // finish.
            throw CancellationError();
        }
        queuedBytes += piece.size();
        pieces.push_back(std::move(piece));
        // One condition variable serves both waiting sides, so every waiter is woken and each
        // rechecks its own predicate.
        changed.notify_all();
    }

    // Takes null for a normal end or a cancellation. next() still hands out the queued pieces
    // before it returns absent or rethrows.
    void finish(std::exception_ptr error) {
        std::lock_guard guard(lock);
        finished = true;
        failure = std::move(error);
        changed.notify_all();
    }
};

QuilAIChatStream::QuilAIChatStream(std::shared_ptr<State> state) : state_(std::move(state)) {}

QuilAIChatStream& QuilAIChatStream::operator=(QuilAIChatStream&& other) noexcept {
    if (this != &other) {
        // The stream this object held is cancelled before it is replaced. Otherwise its producer
        // could wait in push forever with no consumer left.
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

// A moved-from stream has a null state_, so cancel() does nothing for it.
QuilAIChatStream::~QuilAIChatStream() { cancel(); }

std::optional<std::string> QuilAIChatStream::next() {
    if (!state_) {
        return std::nullopt;
    }
    State& s = *state_;
    std::unique_lock guard(s.lock);
    // The failure is checked only once the queue is empty, so the pieces that arrived before an
    // error are still delivered.
    s.changed.wait(guard, [&] { return s.cancelled || !s.pieces.empty() || s.finished; });
    if (s.cancelled) {
        return std::nullopt;
    }
    if (!s.pieces.empty()) {
        std::string piece = std::move(s.pieces.front());
        s.pieces.pop_front();
        // Wakes a producer that may be waiting in push for room below the cap.
        s.queuedBytes -= piece.size();
        s.changed.notify_all();
        return piece;
    }
    if (s.failure) {
        std::rethrow_exception(s.failure);
    }
    return std::nullopt;
}

void QuilAIChatStream::cancel() {
    if (!state_) {
        return;
    }
    {
        std::lock_guard guard(state_->lock);
        // Once a stream is finished and drained there is nothing to stop, and its end or failure
        // stays visible to next(). A finished stream with unread pieces is still cancelled, and
        // its pieces are discarded.
        if (state_->finished && state_->pieces.empty()) {
            return;
        }
        state_->cancelled = true;
        state_->pieces.clear();
        state_->queuedBytes = 0;
        state_->changed.notify_all();
    }
    // Wakes the transfer, which ends at once.
    state_->stop.request_stop();
}

// --- The client -------------------------------------------------------------------------------

QuilAIClient::QuilAIClient(std::shared_ptr<QuilHttpSession> session,
                           std::shared_ptr<QuilCreditsAccountManager> accountManager, BillingUpdate onBillingUpdate)
    : session_(std::move(session)), accountManager_(std::move(accountManager)),
      onBillingUpdate_(std::move(onBillingUpdate)) {}

QuilHttpRequest QuilAIClient::buildRequest(const std::string& systemPrompt, const std::string& userPrompt,
                                           const QuilAIConfig& config, const std::optional<std::string>& apiKey,
                                           bool stream) const {
    const auto url = QuilUrl::parse(config.endpointURL);
    if (!url || (url->scheme != "http" && url->scheme != "https") || url->host.empty()) {
        throw QuilAIClientError(QuilAIClientError::invalidEndpoint);
    }
    // A key made only of whitespace counts as no key.
    const std::string givenKey = apiKey ? trimmed(*apiKey) : std::string();
    std::optional<std::string> credential;
    switch (config.provider.value()) {
    case QuilAIProvider::ollamaLocal:
        break;
    case QuilAIProvider::openAI:
        if (!givenKey.empty()) {
            credential = givenKey;
        } else if (!url->isLoopbackHost()) {
            // A local OpenAI-compatible server (LM Studio and the like) needs no key.
            throw QuilAIClientError(QuilAIClientError::missingAPIKey);
        }
        break;
    case QuilAIProvider::lumigroveCredits:
        if (!givenKey.empty()) {
            credential = givenKey;
        } else {
            // The account token belongs to the gateway: it never goes to another origin.
            std::optional<std::string> token;
            if (accountManager_) {
                const auto gateway = QuilUrl::parse(accountManager_->gatewayURL());
                // The saved account token is used only when the gateway URL's origin equals the
                // endpoint's. Otherwise the request fails as missingAPIKey instead of sending the
                // token elsewhere.
                if (gateway && gateway->origin() == url->origin()) {
                    token = accountManager_->savedToken();
                }
            }
            if (!token || token->empty()) {
                throw QuilAIClientError(QuilAIClientError::missingAPIKey);
            }
            credential = std::move(token);
        }
        break;
    }
    if (credential && !url->isTrustedWebAddress()) {
        throw QuilAIClientError(QuilAIClientError::invalidEndpoint);
    }

    QuilHttpRequest request;
    request.method = "POST";
    request.url = config.endpointURL;
    // The seconds constants convert implicitly to milliseconds. Streams get the longer per-request
    // and total limits.
    request.timeout = stream ? std::chrono::milliseconds(streamTimeout) : std::chrono::milliseconds(wholeTimeout);
    request.totalTimeout =
        stream ? std::chrono::milliseconds(streamTotalTimeout) : std::chrono::milliseconds(wholeTotalTimeout);
    // A stream may go on for long; its lines are capped one by one instead.
    request.maxBodyBytes = stream ? std::numeric_limits<std::int64_t>::max() : wholeBodyCap;
    request.headers.emplace_back("Content-Type", "application/json");
    // The ollamaLocal provider's stream is read as newline-delimited JSON objects in produce, so
    // only the other providers ask for server-sent events.
    if (stream && config.provider != QuilAIProvider::ollamaLocal) {
        request.headers.emplace_back("Accept", "text/event-stream");
    }
    if (credential) {
        request.headers.emplace_back("Authorization", "Bearer " + *credential);
    }
    if (config.provider == QuilAIProvider::lumigroveCredits) {
        request.headers.emplace_back("X-Lumigrove-App", QuilCreditsAccountManager::currentAppHeader());
    }
    json body = json::object();
    body["model"] = config.model;
    body["messages"] = json::array({json{{"role", "system"}, {"content", systemPrompt}},
                                    json{{"role", "user"}, {"content", userPrompt}}});
    // Only ollamaLocal gets an explicit "stream": false for whole answers. The other providers'
    // bodies omit the field.
    if (stream) {
        body["stream"] = true;
    } else if (config.provider == QuilAIProvider::ollamaLocal) {
        body["stream"] = false;
    }
    request.body = body.dump();
    return request;
}

void QuilAIClient::notifyBillingUpdate(std::optional<double> availableUSD, std::optional<double> creditsAvailable) const {
    // An injected callback takes precedence and runs on the calling thread. Otherwise the shared
    // store is updated through QuilMainExecutor::sync.
    if (onBillingUpdate_) {
        onBillingUpdate_(availableUSD, creditsAvailable);
        return;
    }
    QuilMainExecutor::sync([availableUSD, creditsAvailable] {
        QuilCreditsAccountStore::shared()->applyLiveBillingBalance(availableUSD, creditsAvailable);
    });
}

std::string QuilAIClient::complete(const std::string& systemPrompt, const std::string& userPrompt,
                                   const QuilAIConfig& config, const std::optional<std::string>& apiKey,
                                   std::stop_token stop) const {
    const QuilHttpRequest request = buildRequest(systemPrompt, userPrompt, config, apiKey, false);
    const QuilHttpResponse response = session_->send(request, stop);
    if (!response.isSuccess()) {
        throw parseHTTPError(response.statusCode, response.body);
    }
    // The balance is read before the content, so a response without usable content still reports
    // it.
    const std::optional<json> object = parseObject(response.body);
    if (config.provider == QuilAIProvider::lumigroveCredits) {
        const auto [usd, credits] = extractBillingBalance(&response, object ? &*object : nullptr);
        if (usd || credits) {
            notifyBillingUpdate(usd, credits);
        }
    }
    if (object) {
        if (auto text = extractNonStreamingContent(*object)) {
            return std::move(*text);
        }
    }
    // Reached when the body is not a JSON object or none of the known shapes holds a string.
    throw QuilAIClientError(QuilAIClientError::emptyResponse);
}

QuilAIChatStream QuilAIClient::completeStreaming(const std::string& systemPrompt, const std::string& userPrompt,
                                                 const QuilAIConfig& config,
                                                 const std::optional<std::string>& apiKey) const {
    auto state = std::make_shared<QuilAIChatStream::State>();
    // The producer holds its own copies, so the stream outlives this client and its arguments.
    std::thread([client = *this, state, systemPrompt, userPrompt, config, apiKey] {
        try {
            client.produce(*state, systemPrompt, userPrompt, config, apiKey);
            state->finish(nullptr);
        } catch (const CancellationError&) {
            state->finish(nullptr);
        } catch (...) {
            state->finish(std::current_exception());
        }
    }).detach();
    return QuilAIChatStream(std::move(state));
}

void QuilAIClient::produce(QuilAIChatStream::State& state, const std::string& systemPrompt,
                           const std::string& userPrompt, const QuilAIConfig& config,
                           const std::optional<std::string>& apiKey) const {
    const QuilHttpRequest request = buildRequest(systemPrompt, userPrompt, config, apiKey, true);
    const bool ollama = config.provider == QuilAIProvider::ollamaLocal;
    const bool credits = config.provider == QuilAIProvider::lumigroveCredits;
    const std::stop_token stop = state.stop.get_token();

    // Set by the first sink call, or from perform's return value when no body chunk arrived.
    std::optional<QuilHttpResponse> head;
    std::string errorBody;
    // Start from the response headers and are then overwritten by any event that carries a
    // balance. They are reported once, after a successful stream that was not cancelled.
    std::optional<double> heldUSD;
    std::optional<double> heldCredits;
    LineSplitter lines;
    bool done = false;

    // Handles one line; false once the answer is complete.
    const auto onLine = [&](const std::string& raw) {
        // Checked per line so a cancel stops parsing promptly even inside a large chunk.
        if (stop.stop_requested()) {
            throw CancellationError();
        }
        const std::string line = trimmed(raw);
        if (line.empty()) {
            return true;
        }
        // Each ollamaLocal line is one JSON object. Non-JSON lines are skipped, and a Boolean
        // "done" of true ends the answer after its piece is queued.
        if (ollama) {
            const auto object = parseObject(line);
            if (!object) {
                return true;
            }
            if (auto piece = extractOllamaStreamDelta(*object); piece && !piece->empty()) {
                state.push(std::move(*piece));
            }
            const json* finished = member(*object, "done");
            done = finished && finished->is_boolean() && finished->get<bool>();
            return !done;
        }
        std::string payload;
        // Server-sent-event comments and field lines other than data are ignored. A line starting
        // with "{" is taken as a bare JSON payload.
        if (startsWith(line, ":") || startsWith(line, "event:") || startsWith(line, "id:") || startsWith(line, "retry:")) {
            return true;
        }
        if (startsWith(line, "data:")) {
            // "data:" is five characters, so "data: {\"a\":1}" gives the payload {"a":1}.
            payload = trimmed(std::string_view(line).substr(5));
        } else if (startsWith(line, "{")) {
            payload = line;
        } else {
            return true;
        }
        // Returning false stops the splitter, and done makes the sink end the transfer.
        if (payload == "[DONE]") {
            done = true;
            return false;
        }
        const auto object = parseObject(payload);
        if (!object) {
            return true;
        }
        // Keeps the latest balance seen, so the value from the last event that carries one wins.
        if (credits) {
            const auto [usd, creditsAvailable] = extractBillingBalance(nullptr, &*object);
            if (usd) {
                heldUSD = usd;
            }
            if (creditsAvailable) {
                heldCredits = creditsAvailable;
            }
        }
        if (auto piece = extractOpenAIStreamDelta(*object); piece && !piece->empty()) {
            state.push(std::move(*piece));
        }
        return true;
    };

    const auto takeHead = [&](const QuilHttpResponse& response) {
        head = response;
        // Header balances are read only from successful responses.
        if (credits && response.isSuccess()) {
            std::tie(heldUSD, heldCredits) = extractBillingBalance(&response, nullptr);
        }
    };

    const QuilHttpSession::BodySink sink = [&](const QuilHttpResponse& response, std::string_view chunk) {
        if (!head) {
            takeHead(response);
        }
        if (!head->isSuccess()) {
            // substr clamps its count. With 8000 bytes kept and a 500-byte chunk, only 192 are
            // appended and reading stops at the 8192-byte cap.
            errorBody.append(chunk.substr(0, errorBodyCap - errorBody.size()));
            if (errorBody.size() >= errorBodyCap) {
                throw StopReading{};
            }
            return;
        }
        lines.feed(chunk, onLine);
        // Stopping on done leaves any bytes after the end marker unread.
        if (done) {
            throw StopReading{};
        }
    };

    try {
        const QuilHttpResponse response = session_->perform(request, sink, stop);
        // A response with no body never calls the sink, so its head is taken here.
        if (!head) {
            takeHead(response);
        }
    } catch (const StopReading&) {
    }
    // A failed status throws using only the error body the sink collected, which is empty if no
    // chunk arrived.
    if (!head->isSuccess()) {
        throw parseHTTPError(head->statusCode, errorBody);
    }
    // Parses a last line that lacked a terminator, e.g. a body ending in "data: [DONE]".
    if (!done) {
        if (auto last = lines.rest()) {
            onLine(*last);
        }
    }
    // Checked after the transfer so that a cancelled stream always ends through CancellationError
    // and never reports a balance.
    if (stop.stop_requested()) {
        throw CancellationError();
    }
    if (credits && (heldUSD || heldCredits)) {
        notifyBillingUpdate(heldUSD, heldCredits);
    }
}

QuilAIClientError QuilAIClient::parseHTTPError(int statusCode, std::string_view data) {
    // The raw body is used as fallback text only if it is valid UTF-8.
    const std::string bodyText = UnicodeText::isValidUtf8(data) ? trimmed(data) : std::string();
    std::optional<std::string> code;
    std::optional<std::string> message;
    std::optional<std::string> app;
    if (const auto object = parseObject(data)) {
        const json* error = objectMember(*object, "error");
        // A shared empty object lets the error-object lookups run the same way when "error" is
        // absent or is not an object. A static local is initialized once, safely across threads.
        static const json none = json::object();
        const json& errorObject = error ? *error : none;
        // Lookup order for the code: a string top-level "error", then error.code, then error.type,
        // then a top-level "code".
        code = stringMember(*object, "error");
        if (!code) code = stringMember(errorObject, "code");
        if (!code) code = stringMember(errorObject, "type");
        if (!code) code = stringMember(*object, "code");
        message = stringMember(*object, "message");
        if (!message) message = stringMember(errorObject, "message");
        app = stringMember(*object, "app");
        if (!app) app = stringMember(errorObject, "app");
    }
    // For 402, the budget case is detected case-insensitively, either in the code or anywhere in
    // the body text. Every other 402 becomes insufficient credits.
    if (statusCode == 402) {
        const bool budget = (code && UnicodeText::lowercased(*code) == "app_budget_exceeded") ||
                            UnicodeText::lowercased(bodyText).find("app_budget_exceeded") != std::string::npos;
        if (budget) {
            return QuilAIClientError::makeAppBudgetExceeded(std::move(app), std::move(message));
        }
        return QuilAIClientError::makeInsufficientCredits(std::move(message));
    }
    std::string text;
    if (message && !message->empty()) {
        text = *message;
    } else if (code && !code->empty()) {
        text = *code;
    } else {
        text = bodyText;
    }
    // The text prefers the message, then the code, then the raw body, and is cut to its first 300
    // characters.
    return QuilAIClientError::makeHttpError(statusCode, UnicodeText::prefixCharacters(text, 300));
}

std::pair<std::optional<double>, std::optional<double>>
QuilAIClient::extractBillingBalance(const QuilHttpResponse* http, const json* jsonObject) {
    std::optional<double> usd;
    std::optional<double> credits;
    // JSON values win and headers only fill the gaps. Either pointer may be null. available_micros
    // is used only when available_usd is absent or not a finite number, e.g. 2500000 gives 2.5.
    if (jsonObject) {
        if (const json* billing = objectMember(*jsonObject, "lumigrove_billing")) {
            usd = parseFiniteDouble(member(*billing, "available_usd"));
            if (!usd) {
                if (const auto micros = parseFiniteDouble(member(*billing, "available_micros"))) {
                    usd = *micros / 1'000'000.0;
                }
            }
            credits = parseFiniteDouble(member(*billing, "credits_available"));
        }
    }
    if (http) {
        if (!usd) {
            if (const auto header = http->header("X-Lumigrove-Available-Usd")) {
                usd = parseNumberText(*header);
            }
        }
        if (!credits) {
            if (const auto header = http->header("X-Lumigrove-Credits-Available")) {
                credits = parseNumberText(*header);
            }
        }
    }
    return {usd, credits};
}

} // namespace quilkit
