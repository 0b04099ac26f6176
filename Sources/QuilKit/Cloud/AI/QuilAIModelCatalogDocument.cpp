/*
 * Converts the AI model catalog and its parts to and from JSON, and answers lookups over the
 * decoded providers and models. Each from_json checks for an object, reads required keys through
 * the req helpers, which throw a decoding error naming the key, and optional keys through the
 * optional helpers; to_json writes the same keys, with optional fields going through putOptional.
 * The catalog also supplies case-insensitive provider and model lookup, filtered model lists, a
 * RAM fit for local models against the host's physical memory, and string forms for the RAM-fit
 * and catalog-origin enumerations.
 */
#include "QuilKit/Cloud/AI/QuilAIModelCatalogDocument.hpp"

#include "QuilKit/Cloud/Http/detail/QuilJSONFields.hpp"
#include "QuilKit/Utilities/UnicodeText.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace quilkit {

using nlohmann::json;
using namespace detail;

namespace {

// Each req helper fetches a key that must be present and converts it to one type, passing the key
// name on so a failure reports which field was wrong.
std::string reqString(const json& j, const char* key) { return asString(required(j, key), key); }
bool reqBool(const json& j, const char* key) { return asBool(required(j, key), key); }
double reqDouble(const json& j, const char* key) { return asDouble(required(j, key), key); }
std::int64_t reqInt(const json& j, const char* key) { return asInt64(required(j, key), key); }
std::vector<std::string> reqList(const json& j, const char* key) { return asStringList(required(j, key), key); }

// The object check runs before get<T>, so a nested value of the wrong JSON type fails with the
// outer key's name rather than deep inside T's decoder.
template <typename T> T reqRecord(const json& j, const char* key) {
    const json& value = required(j, key);
    requireObject(value, key);
    return value.get<T>();
}

// A key that present() does not report gives nullopt; a key that is present but not an object
// still throws.
template <typename T> std::optional<T> optRecord(const json& j, const char* key) {
    const json* value = present(j, key);
    if (!value) {
        return std::nullopt;
    }
    requireObject(*value, key);
    return value->get<T>();
}

// Same rule for string lists: absent gives nullopt, present but not a string list throws.
std::optional<std::vector<std::string>> optList(const json& j, const char* key) {
    const json* value = present(j, key);
    return value ? std::optional(asStringList(*value, key)) : std::nullopt;
}

// The whole deployment string is compared after lowercasing, so "Local" and "LOCAL" count as local
// but "local-gpu" does not.
bool isLocalDeployment(const std::string& deployment) { return UnicodeText::lowercased(deployment) == "local"; }

} // namespace

// --- Localized texts --------------------------------------------------------------------------

std::string QuilAILocalizedText::resolved(QuilLanguage language) const {
    // Any language other than tr takes the English text. When the chosen text is empty the other
    // one is returned, and when both are empty the result is empty.
    if (language == QuilLanguage::tr) {
        return tr.empty() ? en : tr;
    }
    return en.empty() ? tr : en;
}

// Same fallback for lists: an empty list in the chosen language yields the other language's list.
std::vector<std::string> QuilAILocalizedList::resolved(QuilLanguage language) const {
    if (language == QuilLanguage::tr) {
        return tr.empty() ? en : tr;
    }
    return en.empty() ? tr : en;
}

void from_json(const json& j, QuilAILocalizedText& value) {
    requireObject(j, "QuilAILocalizedText");
    // Both keys are required even when one of them holds an empty text.
    value = QuilAILocalizedText{reqString(j, "tr"), reqString(j, "en")};
}

void to_json(json& j, const QuilAILocalizedText& value) {
    j = json::object();
    j["tr"] = value.tr;
    j["en"] = value.en;
}

void from_json(const json& j, QuilAILocalizedList& value) {
    requireObject(j, "QuilAILocalizedList");
    value = QuilAILocalizedList{reqList(j, "tr"), reqList(j, "en")};
}

void to_json(json& j, const QuilAILocalizedList& value) {
    j = json::object();
    j["tr"] = value.tr;
    j["en"] = value.en;
}

// --- Provider ---------------------------------------------------------------------------------

bool QuilAIProviderSpec::isLocal() const { return isLocalDeployment(deployment); }

