#pragma once

#include "QuilKit/Localization/QuilLanguage.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilkit {

namespace detail {
class LoadedLanguageCatalog;
}

// Resolves the English/Turkish text pairs written at call sites for a language: custom overrides
// first, then English and Turkish directly, then the language's catalog, then its parent
// language's catalog (pt-PT uses pt-BR, zh-Hant uses zh-Hans), then English.
//
// Catalogs are JSON files named after the language code ("de.json", or "de.json.lzfse"
// compressed) in these folders, earlier ones winning entry by entry: the registered extra
// folders (newest first), customLanguagePacksDirectory(), the main bundle's resources folder plus
// "Localizations", sharedSuiteLocalizationsDirectory(), and the source tree's
// "Resources/Localizations" (developer builds). Each language is read on first use and cached,
// a language found nowhere included, until reloadCatalogs() or registerSearchDirectory().
//
// Internally locked; any thread. The lock guards only map and list operations; files are read
// and patterns applied outside it, so lookups of cached languages never wait for a load.
class QuilLocalizationStore {
public:
    // The process-wide store that quilText() uses; created on first use with no extra folders.
    static QuilLocalizationStore& shared();

    // A store whose extra folders are `searchDirectories`, the first one winning.
    explicit QuilLocalizationStore(std::vector<std::filesystem::path> searchDirectories = {});
    ~QuilLocalizationStore();
    QuilLocalizationStore(const QuilLocalizationStore&) = delete;
    QuilLocalizationStore& operator=(const QuilLocalizationStore&) = delete;

    // The text to show for `en`/`tr` in `language`; an override or catalog entry stored under
    // `key` wins over one stored under the English text. Never fails.
    std::string resolve(const std::optional<std::string>& key, std::string_view en, std::string_view tr,
                        QuilLanguage language);
    std::string string(const std::string& key, std::string_view en, std::string_view tr, QuilLanguage language);

    // Loads and caches the catalog of any language but English and Turkish, unless cached.
    void preloadIfNeeded(QuilLanguage language);

    // Adds `directory` in front of the extra folders (an already listed folder keeps its place)
    // and empties the catalog cache.
    void registerSearchDirectory(const std::filesystem::path& directory);

    // Replaces the custom overrides, which apply to every language, English and Turkish included,
    // with the texts of `file`: a flat JSON object of strings, or a language pack whose strings
    // are taken. A ".lzfse" file is decompressed first. Throws the underlying error and keeps the
    // previous overrides: std::filesystem::filesystem_error when the file cannot be read,
    // LZFSEError when it does not decompress, QuilLocalizationPackError (the pack reading's) when
    // it is neither form.
    void loadJSONPack(const std::filesystem::path& file);
    void clearCustomPack();
    // Empties the catalog cache, so each catalog is read from disk again on its next use.
    void reloadCatalogs();

    // $XDG_DATA_HOME/Lumigrove/Localizations, shared by every application of the suite. Follows
    // the environment on each call.
    static std::filesystem::path sharedSuiteLocalizationsDirectory();
    // sharedSuiteLocalizationsDirectory()/Custom.
    static std::filesystem::path customLanguagePacksDirectory();

private:
    using CatalogPtr = std::shared_ptr<const detail::LoadedLanguageCatalog>;

    CatalogPtr catalog(QuilLanguage language);
    std::vector<std::filesystem::path> candidateDirectories();
    static CatalogPtr loadCatalogFromDisk(const std::string& code, const std::vector<std::filesystem::path>& folders);

    std::mutex lock_;
    std::map<std::string, std::string, std::less<>> customOverrides_;
    std::map<std::string, CatalogPtr, std::less<>> loadedCatalogs_;
    std::vector<std::filesystem::path> extraSearchDirectories_;
    // Counts cache resets, so that a load begun before one is not stored after it.
    std::uint64_t cacheGeneration_ = 0;
};

} // namespace quilkit
