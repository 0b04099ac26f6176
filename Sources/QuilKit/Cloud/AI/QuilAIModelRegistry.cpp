/*
 * Loads, caches and refreshes the AI model catalog, and asks local model servers which models they
 * have installed. loadCurrent() resolves the pair in use from memory, then from the cache
 * directory's files, then from the bundled resource, and keeps the result in memory under lock_.
 * syncIfNeeded() starts from that pair. It skips the network while the last check is younger than
 * the document's ttl (at least 300 seconds), sends a conditional GET, and on a new catalog writes
 * body and meta before replacing the in-memory pair. discoverLocalModels() asks two loopback
 * servers under a hard deadline and matches each name against the current catalog. Network,
 * decoding and disk-write failures are caught and leave the pair already in use.
 */
#include "QuilKit/Cloud/AI/QuilAIModelRegistry.hpp"

#include "QuilKit/Cloud/Http/QuilCurlHttpSession.hpp"
#include "QuilKit/Cloud/Http/QuilUrl.hpp"
#include "QuilKit/Utilities/QuilAtomicFile.hpp"
#include "QuilKit/Utilities/QuilBundle.hpp"
#include "QuilKit/Utilities/QuilDefaults.hpp"
#include "QuilKit/Utilities/QuilPaths.hpp"
#include "QuilKit/Utilities/UnicodeText.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

namespace quilkit {

using nlohmann::json;
using Clock = std::chrono::system_clock;

namespace {

// 8 × 1024 × 1024 = 8,388,608 bytes. This cap applies to the catalog download and to each local
// server's reply.
constexpr std::int64_t catalogBodyCap = 8 * 1024 * 1024;
constexpr auto catalogTimeout = std::chrono::seconds(8);
// A server that drips the catalog cannot keep the download going past this.
constexpr auto catalogTotalTimeout = std::chrono::seconds(30);
// Each local server gets 1.4 s in total. The two are asked one after the other, so a discovery
// spends at most about 2.8 s waiting on them.
constexpr auto discoveryDeadline = std::chrono::milliseconds(1400);

// Gives nothing when the file cannot be opened or a read error sets badbit. An empty file gives an
// empty string, not nothing.
std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) {
        return std::nullopt;
    }
    return std::move(out).str();
}

