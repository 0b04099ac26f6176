/*
 * Resolves interface strings for a language by layering a custom override map, built-in English
 * and Turkish handling, and per-language catalogs read from disk. resolve consults the overrides
 * under lock_, short-circuits en and tr, then asks the language's catalog and its fallback
 * parent's. catalog() loads lazily from the folders candidateDirectories() lists, merges them
 * through loadCatalogFromDisk and caches the result per code. lock_ guards the overrides, the
 * search folders, the cache and cacheGeneration_, but disk reads run outside it. The generation
 * counter keeps a catalog read before registerSearchDirectory or reloadCatalogs from being cached
 * afterwards. Files are JSON or LZFSE-compressed JSON, in full-pack or flat-map form.
 */
#include "QuilKit/Localization/QuilLocalizationStore.hpp"

#include "QuilKit/Localization/LZFSEDecoder.hpp"
#include "QuilKit/Localization/QuilLocalizationPack.hpp"
#include "QuilKit/Localization/detail/LoadedLanguageCatalog.hpp"
#include "QuilKit/Utilities/QuilBundle.hpp"
#include "QuilKit/Utilities/QuilPaths.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quilkit {
namespace {

namespace fs = std::filesystem;
using detail::LoadedLanguageCatalog;

// Closes the descriptor on every exit from readWholeFile, including each throw after the open.
struct FileCloser {
    int fd;
    ~FileCloser() { ::close(fd); }
};

std::vector<std::uint8_t> readWholeFile(const fs::path& file) {
    // Non-blocking, so that a named pipe in a search folder cannot hold the lookup at the open;
    // only a regular file is then read at all (a pipe or device could block or never end).
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        throw fs::filesystem_error("cannot open the language pack", file,
                                   std::error_code(errno, std::generic_category()));
    }
    const FileCloser closer{fd};
    struct stat status {};
    // A failing fstat is reported like a non-regular file, with invalid_argument rather than
    // errno.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        throw fs::filesystem_error("the language pack is not a regular file", file,
                                   std::make_error_code(std::errc::invalid_argument));
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[64 * 1024];
    // Reads in 64 KiB chunks until read() returns 0; an interrupted read (EINTR) is retried, and
    // any other error throws with errno.
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw fs::filesystem_error("cannot read the language pack", file,
                                       std::error_code(errno, std::generic_category()));
        }
        if (count == 0) {
            return bytes;
        }
        bytes.insert(bytes.end(), buffer, buffer + count);
    }
}

// Only the last extension is compared, ASCII-lowercased, so "fr.json.LZFSE" counts as compressed
// and "fr.lzfse.json" does not.
bool isCompressed(const fs::path& file) {
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return extension == ".lzfse";
}

// The file's JSON text: decompressed when its last extension says so. Throws the read or
// decompression error.
std::string readJSONText(const fs::path& file) {
    std::vector<std::uint8_t> bytes = readWholeFile(file);
    if (isCompressed(file)) {
        bytes = LZFSEDecoder::decompress(bytes);
    }
    // The bytes are copied unchanged; any encoding problem surfaces later in the JSON parser.
    return std::string(bytes.begin(), bytes.end());
}

// The other accepted form of a catalog or pack: one JSON object whose members are all strings.
std::map<std::string, std::string> decodeFlatStrings(std::string_view text) {
    using Kind = QuilLocalizationPackError::Kind;
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& error) {
        throw QuilLocalizationPackError(Kind::invalidJSON, "", error.what());
    }
    if (!json.is_object()) {
        throw QuilLocalizationPackError(Kind::notAnObject, "",
                                        std::string("expected an object, found ") + json.type_name());
    }
    std::map<std::string, std::string> strings;
    for (const auto& [key, value] : json.items()) {
        if (!value.is_string()) {
            throw QuilLocalizationPackError(Kind::typeMismatch, key,
                                            std::string("expected a string, found ") + value.type_name());
        }
        strings.emplace(key, value.get<std::string>());
    }
    return strings;
}

// Empty translations are skipped, so a blank entry never overwrites a value taken from another
// folder.
void copyTranslations(const std::map<std::string, std::string>& from, std::map<std::string, std::string>& into) {
    for (const auto& [key, translation] : from) {
        if (!translation.empty()) {
            into[key] = translation;
        }
    }
}


} // namespace

