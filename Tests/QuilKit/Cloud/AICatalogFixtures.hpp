/*
 * Builds minimal JSON catalog records for tests: a model, a provider, and a document that wraps a
 * model list with one provider. catalogDocumentJSON always embeds catalogProviderJSON("openai").
 * Models built with catalogModelJSON's default providerId therefore match the document's only
 * provider, while a model given another providerId names a provider the document lacks.
 */
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace quiltest {

// The smallest catalog records that decode: every required key, nothing optional.
inline nlohmann::json catalogModelJSON(const std::string& id, const std::string& providerId = "openai") {
    // Every capability flag is present and false, so a test that needs one capability sets only
    // that key on the returned object.
    nlohmann::json caps = nlohmann::json::object();
    for (const char* key : {"toolCalling", "parallelToolCalling", "vision", "reasoning", "structuredOutputs",
                            "jsonMode", "streaming", "systemPrompt", "promptCaching", "webSearch", "computerUse",
                            "codeExecution", "pdfInput", "audioInput", "audioOutput"}) {
        caps[key] = false;
    }
    // apiModelId repeats id, and displayName appends a fixed suffix, so id "m" yields displayName
    // "m name".
    return {
        {"id", id}, {"providerId", providerId}, {"apiModelId", id}, {"aliases", nlohmann::json::array()},
        {"displayName", id + " name"}, {"family", "f"}, {"vendor", "v"}, {"tier", "t"}, {"deployment", "cloud"},
        {"status", "active"}, {"contextWindow", 8192}, {"maxOutputTokens", 1024}, {"defaultMaxOutputTokens", 512},
        {"defaultTemperature", 0.7}, {"supportsTemperature", true}, {"usesMaxCompletionTokens", false},
        {"modalities", {{"input", {"text"}}, {"output", {"text"}}}}, {"capabilities", caps},
        {"reasoningEffortLevels", nlohmann::json::array()}, {"recommendedFor", nlohmann::json::array()},
        {"tags", nlohmann::json::array()}, {"sortOrder", 1},
        {"summary", {{"tr", "özet"}, {"en", "summary"}}},
        {"strengths", {{"tr", nlohmann::json::array()}, {"en", nlohmann::json::array()}}},
        {"limitations", {{"tr", nlohmann::json::array()}, {"en", nlohmann::json::array()}}},
    };
}

inline nlohmann::json catalogProviderJSON(const std::string& id) {
    return {
        {"id", id}, {"name", id}, {"shortName", id}, {"deployment", "cloud"}, {"apiFormat", "openai-compatible"},
        {"defaultBaseUrl", "https://" + id + ".invalid/v1"}, {"chatPath", "/chat/completions"},
        {"modelsPath", "/models"}, {"authType", "bearer"}, {"authHeader", "Authorization"},
        {"requiresApiKey", true}, {"apiKeyPrefix", ""}, {"website", ""}, {"apiKeyUrl", ""}, {"docsUrl", ""},
        {"status", "active"}, {"accentColor", "#000000"}, {"sortOrder", 0},
        {"description", {{"tr", ""}, {"en", ""}}},
    };
}

// models is taken by value and moved into the result. version and ttlSeconds default to "v1" and
// 3600, so a test passes only the value it checks, such as a changed version or a short TTL.
inline nlohmann::json catalogDocumentJSON(nlohmann::json models, const std::string& version = "v1",
                                          long long ttlSeconds = 3600) {
    return {
        {"schemaVersion", 1}, {"catalogVersion", version}, {"updatedAt", "2026-01-01T00:00:00Z"},
        {"ttlSeconds", ttlSeconds}, {"source", "test"},
        {"providers", nlohmann::json::array({catalogProviderJSON("openai")})}, {"models", std::move(models)},
    };
}

} // namespace quiltest
