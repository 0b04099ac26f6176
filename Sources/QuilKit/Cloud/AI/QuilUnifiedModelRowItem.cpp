/*
 * Turns filter-chip cases into raw names and localized titles, tests a row against a chip and a
 * search text, and builds the merged model list. buildRows fills rows in three passes: the fixed
 * managed models, then discovered local models with no catalog match, then the catalog's own
 * models. A shared `seen` set of lower-cased keys makes a later pass skip a model an earlier pass
 * already added. Discovered models are also indexed by catalog id and by name, so a catalog row
 * can be marked installed. The finished list is stably sorted by sortPriority, then by display
 * name.
 */
#include "QuilKit/Cloud/AI/QuilUnifiedModelRowItem.hpp"

#include "QuilKit/Localization/QuilText.hpp"
#include "QuilKit/Utilities/QuilSaturating.hpp"
#include "QuilKit/Utilities/UnicodeText.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace quilkit {

// --- Filter categories ------------------------------------------------------------------------

std::string_view QuilAIModelFilterCategory::rawValue() const {
    // Indexed by the Case value, so this array must keep the enum's order; e.g. `vision` (6) maps
    // to the seventh name.
    static constexpr std::string_view names[] = {"all", "lumigrove", "cloud", "local", "installed", "reasoning", "vision"};
    return names[value_];
}

// Linear search over allCases with an exact, case-sensitive comparison: "local" returns the local
// case, while "Local" returns none.
std::optional<QuilAIModelFilterCategory> QuilAIModelFilterCategory::fromRawValue(std::string_view text) {
    for (QuilAIModelFilterCategory category : allCases()) {
        if (category.rawValue() == text) {
            return category;
        }
    }
    return std::nullopt;
}

// Built once on first use. Its order is the chip order and also the order fromRawValue searches
// in.
const std::vector<QuilAIModelFilterCategory>& QuilAIModelFilterCategory::allCases() {
    static const std::vector<QuilAIModelFilterCategory> cases{all, lumigrove, cloud, local, installed, reasoning, vision};
    return cases;
}

std::string QuilAIModelFilterCategory::title(QuilLanguage language) const {
    switch (value_) {
    case all:
        return quilText("All", "Tümü", language);
    case lumigrove:
        // The same text in every language, so this case needs no quilText call.
        return "Lumigrove";
    case cloud:
        return quilText("Cloud", "Bulut", language);
    case local:
        return quilText("Local", "Yerel", language);
    case installed:
        return quilText("Installed", "Yüklü", language);
    case reasoning:
        return quilText("Reasoning", "Akıl Yürütme", language);
    case vision:
        return quilText("Vision", "Görsel", language);
    }
    return std::string(rawValue());
}

// --- Rows -------------------------------------------------------------------------------------

bool QuilUnifiedModelRowItem::matches(QuilAIModelFilterCategory category, std::string_view query) const {
    // Starts true so the `all` chip lets every row through to the text test.
    bool passes = true;
    switch (category.value()) {
    case QuilAIModelFilterCategory::all:
        break;
    case QuilAIModelFilterCategory::lumigrove:
        passes = isLumigroveManaged;
        break;
    case QuilAIModelFilterCategory::cloud:
        passes = !isLocal;
        break;
    case QuilAIModelFilterCategory::local:
        passes = isLocal;
        break;
    case QuilAIModelFilterCategory::installed:
        passes = isInstalledLocally;
        break;
    case QuilAIModelFilterCategory::reasoning:
        passes = supportsReasoning;
        break;
    case QuilAIModelFilterCategory::vision:
        passes = supportsVision;
        break;
    }
    if (!passes) {
        return false;
    }
    // The query is trimmed and lower-cased once, and each field is lower-cased per test, so
    // matching is a case-insensitive substring search; e.g. query "  Fast " finds the tag "fast".
    const std::string q = UnicodeText::lowercased(UnicodeText::trimmingWhitespace(query));
    // A blank query, empty or only whitespace, matches every row that passed the category test.
    if (q.empty()) {
        return true;
    }
    const auto holds = [&q](const std::string& text) { return UnicodeText::lowercased(text).find(q) != std::string::npos; };
    if (holds(displayName) || holds(apiModelId) || holds(vendor) || holds(providerId) || holds(summaryText)) {
        return true;
    }
    // Tags are searched last, only when none of the five text fields holds the query.
    return std::any_of(tags.begin(), tags.end(), holds);
}