QuilLocalizationStore& QuilLocalizationStore::shared() {
    static QuilLocalizationStore store;
    return store;
}

// Folders are standardized so that registerSearchDirectory's duplicate check compares like with
// like.
QuilLocalizationStore::QuilLocalizationStore(std::vector<std::filesystem::path> searchDirectories) {
    extraSearchDirectories_.reserve(searchDirectories.size());
    for (const auto& folder : searchDirectories) {
        extraSearchDirectories_.push_back(QuilPaths::standardized(folder));
    }
}

QuilLocalizationStore::~QuilLocalizationStore() = default;

std::string QuilLocalizationStore::resolve(const std::optional<std::string>& key, std::string_view en,
                                           std::string_view tr, QuilLanguage language) {
    {
        // Overrides come before the language is looked at: they apply to English and Turkish too.
        std::lock_guard guard(lock_);
        // The stable key is tried before the English text; an empty override counts as none, so
        // the lookup falls through.
        if (key) {
            if (auto it = customOverrides_.find(*key); it != customOverrides_.end() && !it->second.empty()) {
                return it->second;
            }
        }
        // Finding by string_view works because the override map uses the transparent std::less<>
        // comparator.
        if (auto it = customOverrides_.find(en); it != customOverrides_.end() && !it->second.empty()) {
            return it->second;
        }
    }
    if (language == QuilLanguage::en) {
        return std::string(en);
    }
    // Turkish comes from the caller's `tr` argument, not from a catalog; a blank `tr` falls back
    // to English.
    if (language == QuilLanguage::tr) {
        return std::string(tr.empty() ? en : tr);
    }
    // catalog() may read disk on a cache miss, and it is called with no lock held.
    if (auto translated = catalog(language)->lookup(key, en)) {
        return *translated;
    }
    // For example, a string missing from ptPT is looked up in ptBR, and English is the last
    // resort.
    if (const auto parent = language.fallbackParent()) {
        if (auto translated = catalog(*parent)->lookup(key, en)) {
            return *translated;
        }
    }
    return std::string(en);
}

std::string QuilLocalizationStore::string(const std::string& key, std::string_view en, std::string_view tr,
                                          QuilLanguage language) {
    return resolve(key, en, tr, language);
}

// English and Turkish never use catalogs, so there is nothing to load for them.
void QuilLocalizationStore::preloadIfNeeded(QuilLanguage language) {
    if (language == QuilLanguage::en || language == QuilLanguage::tr) {
        return;
    }
    catalog(language);
}

void QuilLocalizationStore::registerSearchDirectory(const std::filesystem::path& directory) {
    const fs::path folder = QuilPaths::standardized(directory);
    std::lock_guard guard(lock_);
    // A new folder goes to the front, so the most recently registered folder wins entry by entry;
    // an already known folder keeps its place. Either way the cache is emptied and the generation
    // bumped, so the next lookups re-read disk.
    if (std::find(extraSearchDirectories_.begin(), extraSearchDirectories_.end(), folder) ==
        extraSearchDirectories_.end()) {
        extraSearchDirectories_.insert(extraSearchDirectories_.begin(), folder);
    }
    loadedCatalogs_.clear();
    ++cacheGeneration_;
}

void QuilLocalizationStore::loadJSONPack(const std::filesystem::path& file) {
    const std::string text = readJSONText(file);
    std::map<std::string, std::string> strings;
    try {
        strings = decodeFlatStrings(text);
    } catch (const QuilLocalizationPackError&) {
        // Not flat: a full pack, whose patterns do not apply to overrides. Its error is the one
        // reported when this reading fails too.
        strings = QuilLocalizationPack::fromJSON(text).strings;
    }
    // Built before the lock so the lock is held only for the swap. The guard is declared after
    // `overrides` and so is destroyed first, which means the old map is freed outside the lock.
    std::map<std::string, std::string, std::less<>> overrides(strings.begin(), strings.end());
    std::lock_guard guard(lock_);
    customOverrides_.swap(overrides);
}

