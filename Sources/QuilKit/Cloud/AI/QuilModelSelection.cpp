/*
 * Matches catalog rows against the saved AI config and turns a chosen row into a new config.
 * Matching lowercases both sides. firstRow walks its candidate ids in order, so the earliest
 * listed id present in the rows wins. apply picks the provider and endpoint from the row's flags
 * and, for rows that are not managed, from the catalog document's provider entry. That entry's
 * address is accepted only when it is loopback for local rows or https for cloud rows.
 */
#include "QuilKit/Cloud/AI/QuilModelSelection.hpp"

#include "QuilKit/Cloud/Credits/QuilCreditsAccountManager.hpp"
#include "QuilKit/Cloud/Http/QuilUrl.hpp"
#include "QuilKit/Utilities/UnicodeText.hpp"

namespace quilkit {
namespace {

std::string lower(std::string_view text) { return UnicodeText::lowercased(text); }

std::string withoutSurroundingSlashes(std::string_view text) {
    // An empty or all-slash text gives an empty string; "//a/b//" becomes "a/b".
    const auto first = text.find_first_not_of('/');
    if (first == std::string_view::npos) {
        return {};
    }
    return std::string(text.substr(first, text.find_last_not_of('/') - first + 1));
}

std::string gatewayChatURL() {
    return QuilCreditsAccountManager::resolvedGatewayURL(std::nullopt) + "/v1/ai/chat/completions";
}

// Decides whether a catalog provider's base address may serve a local row: only http or https
// pointing at this machine, with no user info.
bool isLoopbackAddress(const std::string& url) {
    const auto parsed = QuilUrl::parse(url);
    return parsed && (parsed->scheme == "http" || parsed->scheme == "https") && !parsed->hasUserInfo() &&
           parsed->isLoopbackHost();
}

bool isHttpsAddress(const std::string& url) {
    const auto parsed = QuilUrl::parse(url);
    return parsed && parsed->scheme == "https" && !parsed->host.empty() && !parsed->hasUserInfo();
}

} // namespace

bool QuilModelSelection::isRowSelected(const QuilUnifiedModelRowItem& row, const QuilAIConfig& config) {
    // Only the config's model is trimmed; row ids are lowercased but not trimmed. An Ollama tag
    // also matches, so "Llama3.2 " selects a row tagged "llama3.2".
    const std::string model = lower(UnicodeText::trimmingWhitespace(config.model));
    return model == lower(row.apiModelId) || model == lower(row.id) || (row.ollamaTag && model == lower(*row.ollamaTag));
}

std::optional<QuilUnifiedModelRowItem> QuilModelSelection::firstRow(const std::vector<std::string>& candidates,
                                                                    const Rows& rows) {
    for (const std::string& candidate : candidates) {
        // Candidate order is the priority: every row is scanned for the first candidate before the
        // second is tried.
        const std::string wanted = lower(candidate);
        for (const QuilUnifiedModelRowItem& row : rows) {
            if (lower(row.id) == wanted || lower(row.apiModelId) == wanted) {
                return row;
            }
        }
    }
    return std::nullopt;
}

std::optional<QuilUnifiedModelRowItem> QuilModelSelection::autoRow(const Rows& rows) {
    return firstRow({"lumigrove/lumigrove-auto", "lumigrove-auto", "openai/gpt-5-mini"}, rows);
}

std::optional<QuilUnifiedModelRowItem> QuilModelSelection::fastRow(const Rows& rows) {
    return firstRow({"openai/gpt-5-mini", "google/gemini-2.5-flash"}, rows);
}

std::optional<QuilUnifiedModelRowItem> QuilModelSelection::capableRow(const Rows& rows) {
    return firstRow({"anthropic/claude-sonnet-4-5", "openai/gpt-5", "google/gemini-2.5-pro"}, rows);
}

std::optional<QuilUnifiedModelRowItem> QuilModelSelection::freeLocalRow(const Rows& rows) {
    for (const QuilUnifiedModelRowItem& row : rows) {
        // Any installed local row, taken in row order, comes before the named fallbacks.
        if (row.isLocal && row.isInstalledLocally) {
            return row;
        }
    }
    return firstRow({"ollama/qwen3:8b", "ollama/llama3.2", "ollama/gemma3:12b"}, rows);
}

std::string QuilModelSelection::activeModelName(const Rows& rows, const QuilAIConfig& config) {
    for (const QuilUnifiedModelRowItem& row : rows) {
        if (isRowSelected(row, config)) {
            return row.displayName;
        }
    }
    // When no row matches, the raw model text is shown, or a fixed label when that text is empty.
    return config.model.empty() ? std::string("Lumigrove Auto") : config.model;
}

QuilAIConfig QuilModelSelection::apply(const QuilUnifiedModelRowItem& row, const QuilAIConfig& current,
                                       const QuilAIModelCatalogDocument& document) {
    // Managed rows always go through the gateway with the credits provider, whatever the current
    // provider is.
    if (row.isLumigroveManaged) {
        return QuilAIConfig(QuilAIProvider::lumigroveCredits, gatewayChatURL(), row.apiModelId);
    }
    if (row.isLocal && UnicodeText::equalsIgnoringCase(row.providerId, "ollama")) {
        // Local Ollama rows use the fixed Ollama chat address and prefer the row's tag over its
        // API id.
        return QuilAIConfig(QuilAIProvider::ollamaLocal, std::string(ollamaChatURL), row.ollamaTag.value_or(row.apiModelId));
    }
    const auto provider = document.provider(row.providerId);
    if (row.isLocal) {
        // Other local servers start from the default local base and chat path; a catalog base
        // replaces them only when it is a loopback address.
        std::string endpoint = withoutSurroundingSlashes(defaultLocalBaseURL) + std::string(defaultChatPath);
        if (provider) {
            const std::string base = withoutSurroundingSlashes(provider->defaultBaseUrl);
            if (isLoopbackAddress(base)) {
                endpoint = base + provider->chatPath;
            }
        }
        return QuilAIConfig(QuilAIProvider::openAI, endpoint, row.apiModelId);
    }
    // A cloud row picked while on credits stays on the gateway and sends the row id, not the API
    // model id.
    if (current.provider == QuilAIProvider::lumigroveCredits) {
        return QuilAIConfig(QuilAIProvider::lumigroveCredits, gatewayChatURL(), row.id);
    }
    std::string endpoint(QuilAIProvider::openAIChatCompletionsURL);
    // A catalog provider's own address is used only for the openai-compatible format and only when
    // the joined address is https with a host and no user info. Otherwise the OpenAI default
    // endpoint stays.
    if (provider && provider->apiFormat == "openai-compatible") {
        const std::string candidate = withoutSurroundingSlashes(provider->defaultBaseUrl) + provider->chatPath;
        if (isHttpsAddress(candidate)) {
            endpoint = candidate;
        }
    }
    return QuilAIConfig(QuilAIProvider::openAI, endpoint, row.apiModelId);
}

} // namespace quilkit