// Any std::exception raised while parsing or decoding becomes nothing, so callers treat a
// malformed document like a missing one.
template <typename T> std::optional<T> decode(std::string_view bytes) {
    try {
        return json::parse(bytes).get<T>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string withoutSurroundingSlashes(std::string_view text) {
    const auto first = text.find_first_not_of('/');
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of('/');
    return std::string(text.substr(first, last - first + 1));
}

// The catalog may be read from https, or plain http on this machine (tests, a local mirror).
bool isAllowedCatalogAddress(const std::string& url) {
    const auto parsed = QuilUrl::parse(url);
    return parsed && parsed->isTrustedWebAddress();
}

// Local model servers are asked on the loopback interface only.
bool isLoopbackServer(const std::string& url) {
    const auto parsed = QuilUrl::parse(url);
    return parsed && (parsed->scheme == "http" || parsed->scheme == "https") && !parsed->hasUserInfo() &&
           parsed->isLoopbackHost();
}

// Sends a request that must be over within `deadline` in total: the session's own time-outs
// count silence only, so a timer stops the transfer when the deadline passes.
std::optional<QuilHttpResponse> sendWithDeadline(QuilHttpSession& session, const QuilHttpRequest& request,
                                                 std::chrono::milliseconds deadline, std::stop_token stop) {
    // `limit` fires either when the caller's stop token is requested (forwarded by the
    // stop_callback) or when the timer runs out.
    std::stop_source limit;
    std::stop_callback forward(stop, [&limit] { limit.request_stop(); });
    // The predicate is never true, so the wait ends only at the deadline or when `finished` is
    // requested. jthread's destructor requests `finished` and joins when this function returns, so
    // a request that ends early cancels the timer instead of waiting out the deadline. Only a real
    // timeout, with no stop requested, fires `limit`.
    std::jthread timer([&limit, deadline](std::stop_token finished) {
        std::mutex m;
        std::condition_variable_any wake;
        std::unique_lock guard(m);
        if (!wake.wait_for(guard, finished, deadline, [] { return false; }) && !finished.stop_requested()) {
            limit.request_stop();
        }
    });
    // A thrown failure, including a stopped transfer, becomes nothing, so the caller treats it
    // like an absent server.
    try {
        return session.send(request, limit.get_token());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A non-success status, an unparsable body or a top level that is not an object each give nothing.
std::optional<json> objectBody(const QuilHttpResponse& response) {
    if (!response.isSuccess()) {
        return std::nullopt;
    }
    try {
        json body = json::parse(response.body);
        return body.is_object() ? std::optional(std::move(body)) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Ollama's size in bytes: the integral part of a number inside int64, else absent.
std::optional<std::int64_t> sizeBytes(const json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<std::int64_t>();
    }
    // Unsigned values above INT64_MAX give nothing rather than wrapping to a negative size.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        return v <= static_cast<std::uint64_t>(INT64_MAX) ? std::optional<std::int64_t>(static_cast<std::int64_t>(v))
                                                           : std::nullopt;
    }
    // Truncates toward zero, so 4.7e9 gives 4700000000 and -1.5 gives -1. The bounds are -2^63
    // inclusive and 2^63 exclusive, which is the range a double converts to int64 without
    // undefined behaviour. NaN and infinities give nothing.
    if (value.is_number_float()) {
        const double v = std::trunc(value.get<double>());
        if (std::isfinite(v) && v >= -9223372036854775808.0 && v < 9223372036854775808.0) {
            return static_cast<std::int64_t>(v);
        }
    }
    return std::nullopt;
}

// The prefixed name ("ollama/" + name) is tried first, so a catalog entry for that form wins over
// one whose id or alias is the bare server name. model() trims and lower-cases both attempts.
std::optional<QuilAIModelSpec> match(const QuilAIModelCatalogDocument& document, const std::string& prefix,
                                     const std::string& name) {
    if (auto found = document.model(prefix + name)) {
        return found;
    }
    return document.model(name);
}

} // namespace

// A given cache directory is standardized. Without one, the cache is the "AI" subdirectory of the
// application support directory.
QuilAIModelRegistry::QuilAIModelRegistry(std::optional<std::filesystem::path> cacheDirectory,
                                         std::optional<std::string> remoteURLOverride,
                                         std::shared_ptr<QuilHttpSession> session)
    : cacheDirectory_(cacheDirectory ? QuilPaths::standardized(*cacheDirectory) : QuilPaths::applicationSupport() / "AI"),
      remoteURLOverride_(std::move(remoteURLOverride)), session_(std::move(session)) {}

// Uses the default cache directory, no URL override and the shared curl session; it is created
// once on first call.
std::shared_ptr<QuilAIModelRegistry> QuilAIModelRegistry::shared() {
    static const auto registry =
        std::make_shared<QuilAIModelRegistry>(std::nullopt, std::nullopt, QuilCurlHttpSession::shared());
    return registry;
}

// Floors to whole seconds, so 12:00:00.999 gives "T12:00:00Z". gmtime_r makes the fields UTC
// whatever the local zone is.
std::string QuilAIModelRegistry::timestamp(Clock::time_point time) {
    const std::time_t seconds =
        static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count());
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec);
}

std::optional<Clock::time_point> QuilAIModelRegistry::parseTimestamp(std::string_view text) {
    // Exactly YYYY-MM-DDTHH:MM:SSZ; the round trip through timegm refuses impossible dates.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z') {
        return std::nullopt;
    }
    // Reads `length` digits from `at` into `out`. Any non-digit fails, so signs and spaces are
    // refused.
    const auto number = [&](std::size_t at, std::size_t length, int& out) {
        out = 0;
        for (std::size_t i = at; i < at + length; ++i) {
            if (text[i] < '0' || text[i] > '9') {
                return false;
            }
            out = out * 10 + (text[i] - '0');
        }
        return true;
    };
    std::tm utc{};
    int year = 0, month = 0;
    if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, utc.tm_mday) || !number(11, 2, utc.tm_hour) ||
        !number(14, 2, utc.tm_min) || !number(17, 2, utc.tm_sec)) {
        return std::nullopt;
    }
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    // timegm normalises out-of-range fields in place, and comparing with this copy catches that.
    // Day 30 of month 02 comes back in month 03, and hour 24 or second 60 roll over, so each is
    // refused.
    const std::tm given = utc;
    const std::time_t seconds = ::timegm(&utc);
    if (utc.tm_year != given.tm_year || utc.tm_mon != given.tm_mon || utc.tm_mday != given.tm_mday ||
        utc.tm_hour != given.tm_hour || utc.tm_min != given.tm_min || utc.tm_sec != given.tm_sec) {
        return std::nullopt;
    }
    return Clock::time_point(std::chrono::seconds(seconds));
}