// --- Builder ----------------------------------------------------------------------------------

namespace {

// One built-in managed model: the fallback values used when the catalog document does not list it,
// its texts in both languages, and its fixed sort priority.
struct ManagedModel {
    const char* modelId;
    const char* nameEn;
    const char* nameTr;
    bool autoRouter;
    std::int64_t contextWindow;
    bool vision;
    bool reasoning;
    const char* summaryEn;
    const char* summaryTr;
    std::vector<std::string> tags;
    std::int64_t sortPriority;
};

// Built once. The three entries carry priorities 0 to 2, so they sort ahead of discovered local
// rows (10 and up) and of catalog rows whose sortOrder is not negative.
const std::vector<ManagedModel>& managedModels() {
    static const std::vector<ManagedModel> models{
        {"lumigrove-auto", "Lumigrove Auto (Smart Cost Router)", "Lumigrove Auto (Akıllı Maliyet Yönlendirici)", true,
         200000, true, true,
         "Automatically routes each prompt to the best price/quality model on your shared Lumigrove Credits.",
         "Her istemi görev zorluğuna göre en verimli fiyat/kalite modeline otomatik yönlendirir.",
         {"lumigrove", "auto", "router", "smart", "credits", "recommended"}, 0},
        {"lumigrove-agent-pro", "Lumigrove Agent Pro", "Lumigrove Agent Pro", false, 200000, true, true,
         "High-capability managed model for complex reasoning, coding, and multi-step agent tasks.",
         "Karmaşık akıl yürütme, kodlama ve çok adımlı ajan görevleri için üst seviye yönetilen model.",
         {"lumigrove", "agent", "pro", "coding", "vision", "tools"}, 1},
        {"lumigrove-doc-fast", "Lumigrove Doc Fast", "Lumigrove Doc Fast", false, 128000, true, false,
         "Ultra-fast, low-cost managed model tuned for summaries, translations, email drafts, and documents.",
         "Özetleme, çeviri, e-posta taslakları ve belge iş akışları için çok hızlı ve ekonomik yönetilen model.",
         {"lumigrove", "fast", "doc", "summary", "cheap"}, 2},
    };
    return models;
}

std::string lower(std::string_view text) { return UnicodeText::lowercased(text); }

} // namespace

