#include "QuilKit/Localization/QuilLocalizationStore.hpp"

namespace quilkit {

QuilLocalizationStore& QuilLocalizationStore::shared() {
    static QuilLocalizationStore store;
    return store;
}

QuilLocalizationStore::QuilLocalizationStore(std::vector<std::filesystem::path> searchDirectories)
    : extraSearchDirectories_(std::move(searchDirectories)) {}

std::string QuilLocalizationStore::resolve(const std::optional<std::string>& key, std::string_view en,
                                           std::string_view tr, QuilLanguage language) {
    {
        std::lock_guard guard(lock_);
        if (key) {
            if (auto it = customOverrides_.find(*key); it != customOverrides_.end() && !it->second.empty()) {
                return it->second;
            }
        }
        if (auto it = customOverrides_.find(std::string(en)); it != customOverrides_.end() && !it->second.empty()) {
            return it->second;
        }
    }
    if (language == QuilLanguage::tr && !tr.empty()) {
        return std::string(tr);
    }
    return std::string(en);
}

std::string QuilLocalizationStore::string(const std::string& key, std::string_view en, std::string_view tr,
                                          QuilLanguage language) {
    return resolve(key, en, tr, language);
}

void QuilLocalizationStore::preloadIfNeeded(QuilLanguage) {}

} // namespace quilkit
