#pragma once

// The AI model catalog: the document the maker publishes (and the framework ships a copy of),
// its sync record, and the models found on local model servers. Plain values; any thread.
//
// JSON keys are the field names. Decoding is strict and all or nothing: a required key must be
// present and not null, a key that may be absent may also be null, and a present value of the
// wrong JSON type fails the whole document with QuilDecodingError. Integer fields take integral
// numbers inside 64 bits (3.0 counts, 3.5 and true do not). Encoding leaves absent fields out.

#include "QuilKit/Localization/QuilLanguage.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilkit {

// One text in Turkish and English.
struct QuilAILocalizedText {
    std::string tr;
    std::string en;

    // Turkish gets `tr` (or `en` when that is empty); every other language `en` (or `tr`).
    std::string resolved(QuilLanguage language) const;
    bool operator==(const QuilAILocalizedText&) const = default;
};

// A list of short texts in Turkish and English; the two need not have the same length.
struct QuilAILocalizedList {
    std::vector<std::string> tr;
    std::vector<std::string> en;

    // The same choice as QuilAILocalizedText::resolved, by emptiness of the lists.
    std::vector<std::string> resolved(QuilLanguage language) const;
    bool operator==(const QuilAILocalizedList&) const = default;
};

// One provider of models: an AI service or a local model server.
struct QuilAIProviderSpec {
    std::string id;
    std::string name;
    std::string shortName;
    std::string deployment;
    std::string apiFormat;
    std::string defaultBaseUrl;
    std::string chatPath;
    std::string modelsPath;
    std::string authType;
    std::string authHeader;
    bool requiresApiKey = false;
    std::string apiKeyPrefix;
    std::string website;
    std::string apiKeyUrl;
    std::string docsUrl;
    std::string status;
    std::string accentColor;
    std::int64_t sortOrder = 0;
    QuilAILocalizedText description;

    // True when `deployment`, lower-cased, is "local".
    bool isLocal() const;
    bool operator==(const QuilAIProviderSpec&) const = default;
};

struct QuilAIModelModalities {
    std::vector<std::string> input;
    std::vector<std::string> output;
    bool operator==(const QuilAIModelModalities&) const = default;
};

struct QuilAIModelCapabilities {
    bool toolCalling = false;
    bool parallelToolCalling = false;
    bool vision = false;
    bool reasoning = false;
    bool structuredOutputs = false;
    bool jsonMode = false;
    bool streaming = false;
    bool systemPrompt = false;
    bool promptCaching = false;
    bool webSearch = false;
    bool computerUse = false;
    bool codeExecution = false;
    bool pdfInput = false;
    bool audioInput = false;
    bool audioOutput = false;
    bool operator==(const QuilAIModelCapabilities&) const = default;
};

// Prices per million tokens, in `currency`.
struct QuilAIModelPricing {
    std::string currency;
    std::optional<double> inputPer1M{};
    std::optional<double> outputPer1M{};
    std::optional<double> cachedInputPer1M{};
    std::optional<double> cacheWritePer1M{};
    std::optional<double> batchInputPer1M{};
    std::optional<double> batchOutputPer1M{};
    bool freeTierAvailable = false;

    // True when the input and the output price are each absent or 0.
    bool isFree() const;
    bool operator==(const QuilAIModelPricing&) const = default;
};

struct QuilAIModelPerformance {
    std::string speedTier;
    std::optional<std::int64_t> tokensPerSecEstimate{};
    std::optional<std::int64_t> ttftMsEstimate{};
    std::optional<std::int64_t> qualityScore{};
    std::optional<std::int64_t> codingScore{};
    std::optional<std::int64_t> agenticScore{};
    std::optional<std::int64_t> visionScore{};
    std::optional<std::int64_t> reasoningScore{};
    bool operator==(const QuilAIModelPerformance&) const = default;
};