void from_json(const json& j, QuilAIProviderSpec& value) {
    requireObject(j, "QuilAIProviderSpec");
    // Fields are decoded into a local copy and moved out at the end, so when any key throws,
    // `value` is left as it was.
    QuilAIProviderSpec v;
    v.id = reqString(j, "id");
    v.name = reqString(j, "name");
    v.shortName = reqString(j, "shortName");
    v.deployment = reqString(j, "deployment");
    v.apiFormat = reqString(j, "apiFormat");
    v.defaultBaseUrl = reqString(j, "defaultBaseUrl");
    v.chatPath = reqString(j, "chatPath");
    v.modelsPath = reqString(j, "modelsPath");
    v.authType = reqString(j, "authType");
    v.authHeader = reqString(j, "authHeader");
    v.requiresApiKey = reqBool(j, "requiresApiKey");
    v.apiKeyPrefix = reqString(j, "apiKeyPrefix");
    v.website = reqString(j, "website");
    v.apiKeyUrl = reqString(j, "apiKeyUrl");
    v.docsUrl = reqString(j, "docsUrl");
    v.status = reqString(j, "status");
    v.accentColor = reqString(j, "accentColor");
    // sortOrder is read as a 64-bit integer; a fractional or non-integer value fails through
    // asInt64.
    v.sortOrder = reqInt(j, "sortOrder");
    v.description = reqRecord<QuilAILocalizedText>(j, "description");
    value = std::move(v);
}

void to_json(json& j, const QuilAIProviderSpec& v) {
    j = json::object();
    j["id"] = v.id;
    j["name"] = v.name;
    j["shortName"] = v.shortName;
    j["deployment"] = v.deployment;
    j["apiFormat"] = v.apiFormat;
    j["defaultBaseUrl"] = v.defaultBaseUrl;
    j["chatPath"] = v.chatPath;
    j["modelsPath"] = v.modelsPath;
    j["authType"] = v.authType;
    j["authHeader"] = v.authHeader;
    j["requiresApiKey"] = v.requiresApiKey;
    j["apiKeyPrefix"] = v.apiKeyPrefix;
    j["website"] = v.website;
    j["apiKeyUrl"] = v.apiKeyUrl;
    j["docsUrl"] = v.docsUrl;
    j["status"] = v.status;
    j["accentColor"] = v.accentColor;
    j["sortOrder"] = v.sortOrder;
    j["description"] = v.description;
}

// --- Model parts ------------------------------------------------------------------------------

void from_json(const json& j, QuilAIModelModalities& value) {
    requireObject(j, "QuilAIModelModalities");
    value = QuilAIModelModalities{reqList(j, "input"), reqList(j, "output")};
}

void to_json(json& j, const QuilAIModelModalities& value) {
    j = json::object();
    j["input"] = value.input;
    j["output"] = value.output;
}

namespace {

// The capability flags with their keys, in the catalog's order.
template <typename Caps, typename Fn> void eachCapability(Caps& c, Fn&& fn) {
    fn("toolCalling", c.toolCalling);
    fn("parallelToolCalling", c.parallelToolCalling);
    fn("vision", c.vision);
    fn("reasoning", c.reasoning);
    fn("structuredOutputs", c.structuredOutputs);
    fn("jsonMode", c.jsonMode);
    fn("streaming", c.streaming);
    fn("systemPrompt", c.systemPrompt);
    fn("promptCaching", c.promptCaching);
    fn("webSearch", c.webSearch);
    fn("computerUse", c.computerUse);
    fn("codeExecution", c.codeExecution);
    fn("pdfInput", c.pdfInput);
    fn("audioInput", c.audioInput);
    fn("audioOutput", c.audioOutput);
}

} // namespace

void from_json(const json& j, QuilAIModelCapabilities& value) {
    requireObject(j, "QuilAIModelCapabilities");
    QuilAIModelCapabilities v;
    // Every capability flag is required; a catalog entry without, say, "webSearch" fails to
    // decode.
    eachCapability(v, [&](const char* key, bool& flag) { flag = reqBool(j, key); });
    value = v;
}

void to_json(json& j, const QuilAIModelCapabilities& value) {
    j = json::object();
    eachCapability(value, [&](const char* key, const bool& flag) { j[key] = flag; });
}

// An absent price counts as zero. Input 0 with output absent is free, while input 0.5 is not; the
// cached and batch prices are not considered.
bool QuilAIModelPricing::isFree() const {
    return (!inputPer1M || *inputPer1M == 0) && (!outputPer1M || *outputPer1M == 0);
}