// Order of precedence: the override, then the environment variable, then the stored default under
// catalogURLDefaultsKey, then defaultCatalogURL. An absent or whitespace-only candidate is
// skipped, so an override of "  " falls through to the environment.
std::string QuilAIModelRegistry::resolvedCatalogURL(const std::optional<std::string>& override) {
    std::vector<std::optional<std::string>> candidates{override};
    if (const char* env = std::getenv("LUMIGROVE_AI_MODELS_URL")) {
        candidates.emplace_back(env);
    }
    candidates.push_back(QuilDefaults::standard().string(std::string(catalogURLDefaultsKey)));
    for (const auto& candidate : candidates) {
        if (candidate) {
            std::string trimmed = UnicodeText::trimmingWhitespace(*candidate);
            if (!trimmed.empty()) {
                return trimmed;
            }
        }
    }
    return std::string(defaultCatalogURL);
}

// Returns the bundled resource when it reads and decodes. Otherwise it returns a document with no
// providers or models, catalogVersion "fallback", a ttl of 21600 s (6 hours) and updatedAt set to
// now.
QuilAIModelCatalogDocument QuilAIModelRegistry::loadBundledFallback() {
    if (const auto resources = QuilBundle::main().resourcesDirectory) {
        if (const auto bytes = readFile(*resources / "ai-models-default.json")) {
            if (auto document = decode<QuilAIModelCatalogDocument>(*bytes)) {
                return std::move(*document);
            }
        }
    }
    QuilAIModelCatalogDocument empty;
    empty.schemaVersion = 1;
    empty.catalogVersion = "fallback";
    empty.updatedAt = timestamp(Clock::now());
    empty.ttlSeconds = 21600;
    empty.source = std::string(defaultCatalogURL);
    return empty;
}

// etag and both timestamps stay absent. For such a meta, syncIfNeeded sends no If-None-Match and
// never skips on the ttl.
QuilAIModelSyncMeta QuilAIModelRegistry::madeMeta(const QuilAIModelCatalogDocument& document,
                                                  QuilAICatalogOrigin origin) const {
    QuilAIModelSyncMeta meta;
    meta.sourceUrl = resolvedCatalogURL(remoteURLOverride_);
    meta.catalogVersion = document.catalogVersion;
    meta.origin = origin;
    return meta;
}

// Once both in-memory values are set, every later call returns them without touching the disk;
// only syncIfNeeded replaces them. The lock is held across the file reads, so concurrent first
// callers do not read the disk twice.
QuilAIModelRegistry::Current QuilAIModelRegistry::loadCurrent() {
    std::lock_guard guard(lock_);
    if (inMemoryDocument_ && inMemoryMeta_) {
        return {*inMemoryDocument_, *inMemoryMeta_};
    }
    std::optional<QuilAIModelSyncMeta> meta;
    if (const auto bytes = readFile(metaFileURL())) {
        meta = decode<QuilAIModelSyncMeta>(*bytes);
    }
    std::optional<QuilAIModelCatalogDocument> document;
    if (const auto bytes = readFile(modelsFileURL())) {
        document = decode<QuilAIModelCatalogDocument>(*bytes);
    }
    // A cached document with no models counts as missing. The bundled fallback then replaces it,
    // and any stored meta gives way to a fresh `bundled` one. A usable cached document without a
    // meta gets a `localCache` meta.
    if (document && !document->models.empty()) {
        if (!meta) {
            meta = madeMeta(*document, QuilAICatalogOrigin::localCache);
        }
    } else {
        document = loadBundledFallback();
        meta = madeMeta(*document, QuilAICatalogOrigin::bundled);
    }
    // Both branches leave document and meta set, so the dereferences below hold.
    inMemoryDocument_ = document;
    inMemoryMeta_ = meta;
    return {std::move(*document), std::move(*meta)};
}

