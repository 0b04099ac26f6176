#pragma once

#include "QuilKit/Cloud/AI/QuilAIChatStream.hpp"
#include "QuilKit/Cloud/AI/QuilAIClientError.hpp"
#include "QuilKit/Cloud/AI/QuilAIConfig.hpp"
#include "QuilKit/Cloud/Credits/QuilCreditsAccountManager.hpp"
#include "QuilKit/Cloud/Http/QuilHttpSession.hpp"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

namespace quilkit {

// Sends one system prompt and one user prompt to a chat-completion service (a local Ollama
// server, an OpenAI-compatible service, or the credits gateway) and returns the answer, whole or
// streamed. For the credits gateway it hands the live balance that comes with each answer to
// `onBillingUpdate`, or, without one, to the shared account store on the main executor, and
// waits for it.
//
// Credentials: a given key is trimmed and used; the credits provider falls back to the saved
// account token, which goes only to an endpoint with the resolved gateway's origin. No key or
// token ever travels over plain http to a host that is not loopback (invalidEndpoint). An
// OpenAI-compatible server on a loopback address may be asked without a key.
//
// Immutable; any thread, any number of calls at once. Time-outs count silence: 90 s for a whole
// answer, 180 s for a stream.
class QuilAIClient {
public:
    using BillingUpdate = std::function<void(std::optional<double> availableUSD, std::optional<double> creditsAvailable)>;

    // `onBillingUpdate` may be empty; when set it may be called on any thread.
    QuilAIClient(std::shared_ptr<QuilHttpSession> session, std::shared_ptr<QuilCreditsAccountManager> accountManager,
                 BillingUpdate onBillingUpdate);

    // Blocks for the whole answer, trimmed. Throws QuilAIClientError, the session's QuilHttpError
    // (also for a body over 16 MiB) or quilkit::CancellationError unchanged, and nlohmann's error
    // when a prompt cannot be written as JSON.
    std::string complete(const std::string& systemPrompt, const std::string& userPrompt, const QuilAIConfig& config,
                         const std::optional<std::string>& apiKey, std::stop_token stop = {}) const;

    // Returns at once; every failure, invalidEndpoint and missingAPIKey included, comes out of
    // the stream's next(). A streamed line over 1 MiB fails the stream.
    QuilAIChatStream completeStreaming(const std::string& systemPrompt, const std::string& userPrompt,
                                       const QuilAIConfig& config, const std::optional<std::string>& apiKey) const;

    // The error for a failed reply's status and body. Any thread.
    static QuilAIClientError parseHTTPError(int statusCode, std::string_view data);

    // The balance in a reply: the body's "lumigrove_billing" object wins field by field over
    // the X-Lumigrove-Available-Usd and X-Lumigrove-Credits-Available headers. Either may be
    // absent. Any thread.
    static std::pair<std::optional<double>, std::optional<double>>
    extractBillingBalance(const QuilHttpResponse* http, const nlohmann::json* jsonObject);

    const std::shared_ptr<QuilHttpSession>& session() const { return session_; }
    const std::shared_ptr<QuilCreditsAccountManager>& accountManager() const { return accountManager_; }

private:
    QuilHttpRequest buildRequest(const std::string& systemPrompt, const std::string& userPrompt,
                                 const QuilAIConfig& config, const std::optional<std::string>& apiKey,
                                 bool stream) const;
    void notifyBillingUpdate(std::optional<double> availableUSD, std::optional<double> creditsAvailable) const;
    void produce(QuilAIChatStream::State& state, const std::string& systemPrompt, const std::string& userPrompt,
                 const QuilAIConfig& config, const std::optional<std::string>& apiKey) const;

    std::shared_ptr<QuilHttpSession> session_;
    std::shared_ptr<QuilCreditsAccountManager> accountManager_;
    BillingUpdate onBillingUpdate_;
};

} // namespace quilkit