// Catalogs stay cached; only the override layer is dropped.
void QuilLocalizationStore::clearCustomPack() {
    std::lock_guard guard(lock_);
    customOverrides_.clear();
}

void QuilLocalizationStore::reloadCatalogs() {
    std::lock_guard guard(lock_);
    loadedCatalogs_.clear();
    ++cacheGeneration_;
}

std::filesystem::path QuilLocalizationStore::sharedSuiteLocalizationsDirectory() {
    return QuilPaths::applicationSupport() / "Localizations";
}

std::filesystem::path QuilLocalizationStore::customLanguagePacksDirectory() {
    return sharedSuiteLocalizationsDirectory() / "Custom";
}

// On a miss, the generation is recorded, the catalog is loaded without the lock, and it is stored
// only if nothing emptied the cache meanwhile. Two threads missing the same code may both load it,
// and the later insert_or_assign replaces the earlier.
QuilLocalizationStore::CatalogPtr QuilLocalizationStore::catalog(QuilLanguage language) {
    const std::string code = language.rawValue();
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(lock_);
        if (auto it = loadedCatalogs_.find(code); it != loadedCatalogs_.end()) {
            return it->second;
        }
        generation = cacheGeneration_;
    }
    CatalogPtr built = loadCatalogFromDisk(code, candidateDirectories());
    std::lock_guard guard(lock_);
    // A catalog read before the cache was emptied may predate the change that emptied it (a new
    // folder, a rewritten file): it answers this lookup but is not kept.
    if (generation == cacheGeneration_) {
        loadedCatalogs_.insert_or_assign(code, built);
    }
    return built;
}

// The order is the registered folders (newest first), then Custom, then the bundle's Localizations
// when it has resources, then the shared suite folder, then the source root's
// Resources/Localizations. An earlier folder wins per entry.
std::vector<std::filesystem::path> QuilLocalizationStore::candidateDirectories() {
    std::vector<fs::path> folders;
    {
        std::lock_guard guard(lock_);
        folders = extraSearchDirectories_;
    }
    folders.push_back(customLanguagePacksDirectory());
    if (const auto resources = QuilBundle::main().resourcesDirectory) {
        folders.push_back(*resources / "Localizations");
    }
    folders.push_back(sharedSuiteLocalizationsDirectory());
    folders.push_back(QuilBundle::sourceRoot() / "Resources" / "Localizations");
    return folders;
}

QuilLocalizationStore::CatalogPtr QuilLocalizationStore::loadCatalogFromDisk(const std::string& code,
                                                                             const std::vector<fs::path>& folders) {
    std::map<std::string, std::string> strings;
    std::map<std::string, std::string> templates;
    // Later visits overwrite: going from the last folder to the first lets earlier folders win
    // entry by entry while entries only a later folder has are kept.
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        // Within a folder the compressed file is tried first; a successful read breaks out and
        // skips the plain .json.
        for (const char* extension : {".json.lzfse", ".json"}) {
            std::string text;
            try {
                text = readJSONText(*folder / (code + extension));
            } catch (const std::exception&) {
                continue; // missing, unreadable or not decompressible: try the other file
            }
            try {
                QuilLocalizationPack pack = QuilLocalizationPack::fromJSON(text);
                // A pack with no translations is not taken. For example, flat text {"Hello":
                // "Hallo"} parses as a pack with every key ignored, so it is retried as a flat
                // map.
                if (!pack.strings.empty() || !pack.templates.empty()) {
                    copyTranslations(pack.strings, strings);
                    copyTranslations(pack.templates, templates);
                    break;
                }
            } catch (const QuilLocalizationPackError&) {
            }
            // If both readings fail, the loop moves on to the folder's other extension.
            try {
                copyTranslations(decodeFlatStrings(text), strings);
                break;
            } catch (const QuilLocalizationPackError&) {
            }
        }
    }
    // Every code without translations shares one empty catalog instance.
    if (strings.empty() && templates.empty()) {
        static const CatalogPtr empty = std::make_shared<const LoadedLanguageCatalog>();
        return empty;
    }
    return std::make_shared<const LoadedLanguageCatalog>(
        LoadedLanguageCatalog::StringMap(strings.begin(), strings.end()), templates);
}

} // namespace quilkit