QuilAIModelRegistry::SyncResult QuilAIModelRegistry::syncIfNeeded(bool force, std::stop_token stop) {
    Current current = loadCurrent();
    const std::string address = resolvedCatalogURL(remoteURLOverride_);
    SyncResult unchanged{current.document, current.meta, false};

    // Skips only when not forced and lastCheckedAt parses. With ttlSeconds 60 the limit is raised
    // to 300: a check 200 s ago returns the pair unchanged, while one 400 s ago goes on. An
    // unparsable timestamp counts as due.
    if (!force && current.meta.lastCheckedAt) {
        if (const auto checked = parseTimestamp(*current.meta.lastCheckedAt)) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - *checked).count();
            const std::int64_t limit = std::max<std::int64_t>(current.document.ttlSeconds, 300);
            if (elapsed < limit) {
                return unchanged;
            }
        }
    }
    // The address is resolved again on each call, so a changed setting takes effect without a new
    // registry. A refused address returns the current pair without sending anything.
    if (!isAllowedCatalogAddress(address)) {
        return unchanged;
    }

    QuilHttpRequest request;
    request.method = "GET";
    request.url = address;
    request.timeout = catalogTimeout;
    request.totalTimeout = catalogTotalTimeout;
    request.maxBodyBytes = catalogBodyCap;
    request.maxRedirects = 3;
    request.headers = {{"Accept", "application/json"}, {"User-Agent", "QuilKit-AICatalog/1.0"}};
    // A forced sync leaves out the etag, so the server sends the full body rather than 304.
    if (!force && current.meta.etag && !current.meta.etag->empty()) {
        request.headers.emplace_back("If-None-Match", *current.meta.etag);
    }
    // Taken before the request, so the stored times mark when the check started.
    const std::string now = timestamp(Clock::now());

    QuilHttpResponse response;
    try {
        response = session_->send(request, stop);
    } catch (const std::exception&) {
        return unchanged;
    }

    // A 304 keeps the document and the etag. It only moves lastCheckedAt and sourceUrl forward, on
    // disk and in memory, which restarts the ttl window.
    if (response.statusCode == 304) {
        QuilAIModelSyncMeta meta = current.meta;
        meta.lastCheckedAt = now;
        meta.sourceUrl = address;
        persistMeta(meta);
        {
            std::lock_guard guard(lock_);
            inMemoryMeta_ = meta;
        }
        return {current.document, meta, false};
    }
    // Any other non-success status, an undecodable body or a catalog without models leaves disk
    // and memory as they were, and changed stays false.
    if (!response.isSuccess()) {
        return unchanged;
    }
    auto document = decode<QuilAIModelCatalogDocument>(response.body);
    if (!document || document->models.empty()) {
        return unchanged;
    }
    QuilAIModelSyncMeta meta;
    // A response without an ETag keeps the previous one, which the next unforced sync sends as
    // If-None-Match.
    meta.etag = response.header("ETag");
    if (!meta.etag) {
        meta.etag = current.meta.etag;
    }
    meta.lastSyncedAt = now;
    meta.lastCheckedAt = now;
    meta.sourceUrl = address;
    meta.catalogVersion = document->catalogVersion;
    meta.origin = QuilAICatalogOrigin::remote;
    // The raw body is cached, not a re-encoding of the decoded document. Body and meta are written
    // one after the other, and a failure of either is ignored.
    persistAtomic(response.body, modelsFileURL());
    persistMeta(meta);
    {
        std::lock_guard guard(lock_);
        inMemoryDocument_ = *document;
        inMemoryMeta_ = meta;
    }
    return {std::move(*document), std::move(meta), true};
}