// What a model that runs on the user's machine needs. Every field may be absent.
struct QuilAILocalModelSpecs {
    std::optional<double> parameterSizeB{};
    std::optional<double> activeParametersB{};
    std::optional<std::string> architecture{};
    std::optional<std::string> quantizationDefault{};
    std::optional<std::vector<std::string>> quantizations{};
    std::optional<double> minRamGb{};
    std::optional<double> recommendedRamGb{};
    std::optional<double> diskSizeGb{};
    std::optional<std::int64_t> kvCacheMbPer4k{};
    std::optional<bool> appleSiliconOptimized{}; // the catalog's wire name, kept as published
    std::optional<std::string> ollamaTag{};
    std::optional<std::string> lmStudioId{};
    std::optional<std::string> mlxRepo{};
    std::optional<std::string> huggingFaceRepo{};
    bool operator==(const QuilAILocalModelSpecs&) const = default;
};

// How well a local model fits into this machine's memory.
class QuilAIRamFit {
public:
    enum Case : std::uint8_t { comfortable, tight, exceeds, cloud };
    constexpr QuilAIRamFit(Case value) : value_(value) {}
    constexpr Case value() const { return value_; }
    friend constexpr bool operator==(QuilAIRamFit, QuilAIRamFit) = default;

    std::string_view rawValue() const;
    // Exact, letter case significant.
    static std::optional<QuilAIRamFit> fromRawValue(std::string_view text);
    static const std::vector<QuilAIRamFit>& allCases();

private:
    Case value_;
};

// One model of the catalog.
struct QuilAIModelSpec {
    std::string id;
    std::string providerId;
    std::string apiModelId;
    std::vector<std::string> aliases;
    std::string displayName;
    std::string family;
    std::string vendor;
    std::string tier;
    std::string deployment;
    std::string status;
    std::optional<std::string> releaseDate{};
    std::optional<std::string> knowledgeCutoff{};
    std::optional<std::string> license{};
    std::int64_t contextWindow = 0;
    std::int64_t maxOutputTokens = 0;
    std::int64_t defaultMaxOutputTokens = 0;
    double defaultTemperature = 0;
    bool supportsTemperature = false;
    bool usesMaxCompletionTokens = false;
    QuilAIModelModalities modalities;
    QuilAIModelCapabilities capabilities;
    std::vector<std::string> reasoningEffortLevels;
    std::optional<QuilAIModelPricing> pricing{};
    std::optional<QuilAIModelPerformance> performance{};
    std::optional<QuilAILocalModelSpecs> localSpecs{};
    std::vector<std::string> recommendedFor;
    std::vector<std::string> tags;
    std::int64_t sortOrder = 0;
    QuilAILocalizedText summary;
    QuilAILocalizedList strengths;
    QuilAILocalizedList limitations;

    // True when `deployment`, lower-cased, is "local".
    bool isLocal() const;
    // `hostRamGB` is the machine's memory in units of 2^30 bytes (hostPhysicalMemoryGB()).
    // A model that does not run locally, or has no local needs in the catalog, is `cloud`.
    QuilAIRamFit ramFit(double hostRamGB) const;
    bool operator==(const QuilAIModelSpec&) const = default;

    // This machine's physical memory in units of 2^30 bytes, from sysconf; 0 when unknown.
    static double hostPhysicalMemoryGB();
};

// The whole catalog. `providers` and `models` keep the order of the JSON arrays; every lookup
// walks them in that order, without an index.
struct QuilAIModelCatalogDocument {
    std::int64_t schemaVersion = 0;
    std::string catalogVersion;
    std::string updatedAt;
    std::int64_t ttlSeconds = 0;
    std::string source;
    std::vector<QuilAIProviderSpec> providers;
    std::vector<QuilAIModelSpec> models;