void from_json(const json& j, QuilAIModelPricing& value) {
    requireObject(j, "QuilAIModelPricing");
    QuilAIModelPricing v;
    // Only currency and freeTierAvailable are required; every per-million price may be absent.
    v.currency = reqString(j, "currency");
    v.inputPer1M = optionalDouble(j, "inputPer1M");
    v.outputPer1M = optionalDouble(j, "outputPer1M");
    v.cachedInputPer1M = optionalDouble(j, "cachedInputPer1M");
    v.cacheWritePer1M = optionalDouble(j, "cacheWritePer1M");
    v.batchInputPer1M = optionalDouble(j, "batchInputPer1M");
    v.batchOutputPer1M = optionalDouble(j, "batchOutputPer1M");
    v.freeTierAvailable = reqBool(j, "freeTierAvailable");
    value = std::move(v);
}

void to_json(json& j, const QuilAIModelPricing& v) {
    j = json::object();
    j["currency"] = v.currency;
    putOptional(j, "inputPer1M", v.inputPer1M);
    putOptional(j, "outputPer1M", v.outputPer1M);
    putOptional(j, "cachedInputPer1M", v.cachedInputPer1M);
    putOptional(j, "cacheWritePer1M", v.cacheWritePer1M);
    putOptional(j, "batchInputPer1M", v.batchInputPer1M);
    putOptional(j, "batchOutputPer1M", v.batchOutputPer1M);
    j["freeTierAvailable"] = v.freeTierAvailable;
}

void from_json(const json& j, QuilAIModelPerformance& value) {
    requireObject(j, "QuilAIModelPerformance");
    QuilAIModelPerformance v;
    // speedTier is the one required field; every estimate and score is optional.
    v.speedTier = reqString(j, "speedTier");
    v.tokensPerSecEstimate = optionalInt64(j, "tokensPerSecEstimate");
    v.ttftMsEstimate = optionalInt64(j, "ttftMsEstimate");
    v.qualityScore = optionalInt64(j, "qualityScore");
    v.codingScore = optionalInt64(j, "codingScore");
    v.agenticScore = optionalInt64(j, "agenticScore");
    v.visionScore = optionalInt64(j, "visionScore");
    v.reasoningScore = optionalInt64(j, "reasoningScore");
    value = std::move(v);
}

void to_json(json& j, const QuilAIModelPerformance& v) {
    j = json::object();
    j["speedTier"] = v.speedTier;
    putOptional(j, "tokensPerSecEstimate", v.tokensPerSecEstimate);
    putOptional(j, "ttftMsEstimate", v.ttftMsEstimate);
    putOptional(j, "qualityScore", v.qualityScore);
    putOptional(j, "codingScore", v.codingScore);
    putOptional(j, "agenticScore", v.agenticScore);
    putOptional(j, "visionScore", v.visionScore);
    putOptional(j, "reasoningScore", v.reasoningScore);
}

void from_json(const json& j, QuilAILocalModelSpecs& value) {
    requireObject(j, "QuilAILocalModelSpecs");
    // Every field here is optional, so an empty object decodes to specs with nothing set.
    QuilAILocalModelSpecs v;
    v.parameterSizeB = optionalDouble(j, "parameterSizeB");
    v.activeParametersB = optionalDouble(j, "activeParametersB");
    v.architecture = optionalString(j, "architecture");
    v.quantizationDefault = optionalString(j, "quantizationDefault");
    v.quantizations = optList(j, "quantizations");
    v.minRamGb = optionalDouble(j, "minRamGb");
    v.recommendedRamGb = optionalDouble(j, "recommendedRamGb");
    v.diskSizeGb = optionalDouble(j, "diskSizeGb");
    v.kvCacheMbPer4k = optionalInt64(j, "kvCacheMbPer4k");
    v.appleSiliconOptimized = optionalBool(j, "appleSiliconOptimized");
    v.ollamaTag = optionalString(j, "ollamaTag");
    v.lmStudioId = optionalString(j, "lmStudioId");
    v.mlxRepo = optionalString(j, "mlxRepo");
    v.huggingFaceRepo = optionalString(j, "huggingFaceRepo");
    value = std::move(v);
}

