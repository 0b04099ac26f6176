#pragma once

#include "QuilKit/Cloud/AI/QuilAIModelCatalogDocument.hpp"
#include "QuilKit/Cloud/Http/QuilHttpSession.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace quilkit {

// Owns the catalog cache (models.json exactly as downloaded, sync-meta.json) and decides which
// copy of the catalog is current: the cache, else the copy among the program's resources, else
// an empty built-in document. Refreshes it from the published catalog no more often than its
// time-to-live allows, with the stored entity tag, and asks the local model servers which models
// they have.
//
// The catalog address must be https (or http to a loopback host); redirects are followed over
// https only, at most 3, and the reply is capped at 8 MiB before it is decoded, because the
// catalog decides where users' keys are sent. Discovery asks loopback servers only, each for at
// most 1.4 s in total.
//
// Internally locked, any thread: the lock guards the in-memory pair only and is never held
// across a request, so two synchronisations at once may both ask the server (each one that
// succeeds stores its result). No operation reports a failure: each falls back to what it had.
class QuilAIModelRegistry {
public:
    static constexpr std::string_view defaultCatalogURL = "https://lumigrove.example/api/v1/ai/models.json";
    static constexpr std::string_view catalogURLDefaultsKey = "com.lumigrove.aiModelsURL";

    struct Current {
        QuilAIModelCatalogDocument document;
        QuilAIModelSyncMeta meta;
    };
    struct SyncResult {
        QuilAIModelCatalogDocument document;
        QuilAIModelSyncMeta meta;
        bool updated = false; // a new document was downloaded and stored
    };

    // No cache folder means QuilPaths::applicationSupport()/"AI". Creates nothing on disk.
    QuilAIModelRegistry(std::optional<std::filesystem::path> cacheDirectory,
                        std::optional<std::string> remoteURLOverride, std::shared_ptr<QuilHttpSession> session);

    // Made on first use with the default folder, no override and the shared curl session.
    static std::shared_ptr<QuilAIModelRegistry> shared();

    const std::filesystem::path& cacheDirectory() const { return cacheDirectory_; }
    const std::optional<std::string>& remoteURLOverride() const { return remoteURLOverride_; }
    std::filesystem::path modelsFileURL() const { return cacheDirectory_ / "models.json"; }
    std::filesystem::path metaFileURL() const { return cacheDirectory_ / "sync-meta.json"; }

    // The pair in memory; the first call reads the cache files (or the fallback) to make it.
    Current loadCurrent();
    // Asks the published catalog for a newer copy unless the current one is younger than its
    // time-to-live (at least 300 s) and `force` is false. Blocks up to about 8 s of silence.
    SyncResult syncIfNeeded(bool force, std::stop_token stop = {});
    // The models that the Ollama server and then the LM Studio server at these base addresses
    // report, matched against the current catalog. Blocks up to 1.4 s per server.
    std::vector<QuilAIDiscoveredLocalModel> discoverLocalModels(const std::string& ollamaBaseURL,
                                                                const std::string& lmStudioBaseURL,
                                                                std::stop_token stop = {});

    // The first non-blank of `override`, $LUMIGROVE_AI_MODELS_URL and the user default, trimmed;
    // else defaultCatalogURL. Any thread.
    static std::string resolvedCatalogURL(const std::optional<std::string>& override);
    // "ai-models-default.json" from the program's resources; the built-in empty document when it
    // is missing or does not decode. Any thread.
    static QuilAIModelCatalogDocument loadBundledFallback();

    // Whole UTC seconds with "Z" ("2026-01-02T03:04:05Z"); parse() accepts nothing else.
    static std::string timestamp(std::chrono::system_clock::time_point time);
    static std::optional<std::chrono::system_clock::time_point> parseTimestamp(std::string_view text);

private:
    void persistMeta(const QuilAIModelSyncMeta& meta) const;
    void persistAtomic(std::string_view data, const std::filesystem::path& target) const;
    QuilAIModelSyncMeta madeMeta(const QuilAIModelCatalogDocument& document, QuilAICatalogOrigin origin) const;

    std::filesystem::path cacheDirectory_;
    std::optional<std::string> remoteURLOverride_;
    std::shared_ptr<QuilHttpSession> session_;

    std::mutex lock_; // guards the pair below, never held across a request or a file write
    std::optional<QuilAIModelCatalogDocument> inMemoryDocument_;
    std::optional<QuilAIModelSyncMeta> inMemoryMeta_;
};

} // namespace quilkit
