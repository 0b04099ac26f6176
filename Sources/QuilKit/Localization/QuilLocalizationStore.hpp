#pragma once

#include "QuilKit/Localization/QuilLanguage.hpp"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilkit {

// Resolves the English/Turkish text pairs written at call sites for a language: custom overrides
// first, then English and Turkish directly, then the language catalogs (JSON, optionally
// compressed) found in the search folders, then English. Internally locked; any thread. The lock
// is held only for map operations, never while reading files.
class QuilLocalizationStore {
public:
    static QuilLocalizationStore& shared();

    explicit QuilLocalizationStore(std::vector<std::filesystem::path> searchDirectories = {});

    std::string resolve(const std::optional<std::string>& key, std::string_view en, std::string_view tr,
                        QuilLanguage language);
    std::string string(const std::string& key, std::string_view en, std::string_view tr, QuilLanguage language);

    // Loads and caches the catalog of any language but English and Turkish.
    void preloadIfNeeded(QuilLanguage language);

private:
    std::mutex lock_;
    std::map<std::string, std::string> customOverrides_;
    std::vector<std::filesystem::path> extraSearchDirectories_;
};

} // namespace quilkit