void to_json(json& j, const QuilAILocalModelSpecs& v) {
    j = json::object();
    putOptional(j, "parameterSizeB", v.parameterSizeB);
    putOptional(j, "activeParametersB", v.activeParametersB);
    putOptional(j, "architecture", v.architecture);
    putOptional(j, "quantizationDefault", v.quantizationDefault);
    putOptional(j, "quantizations", v.quantizations);
    putOptional(j, "minRamGb", v.minRamGb);
    putOptional(j, "recommendedRamGb", v.recommendedRamGb);
    putOptional(j, "diskSizeGb", v.diskSizeGb);
    putOptional(j, "kvCacheMbPer4k", v.kvCacheMbPer4k);
    putOptional(j, "appleSiliconOptimized", v.appleSiliconOptimized);
    putOptional(j, "ollamaTag", v.ollamaTag);
    putOptional(j, "lmStudioId", v.lmStudioId);
    putOptional(j, "mlxRepo", v.mlxRepo);
    putOptional(j, "huggingFaceRepo", v.huggingFaceRepo);
}

// --- Enumerations -----------------------------------------------------------------------------

std::string_view QuilAIRamFit::rawValue() const {
    static constexpr std::string_view names[] = {"comfortable", "tight", "exceeds", "cloud"};
    // The names are indexed by value_, so their order must stay in step with the enumeration and
    // with allCases().
    return names[value_];
}

std::optional<QuilAIRamFit> QuilAIRamFit::fromRawValue(std::string_view text) {
    // Linear scan with exact, case-sensitive comparison; "Tight" or an unknown text returns
    // nullopt.
    for (QuilAIRamFit fit : allCases()) {
        if (fit.rawValue() == text) {
            return fit;
        }
    }
    return std::nullopt;
}

const std::vector<QuilAIRamFit>& QuilAIRamFit::allCases() {
    static const std::vector<QuilAIRamFit> cases{comfortable, tight, exceeds, cloud};
    return cases;
}

std::string_view QuilAICatalogOrigin::rawValue() const {
    static constexpr std::string_view names[] = {"remote", "localCache", "bundled"};
    return names[value_];
}

std::optional<QuilAICatalogOrigin> QuilAICatalogOrigin::fromRawValue(std::string_view text) {
    for (QuilAICatalogOrigin origin : allCases()) {
        if (origin.rawValue() == text) {
            return origin;
        }
    }
    return std::nullopt;
}

const std::vector<QuilAICatalogOrigin>& QuilAICatalogOrigin::allCases() {
    static const std::vector<QuilAICatalogOrigin> cases{remote, localCache, bundled};
    return cases;
}

// --- Model ------------------------------------------------------------------------------------

bool QuilAIModelSpec::isLocal() const { return isLocalDeployment(deployment); }

// Cloud models and local models without localSpecs always report cloud. Otherwise the minimum
// defaults to 8 GB and the recommended amount to 1.5 times the minimum: with neither given, a 16
// GB host is comfortable (16 ≥ 12), a 10 GB host tight and a 6 GB host exceeds; with minRamGb 16
// alone the recommended amount becomes 24.
QuilAIRamFit QuilAIModelSpec::ramFit(double hostRamGB) const {
    if (!isLocal() || !localSpecs) {
        return QuilAIRamFit::cloud;
    }
    const double minimum = localSpecs->minRamGb.value_or(8.0);
    const double recommended = localSpecs->recommendedRamGb.value_or(minimum * 1.5);
    // Comparisons with NaN are false, so a host that is not a number ends as `exceeds`.
    if (hostRamGB >= recommended) {
        return QuilAIRamFit::comfortable;
    }
    if (hostRamGB >= minimum) {
        return QuilAIRamFit::tight;
    }
    return QuilAIRamFit::exceeds;
}

double QuilAIModelSpec::hostPhysicalMemoryGB() {
    // Physical pages times page size, divided by 2^30, gives GiB. A failed sysconf (-1) or a zero
    // count returns 0, which ramFit places below any positive minimum.
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) {
        return 0;
    }
    return static_cast<double>(pages) * static_cast<double>(pageSize) / 1073741824.0;
}