    // The first provider whose id equals `id` ignoring case (`id` is not trimmed).
    std::optional<QuilAIProviderSpec> provider(std::string_view id) const;
    // The first model, trying each whole, whose id, API model id or one of its aliases equals the
    // argument trimmed and lower-cased; nothing for a blank argument.
    std::optional<QuilAIModelSpec> model(std::string_view idOrAlias) const;
    // The models passing every given test, in catalog order: provider and deployment ignoring
    // case, `recommendedFor` exactly; an absent or empty text does not filter.
    std::vector<QuilAIModelSpec> modelsMatching(const std::optional<std::string>& providerId,
                                        const std::optional<std::string>& deployment,
                                        const std::optional<std::string>& recommendedFor,
                                        bool requiringToolCalling, bool requiringVision) const;
    bool operator==(const QuilAIModelCatalogDocument&) const = default;
};

// Where the catalog in use came from.
class QuilAICatalogOrigin {
public:
    enum Case : std::uint8_t { remote, localCache, bundled };
    constexpr QuilAICatalogOrigin(Case value) : value_(value) {}
    constexpr Case value() const { return value_; }
    friend constexpr bool operator==(QuilAICatalogOrigin, QuilAICatalogOrigin) = default;

    std::string_view rawValue() const;
    // Exact, letter case significant ("LocalCache" gives nothing).
    static std::optional<QuilAICatalogOrigin> fromRawValue(std::string_view text);
    static const std::vector<QuilAICatalogOrigin>& allCases();

private:
    Case value_;
};

// The state of the catalog copy in use, stored as sync-meta.json. Timestamps are UTC with whole
// seconds and "Z" (QuilAIModelRegistry::timestamp).
struct QuilAIModelSyncMeta {
    std::optional<std::string> etag{};
    std::optional<std::string> lastSyncedAt{};
    std::optional<std::string> lastCheckedAt{};
    std::string sourceUrl;
    std::optional<std::string> catalogVersion{};
    QuilAICatalogOrigin origin = QuilAICatalogOrigin::bundled;
    bool operator==(const QuilAIModelSyncMeta&) const = default;
};

// A model installed on a local model server, as discovery found it.
struct QuilAIDiscoveredLocalModel {
    std::string id;          // "ollama/<name>" or "lmstudio/<id>"
    std::string providerId;  // "ollama" or "lmstudio"
    std::string apiModelId;  // the server's own name
    std::string displayName;
    std::optional<std::int64_t> sizeBytes{};
    std::optional<QuilAIModelSpec> catalogMatch{};
    bool operator==(const QuilAIDiscoveredLocalModel&) const = default;
};

// Decoding throws QuilDecodingError; usable as json.get<T>().
void from_json(const nlohmann::json& json, QuilAILocalizedText& value);
void to_json(nlohmann::json& json, const QuilAILocalizedText& value);
void from_json(const nlohmann::json& json, QuilAILocalizedList& value);
void to_json(nlohmann::json& json, const QuilAILocalizedList& value);
void from_json(const nlohmann::json& json, QuilAIProviderSpec& value);
void to_json(nlohmann::json& json, const QuilAIProviderSpec& value);
void from_json(const nlohmann::json& json, QuilAIModelModalities& value);
void to_json(nlohmann::json& json, const QuilAIModelModalities& value);
void from_json(const nlohmann::json& json, QuilAIModelCapabilities& value);
void to_json(nlohmann::json& json, const QuilAIModelCapabilities& value);
void from_json(const nlohmann::json& json, QuilAIModelPricing& value);
void to_json(nlohmann::json& json, const QuilAIModelPricing& value);
void from_json(const nlohmann::json& json, QuilAIModelPerformance& value);
void to_json(nlohmann::json& json, const QuilAIModelPerformance& value);
void from_json(const nlohmann::json& json, QuilAILocalModelSpecs& value);
void to_json(nlohmann::json& json, const QuilAILocalModelSpecs& value);
void from_json(const nlohmann::json& json, QuilAIModelSpec& value);
void to_json(nlohmann::json& json, const QuilAIModelSpec& value);
void from_json(const nlohmann::json& json, QuilAIModelCatalogDocument& value);
void to_json(nlohmann::json& json, const QuilAIModelCatalogDocument& value);
void from_json(const nlohmann::json& json, QuilAIModelSyncMeta& value);
void to_json(nlohmann::json& json, const QuilAIModelSyncMeta& value);

} // namespace quilkit