std::vector<QuilAIDiscoveredLocalModel> QuilAIModelRegistry::discoverLocalModels(const std::string& ollamaBaseURL,
                                                                                 const std::string& lmStudioBaseURL,
                                                                                 std::stop_token stop) {
    // This may be the bundled fallback when no sync has succeeded, in which case most names find
    // no match.
    const QuilAIModelCatalogDocument document = loadCurrent().document;
    std::vector<QuilAIDiscoveredLocalModel> found;
    // Non-loopback addresses are refused before sending anything. discoveryDeadline is used as the
    // session's silence and total time-outs and as the hard deadline in sendWithDeadline.
    const auto ask = [&](const std::string& url) -> std::optional<json> {
        if (!isLoopbackServer(url)) {
            return std::nullopt;
        }
        QuilHttpRequest request;
        request.method = "GET";
        request.url = url;
        request.timeout = discoveryDeadline;
        request.totalTimeout = discoveryDeadline;
        request.maxBodyBytes = catalogBodyCap;
        const auto response = sendWithDeadline(*session_, request, discoveryDeadline, stop);
        return response ? objectBody(*response) : std::nullopt;
    };

    if (const auto body = ask(withoutSurroundingSlashes(ollamaBaseURL) + "/api/tags")) {
        const auto models = body->find("models");
        if (models != body->end() && models->is_array()) {
            for (const json& element : *models) {
                if (!element.is_object()) {
                    continue;
                }
                const auto name = element.find("name");
                if (name == element.end() || !name->is_string() || name->get<std::string>().empty()) {
                    continue;
                }
                const std::string n = name->get<std::string>();
                const auto size = element.find("size");
                const auto matched = match(document, "ollama/", n);
                // An unmatched model shows its name followed by " (Ollama)". The size is read by
                // sizeBytes, which tolerates floats and out-of-range values.
                found.push_back(QuilAIDiscoveredLocalModel{
                    .id = "ollama/" + n,
                    .providerId = "ollama",
                    .apiModelId = n,
                    .displayName = matched ? matched->displayName : n + " (Ollama)",
                    .sizeBytes = size != element.end() ? sizeBytes(*size) : std::nullopt,
                    .catalogMatch = matched,
                });
            }
        }
    }

    // The second server lists models under "data", keyed by "id", and gives no size, so sizeBytes
    // stays absent.
    if (const auto body = ask(withoutSurroundingSlashes(lmStudioBaseURL) + "/models")) {
        const auto data = body->find("data");
        if (data != body->end() && data->is_array()) {
            for (const json& element : *data) {
                if (!element.is_object()) {
                    continue;
                }
                const auto id = element.find("id");
                if (id == element.end() || !id->is_string() || id->get<std::string>().empty()) {
                    continue;
                }
                const std::string n = id->get<std::string>();
                const auto matched = match(document, "lmstudio/", n);
                found.push_back(QuilAIDiscoveredLocalModel{
                    .id = "lmstudio/" + n,
                    .providerId = "lmstudio",
                    .apiModelId = n,
                    .displayName = matched ? matched->displayName : n + " (LM Studio)",
                    .sizeBytes = std::nullopt,
                    .catalogMatch = matched,
                });
            }
        }
    }
    // The first server's models come before the second's. A server that is unreachable, refused or
    // too slow contributes nothing.
    return found;
}

// A meta that fails to encode is simply not written, and the file on disk keeps its old content.
void QuilAIModelRegistry::persistMeta(const QuilAIModelSyncMeta& meta) const {
    std::string text;
    try {
        // nlohmann's objects keep their keys sorted, so this is pretty-printed with sorted keys.
        text = json(meta).dump(2);
    } catch (const std::exception&) {
        return;
    }
    persistAtomic(text, metaFileURL());
}

void QuilAIModelRegistry::persistAtomic(std::string_view data, const std::filesystem::path& target) const {
    try {
        QuilAtomicFile::write(target, data);
    } catch (const std::exception&) {
        // The cache is an optimisation: the new pair stays in memory and the next run asks again.
    }
}

} // namespace quilkit