void from_json(const json& j, QuilAIModelSpec& value) {
    requireObject(j, "QuilAIModelSpec");
    QuilAIModelSpec v;
    // Identity, naming, limits, modalities, capabilities and text blocks are required; dates,
    // license, pricing, performance and localSpecs are optional.
    v.id = reqString(j, "id");
    v.providerId = reqString(j, "providerId");
    v.apiModelId = reqString(j, "apiModelId");
    v.aliases = reqList(j, "aliases");
    v.displayName = reqString(j, "displayName");
    v.family = reqString(j, "family");
    v.vendor = reqString(j, "vendor");
    v.tier = reqString(j, "tier");
    v.deployment = reqString(j, "deployment");
    v.status = reqString(j, "status");
    v.releaseDate = optionalString(j, "releaseDate");
    v.knowledgeCutoff = optionalString(j, "knowledgeCutoff");
    v.license = optionalString(j, "license");
    v.contextWindow = reqInt(j, "contextWindow");
    v.maxOutputTokens = reqInt(j, "maxOutputTokens");
    v.defaultMaxOutputTokens = reqInt(j, "defaultMaxOutputTokens");
    v.defaultTemperature = reqDouble(j, "defaultTemperature");
    v.supportsTemperature = reqBool(j, "supportsTemperature");
    v.usesMaxCompletionTokens = reqBool(j, "usesMaxCompletionTokens");
    v.modalities = reqRecord<QuilAIModelModalities>(j, "modalities");
    v.capabilities = reqRecord<QuilAIModelCapabilities>(j, "capabilities");
    v.reasoningEffortLevels = reqList(j, "reasoningEffortLevels");
    v.pricing = optRecord<QuilAIModelPricing>(j, "pricing");
    v.performance = optRecord<QuilAIModelPerformance>(j, "performance");
    v.localSpecs = optRecord<QuilAILocalModelSpecs>(j, "localSpecs");
    v.recommendedFor = reqList(j, "recommendedFor");
    v.tags = reqList(j, "tags");
    v.sortOrder = reqInt(j, "sortOrder");
    v.summary = reqRecord<QuilAILocalizedText>(j, "summary");
    v.strengths = reqRecord<QuilAILocalizedList>(j, "strengths");
    v.limitations = reqRecord<QuilAILocalizedList>(j, "limitations");
    value = std::move(v);
}

void to_json(json& j, const QuilAIModelSpec& v) {
    j = json::object();
    j["id"] = v.id;
    j["providerId"] = v.providerId;
    j["apiModelId"] = v.apiModelId;
    j["aliases"] = v.aliases;
    j["displayName"] = v.displayName;
    j["family"] = v.family;
    j["vendor"] = v.vendor;
    j["tier"] = v.tier;
    j["deployment"] = v.deployment;
    j["status"] = v.status;
    putOptional(j, "releaseDate", v.releaseDate);
    putOptional(j, "knowledgeCutoff", v.knowledgeCutoff);
    putOptional(j, "license", v.license);
    j["contextWindow"] = v.contextWindow;
    j["maxOutputTokens"] = v.maxOutputTokens;
    j["defaultMaxOutputTokens"] = v.defaultMaxOutputTokens;
    j["defaultTemperature"] = v.defaultTemperature;
    j["supportsTemperature"] = v.supportsTemperature;
    j["usesMaxCompletionTokens"] = v.usesMaxCompletionTokens;
    j["modalities"] = v.modalities;
    j["capabilities"] = v.capabilities;
    j["reasoningEffortLevels"] = v.reasoningEffortLevels;
    putOptional(j, "pricing", v.pricing);
    putOptional(j, "performance", v.performance);
    putOptional(j, "localSpecs", v.localSpecs);
    j["recommendedFor"] = v.recommendedFor;
    j["tags"] = v.tags;
    j["sortOrder"] = v.sortOrder;
    j["summary"] = v.summary;
    j["strengths"] = v.strengths;
    j["limitations"] = v.limitations;
}

// --- Document ---------------------------------------------------------------------------------

std::optional<QuilAIProviderSpec> QuilAIModelCatalogDocument::provider(std::string_view id) const {
    // Ids compare ignoring case and the first match in catalog order wins; a copy is returned.
    for (const QuilAIProviderSpec& p : providers) {
        if (UnicodeText::equalsIgnoringCase(p.id, id)) {
            return p;
        }
    }
    return std::nullopt;
}

std::optional<QuilAIModelSpec> QuilAIModelCatalogDocument::model(std::string_view idOrAlias) const {
    // The query is trimmed and lowercased, and a blank query matches nothing.
    const std::string q = UnicodeText::lowercased(UnicodeText::trimmingWhitespace(idOrAlias));
    if (q.empty()) {
        return std::nullopt;
    }
    // Models are tried in catalog order; within each one id and apiModelId are checked before its
    // aliases, and the first model matching any of them wins.
    for (const QuilAIModelSpec& m : models) {
        if (UnicodeText::lowercased(m.id) == q || UnicodeText::lowercased(m.apiModelId) == q) {
            return m;
        }
        for (const std::string& alias : m.aliases) {
            if (UnicodeText::lowercased(alias) == q) {
                return m;
            }
        }
    }
    return std::nullopt;
}