std::vector<QuilUnifiedModelRowItem> QuilUnifiedCatalogBuilder::buildRows(
    const QuilAIModelCatalogDocument& document, const std::vector<QuilAIDiscoveredLocalModel>& discoveredLocal,
    QuilLanguage language, double hostRamGB) {
    std::vector<QuilUnifiedModelRowItem> rows;
    // Lower-cased keys of rows already added. Managed models add both the bare id and the
    // "lumigrove/" id; other rows add "provider:apiModelId". Later passes skip any row whose key
    // is already here.
    std::unordered_set<std::string> seen;

    for (const ManagedModel& managed : managedModels()) {
        // When the catalog lists the same id, its entry replaces the fallback context window and
        // capabilities.
        const auto catalog = document.model(managed.modelId);
        QuilUnifiedModelRowItem row;
        row.id = std::string("lumigrove/") + managed.modelId;
        row.apiModelId = managed.modelId;
        row.displayName = quilText(managed.nameEn, managed.nameTr, language);
        row.providerId = "lumigrove";
        row.vendor = "Lumigrove";
        row.isLumigroveManaged = true;
        row.isManagedAutoRouter = managed.autoRouter;
        row.contextWindow = catalog ? catalog->contextWindow : managed.contextWindow;
        // The auto-router row keeps no pricing even when the catalog lists one; the other managed
        // rows take the catalog's pricing.
        if (!managed.autoRouter && catalog) {
            row.pricing = catalog->pricing;
        }
        row.ramFit = QuilAIRamFit::cloud;
        row.supportsVision = catalog ? catalog->capabilities.vision : managed.vision;
        row.supportsReasoning = catalog ? catalog->capabilities.reasoning : managed.reasoning;
        // Without a catalog entry, tool support defaults to true, because ManagedModel has no
        // fallback field for it.
        row.supportsTools = catalog ? catalog->capabilities.toolCalling : true;
        row.summaryText = quilText(managed.summaryEn, managed.summaryTr, language);
        row.tags = managed.tags;
        row.sortPriority = managed.sortPriority;
        rows.push_back(std::move(row));
        // Both key forms are recorded, so a catalog model from the same maker whose API id is
        // either form is skipped in the third pass.
        seen.insert(lower(managed.modelId));
        seen.insert(lower(std::string("lumigrove/") + managed.modelId));
    }

    // Two lookups over the discovered models: by the id of the catalog model each one matched, and
    // by name, both as "provider:apiModelId" and as the bare apiModelId. A later model with the
    // same key replaces an earlier one.
    std::unordered_map<std::string, const QuilAIDiscoveredLocalModel*> byCatalogId;
    std::unordered_map<std::string, const QuilAIDiscoveredLocalModel*> byName;
    for (const QuilAIDiscoveredLocalModel& found : discoveredLocal) {
        if (found.catalogMatch) {
            byCatalogId[lower(found.catalogMatch->id)] = &found;
        }
        byName[lower(found.providerId) + ":" + lower(found.apiModelId)] = &found;
        byName[lower(found.apiModelId)] = &found;
    }

    for (std::size_t i = 0; i < discoveredLocal.size(); ++i) {
        const QuilAIDiscoveredLocalModel& found = discoveredLocal[i];
        // A discovered model the catalog already knows gets no row here; its catalog row is marked
        // installed in the third pass instead.
        if (found.catalogMatch) {
            continue;
        }
        // Among discovered models with the same provider:apiModelId only the first gets a row,
        // because insert returns false in `second` on a repeat.
        if (!seen.insert(lower(found.providerId) + ":" + lower(found.apiModelId)).second) {
            continue;
        }
        const bool ollama = found.providerId == "ollama";
        QuilUnifiedModelRowItem row;
        row.id = found.id;
        row.apiModelId = found.apiModelId;
        row.displayName = found.displayName;
        row.providerId = found.providerId;
        row.vendor = ollama ? "Ollama" : "LM Studio";
        row.isLocal = true;
        row.isInstalledLocally = true;
        row.localSizeBytes = found.sizeBytes;
        row.ramFit = QuilAIRamFit::comfortable;
        row.supportsTools = true;
        row.summaryText = quilText("Installed locally on this computer (" + found.providerId + "). 100% offline.",
                                   "Bu bilgisayarda yerel olarak kurulu (" + found.providerId + "). %100 çevrimdışı.",
                                   language);
        row.tags = {"local", "installed", found.providerId};
        // Priority 10 plus the discovery index keeps local rows in discovery order right after the
        // managed rows. The index is clamped to int64 and the sum saturates rather than wrapping;
        // e.g. the third discovered model (index 2) gets 12.
        row.sortPriority = QuilSaturating::sum({10, static_cast<std::int64_t>(std::min<std::size_t>(i, INT64_MAX))});
        if (ollama) {
            // Only a model from the "ollama" provider uses its API model id as its tag.
            row.ollamaTag = found.apiModelId;
        }
        rows.push_back(std::move(row));
    }

    for (const QuilAIModelSpec& model : document.models) {
        // A catalog model from the managed maker is dropped when its API id, ignoring case,
        // matches either key of a managed row.
        const bool maker = UnicodeText::equalsIgnoringCase(model.providerId, "lumigrove");
        if (maker && seen.count(lower(model.apiModelId))) {
            continue;
        }
        const std::string key = lower(model.providerId) + ":" + lower(model.apiModelId);
        // Also skips a catalog model whose provider:apiModelId equals a local row added in the
        // second pass, or that repeats an earlier catalog entry.
        if (!seen.insert(key).second) {
            continue;
        }
        // The installed match is looked up by catalog id first, then by provider:apiModelId, then
        // by the spec's tag against bare names. The first hit wins.
        const QuilAIDiscoveredLocalModel* match = nullptr;
        if (const auto it = byCatalogId.find(lower(model.id)); it != byCatalogId.end()) {
            match = it->second;
        } else if (const auto byKey = byName.find(key); byKey != byName.end()) {
            match = byKey->second;
        } else if (model.localSpecs && model.localSpecs->ollamaTag) {
            if (const auto byTag = byName.find(lower(*model.localSpecs->ollamaTag)); byTag != byName.end()) {
                match = byTag->second;
            }
        }
        // Base priority is 20 when installed, 100 for other cloud models and 200 for other local
        // ones, plus the spec's sortOrder. E.g. an uninstalled local model with sortOrder 5 gets
        // 205 and sorts after a cloud model with sortOrder 5 (105).
        const std::int64_t base = match ? 20 : (model.isLocal() ? 200 : 100);
        QuilUnifiedModelRowItem row;
        row.id = model.id;
        row.apiModelId = model.apiModelId;
        row.displayName = model.displayName;
        row.providerId = model.providerId;
        row.vendor = model.vendor;
        row.isLumigroveManaged = maker;
        row.isLocal = model.isLocal();
        row.isInstalledLocally = match != nullptr;
        row.contextWindow = model.contextWindow;
        row.pricing = model.pricing;
        if (model.localSpecs) {
            row.minRamGb = model.localSpecs->minRamGb;
            row.recommendedRamGb = model.localSpecs->recommendedRamGb;
            row.ollamaTag = model.localSpecs->ollamaTag;
        }
        if (match) {
            row.localSizeBytes = match->sizeBytes;
        }
        row.ramFit = model.ramFit(hostRamGB);
        row.supportsVision = model.capabilities.vision;
        row.supportsReasoning = model.capabilities.reasoning;
        row.supportsTools = model.capabilities.toolCalling;
        row.summaryText = model.summary.resolved(language);
        row.tags = model.tags;
        // The family joins the tags, so searching for a family name finds the row.
        row.tags.push_back(model.family);
        row.sortPriority = QuilSaturating::sum({base, model.sortOrder});
        rows.push_back(std::move(row));
    }

    // Names compare in the card's language, ignoring letter case (secondary strength).
    UErrorCode status = U_ZERO_ERROR;
    // A collator for the card's language. If it cannot be created, the comparator falls back to
    // comparing lower-cased bytes.
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale(language.locale().c_str()), status));
    if (U_SUCCESS(status) && collator) {
        // At secondary strength accented and plain letters still compare as different.
        collator->setStrength(icu::Collator::SECONDARY);
    } else {
        collator.reset();
    }
    // stable_sort keeps build order for rows with equal priority whose names compare as equal.
    std::stable_sort(rows.begin(), rows.end(), [&](const QuilUnifiedModelRowItem& a, const QuilUnifiedModelRowItem& b) {
        if (a.sortPriority != b.sortPriority) {
            return a.sortPriority < b.sortPriority;
        }
        if (collator) {
            UErrorCode compareStatus = U_ZERO_ERROR;
            // Only a strict UCOL_LESS counts as less, which keeps the ordering strict; the compare
            // status is not read.
            return collator->compareUTF8(a.displayName, b.displayName, compareStatus) == UCOL_LESS;
        }
        return lower(a.displayName) < lower(b.displayName);
    });
    return rows;
}

} // namespace quilkit
