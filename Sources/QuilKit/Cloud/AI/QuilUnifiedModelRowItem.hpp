#pragma once

#include "QuilKit/Cloud/AI/QuilAIModelCatalogDocument.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilkit {

// The filter chips of the AI settings card's model list, in chip order. Value; any thread.
class QuilAIModelFilterCategory {
public:
    enum Case : std::uint8_t { all, lumigrove, cloud, local, installed, reasoning, vision };
    constexpr QuilAIModelFilterCategory(Case value) : value_(value) {}
    constexpr Case value() const { return value_; }
    friend constexpr bool operator==(QuilAIModelFilterCategory, QuilAIModelFilterCategory) = default;

    std::string_view rawValue() const;
    std::string_view id() const { return rawValue(); }
    static std::optional<QuilAIModelFilterCategory> fromRawValue(std::string_view text);
    static const std::vector<QuilAIModelFilterCategory>& allCases();

    // The chip text; "Lumigrove" is the maker's name in every language.
    std::string title(QuilLanguage language) const;

private:
    Case value_;
};

// One selectable model as every section of the AI settings card sees it: a managed model of the
// credits gateway, a catalog model, or a model found on a local server. Plain value; any thread.
struct QuilUnifiedModelRowItem {
    std::string id;
    std::string apiModelId;
    std::string displayName;
    std::string providerId;
    std::string vendor;
    bool isLumigroveManaged = false;
    bool isManagedAutoRouter = false;
    bool isLocal = false;
    bool isInstalledLocally = false;
    std::int64_t contextWindow = 0; // 0 when unknown
    std::optional<QuilAIModelPricing> pricing{};
    std::optional<double> minRamGb{};
    std::optional<double> recommendedRamGb{};
    std::optional<std::int64_t> localSizeBytes{};
    QuilAIRamFit ramFit = QuilAIRamFit::cloud;
    bool supportsVision = false;
    bool supportsReasoning = false;
    bool supportsTools = false;
    std::string summaryText;
    std::vector<std::string> tags;
    std::int64_t sortPriority = 0; // smaller first
    std::optional<std::string> ollamaTag{};

    // Passes the category's test and, for a query that is not blank, holds it (trimmed,
    // lower-cased) in the lower-cased name, API model id, vendor, provider, summary or a tag.
    bool matches(QuilAIModelFilterCategory category, std::string_view query) const;
    bool operator==(const QuilUnifiedModelRowItem&) const = default;
};

// Merges the managed models, the models of local servers the catalog does not know and the
// catalog's models into one list, without duplicates, in list order. Pure; any thread.
struct QuilUnifiedCatalogBuilder {
    // `hostRamGB` is this machine's memory in 2^30 bytes (QuilAIModelSpec::hostPhysicalMemoryGB()).
    static std::vector<QuilUnifiedModelRowItem> buildRows(const QuilAIModelCatalogDocument& document,
                                                          const std::vector<QuilAIDiscoveredLocalModel>& discoveredLocal,
                                                          QuilLanguage language, double hostRamGB);
    static std::vector<QuilUnifiedModelRowItem> buildRows(const QuilAIModelCatalogDocument& document,
                                                          const std::vector<QuilAIDiscoveredLocalModel>& discoveredLocal,
                                                          QuilLanguage language) {
        return buildRows(document, discoveredLocal, language, QuilAIModelSpec::hostPhysicalMemoryGB());
    }
};

} // namespace quilkit