std::vector<QuilAIModelSpec> QuilAIModelCatalogDocument::modelsMatching(const std::optional<std::string>& providerId,
                                                                const std::optional<std::string>& deployment,
                                                                const std::optional<std::string>& recommendedFor,
                                                                bool requiringToolCalling, bool requiringVision) const {
    std::vector<QuilAIModelSpec> result;
    for (const QuilAIModelSpec& m : models) {
        // Each text filter applies only when present and non-empty. Provider and deployment
        // compare ignoring case, while recommendedFor must match an entry exactly, case included.
        if (providerId && !providerId->empty() && !UnicodeText::equalsIgnoringCase(m.providerId, *providerId)) {
            continue;
        }
        if (deployment && !deployment->empty() && !UnicodeText::equalsIgnoringCase(m.deployment, *deployment)) {
            continue;
        }
        if (recommendedFor && !recommendedFor->empty() &&
            std::find(m.recommendedFor.begin(), m.recommendedFor.end(), *recommendedFor) == m.recommendedFor.end()) {
            continue;
        }
        // A false requirement flag adds no condition; a true one drops models lacking that
        // capability.
        if ((requiringToolCalling && !m.capabilities.toolCalling) || (requiringVision && !m.capabilities.vision)) {
            continue;
        }
        // Matches are copied out in catalog order.
        result.push_back(m);
    }
    return result;
}

void from_json(const json& j, QuilAIModelCatalogDocument& value) {
    requireObject(j, "QuilAIModelCatalogDocument");
    QuilAIModelCatalogDocument v;
    // Every top-level field is required, including both lists; an empty list is accepted.
    v.schemaVersion = reqInt(j, "schemaVersion");
    v.catalogVersion = reqString(j, "catalogVersion");
    v.updatedAt = reqString(j, "updatedAt");
    v.ttlSeconds = reqInt(j, "ttlSeconds");
    v.source = reqString(j, "source");
    v.providers = asRecordList<QuilAIProviderSpec>(required(j, "providers"), "providers");
    v.models = asRecordList<QuilAIModelSpec>(required(j, "models"), "models");
    value = std::move(v);
}

void to_json(json& j, const QuilAIModelCatalogDocument& v) {
    j = json::object();
    j["schemaVersion"] = v.schemaVersion;
    j["catalogVersion"] = v.catalogVersion;
    j["updatedAt"] = v.updatedAt;
    j["ttlSeconds"] = v.ttlSeconds;
    j["source"] = v.source;
    j["providers"] = v.providers;
    j["models"] = v.models;
}

// --- Sync record ------------------------------------------------------------------------------

void from_json(const json& j, QuilAIModelSyncMeta& value) {
    requireObject(j, "QuilAIModelSyncMeta");
    QuilAIModelSyncMeta v;
    v.etag = optionalString(j, "etag");
    v.lastSyncedAt = optionalString(j, "lastSyncedAt");
    v.lastCheckedAt = optionalString(j, "lastCheckedAt");
    v.sourceUrl = reqString(j, "sourceUrl");
    v.catalogVersion = optionalString(j, "catalogVersion");
    // origin is required and must equal one of the raw values exactly; "cache", for example,
    // throws dataCorrupted naming "origin".
    const std::string origin = reqString(j, "origin");
    const auto parsed = QuilAICatalogOrigin::fromRawValue(origin);
    if (!parsed) {
        throw QuilDecodingError(QuilDecodingError::dataCorrupted, "origin", "unknown origin \"" + origin + "\"");
    }
    v.origin = *parsed;
    value = std::move(v);
}

void to_json(json& j, const QuilAIModelSyncMeta& v) {
    j = json::object();
    putOptional(j, "etag", v.etag);
    putOptional(j, "lastSyncedAt", v.lastSyncedAt);
    putOptional(j, "lastCheckedAt", v.lastCheckedAt);
    j["sourceUrl"] = v.sourceUrl;
    putOptional(j, "catalogVersion", v.catalogVersion);
    // Written as its raw value, so fromRawValue reads it back to the same origin.
    j["origin"] = std::string(v.origin.rawValue());
}

} // namespace quilkit
