/*
 * Maps a fixed table of supported languages to codes and names, matches locale tags to them, and
 * stores the user's choice. Preferred tags come from an injected provider, or else from locale
 * environment variables; resolve picks the first tag that match accepts and falls back to English.
 * The choice is kept in QuilDefaults under defaultsKey, where the system sentinel means "follow
 * the system". setCurrent and setFollowSystem write that value, preload the localization store and
 * post didChangeNotification. applyFollowSystem raises a shared, mutex-guarded depth so that
 * setCurrent calls inside its body skip the write.
 */
#include "QuilKit/Localization/QuilLanguage.hpp"

#include "QuilKit/Localization/QuilLocalizationStore.hpp"
#include "QuilKit/Utilities/QuilDefaults.hpp"
#include "QuilKit/Utilities/QuilNotificationCenter.hpp"
#include "QuilKit/Utilities/UnicodeText.hpp"

#include <nlohmann/json.hpp>

#include <unicode/coll.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace quilkit {
namespace {

// A row's position in rows is the integer value of its case, so row() and the index loops below
// depend on the table order matching Case.
struct LanguageRow {
    const char* code;
    const char* nativeName;
    const char* englishName;
};

// Declaration order: the order of allCases.
constexpr std::array<LanguageRow, QuilLanguage::caseCount> rows{{
    {"ar", "العربية", "Arabic"},
    {"az", "Azərbaycanca", "Azerbaijani"},
    {"bg", "Български", "Bulgarian"},
    {"ca", "Català", "Catalan"},
    {"cs", "Čeština", "Czech"},
    {"da", "Dansk", "Danish"},
    {"de", "Deutsch", "German"},
    {"el", "Ελληνικά", "Greek"},
    {"en", "English", "English"},
    {"es", "Español", "Spanish"},
    {"fa", "فارسی", "Persian"},
    {"fi", "Suomi", "Finnish"},
    {"fr", "Français", "French"},
    {"he", "עברית", "Hebrew"},
    {"hi", "हिन्दी", "Hindi"},
    {"hr", "Hrvatski", "Croatian"},
    {"hu", "Magyar", "Hungarian"},
    {"id", "Bahasa Indonesia", "Indonesian"},
    {"it", "Italiano", "Italian"},
    {"ja", "日本語", "Japanese"},
    {"ko", "한국어", "Korean"},
    {"ms", "Bahasa Melayu", "Malay"},
    {"nb", "Norsk Bokmål", "Norwegian Bokmål"},
    {"nl", "Nederlands", "Dutch"},
    {"pl", "Polski", "Polish"},
    {"pt-BR", "Português (Brasil)", "Portuguese (Brazil)"},
    {"pt-PT", "Português (Portugal)", "Portuguese (Portugal)"},
    {"ro", "Română", "Romanian"},
    {"ru", "Русский", "Russian"},
    {"sk", "Slovenčina", "Slovak"},
    {"sv", "Svenska", "Swedish"},
    {"th", "ไทย", "Thai"},
    {"tr", "Türkçe", "Turkish"},
    {"uk", "Українська", "Ukrainian"},
    {"vi", "Tiếng Việt", "Vietnamese"},
    {"zh-Hans", "简体中文", "Chinese (Simplified)"},
    {"zh-Hant", "繁體中文", "Chinese (Traditional)"},
}};

// Indexes by the case's integer value without a lookup.
const LanguageRow& row(QuilLanguage language) { return rows[static_cast<std::size_t>(language.value())]; }

// Decides whether equalsIgnoringCase can use plain lowercasing instead of ICU case folding.
bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Stored values and locale tags may carry any Unicode white space or line break (a no-break space
// pasted into a settings file), not only ASCII blanks.
std::string trimmed(std::string_view text) { return UnicodeText::trimmingWhitespace(text); }

std::string lowered(std::string_view text) { return UnicodeText::lowercased(text); }

// ASCII-only pairs compare by lowercasing; any other pair is converted to UTF-16 and compared with
// ICU default case folding, so non-ASCII letters in native names also match regardless of case.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (isASCII(a) && isASCII(b)) {
        return lowered(a) == lowered(b);
    }
    const auto left = icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), static_cast<std::int32_t>(a.size())));
    const auto right = icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), static_cast<std::int32_t>(b.size())));
    return left.caseCompare(right, U_FOLD_CASE_DEFAULT) == 0;
}

// substr clamps to the text's length, so a prefix longer than the text yields false instead of
// throwing.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Only setCurrent consults this depth, and only applyFollowSystem changes it.
struct PersistenceGuard {
    std::mutex lock;
    // Number of applyFollowSystem bodies currently running; setCurrent skips the stored write
    // while it is positive.
    std::int64_t suppressDepth = 0;
};

// Function-local static, so it is created once, on first use, even when first reached from several
// threads.
PersistenceGuard& persistenceGuard() {
    static PersistenceGuard guard;
    return guard;
}

// When provider is set it replaces the environment lookup in preferredLanguages.
struct ProviderSlot {
    std::mutex lock;
    QuilLanguage::PreferredLanguagesProvider provider;
};

ProviderSlot& providerSlot() {
    static ProviderSlot slot;
    return slot;
}

// The notification carries the new language as its payload.
void postChange(QuilLanguage language) {
    QuilNotificationCenter::defaultCenter().post(std::string(QuilLanguage::didChangeNotification), language);
}

} // namespace

std::string QuilLanguage::rawValue() const { return row(*this).code; }
std::string QuilLanguage::nativeName() const { return row(*this).nativeName; }
std::string QuilLanguage::englishName() const { return row(*this).englishName; }

// English gives "English", because both names are equal; German gives "Deutsch (German)".
std::string QuilLanguage::displayName() const {
    const std::string native = nativeName();
    const std::string english = englishName();
    if (equalsIgnoringCase(native, english)) {
        return native;
    }
    return native + " (" + english + ")";
}

bool QuilLanguage::isRTL() const { return value_ == ar || value_ == fa || value_ == he; }

std::optional<QuilLanguage> QuilLanguage::fallbackParent() const {
    switch (value_) {
    case ptPT: return QuilLanguage(ptBR);
    case zhHant: return QuilLanguage(zhHans);
    default: return std::nullopt;
    }
}

// Special cases aside, ASCII a–z is uppercased by subtracting 32, so "nb" gives "NB" and other
// bytes pass through unchanged.
std::string QuilLanguage::shortCode() const {
    switch (value_) {
    case ptBR: return "PT";
    case ptPT: return "PT-PT";
    case zhHans: return "ZH";
    case zhHant: return "ZH-TW";
    default: {
        std::string code = rawValue();
        std::transform(code.begin(), code.end(), code.begin(),
                       [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
        return code;
    }
    }
}

// Exact, case-sensitive lookup: "pt-BR" matches, but "pt-br" or "pt_BR" do not; match() accepts
// those.
std::optional<QuilLanguage> QuilLanguage::fromRawValue(std::string_view code) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (code == rows[i].code) {
            return QuilLanguage(static_cast<Case>(i));
        }
    }
    return std::nullopt;
}

// Built once, in declaration (Case) order.
const std::vector<QuilLanguage>& QuilLanguage::allCases() {
    static const std::vector<QuilLanguage> cases = [] {
        std::vector<QuilLanguage> all;
        for (int i = 0; i < caseCount; ++i) {
            all.emplace_back(static_cast<Case>(i));
        }
        return all;
    }();
    return cases;
}

// Sorted once by English name with the root collator. The sort is stable, so entries that compare
// equal keep declaration order. If ICU cannot create the collator, lowercased byte order is used
// instead.
const std::vector<QuilLanguage>& QuilLanguage::sortedCases() {
    static const std::vector<QuilLanguage> cases = [] {
        std::vector<QuilLanguage> sorted = allCases();
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (U_SUCCESS(status) && collator) {
            collator->setStrength(icu::Collator::SECONDARY); // letter case does not order
            std::stable_sort(sorted.begin(), sorted.end(), [&](QuilLanguage a, QuilLanguage b) {
                UErrorCode compareStatus = U_ZERO_ERROR;
                const auto left = icu::UnicodeString::fromUTF8(a.englishName());
                const auto right = icu::UnicodeString::fromUTF8(b.englishName());
                return collator->compare(left, right, compareStatus) == UCOL_LESS;
            });
        } else {
            std::stable_sort(sorted.begin(), sorted.end(), [](QuilLanguage a, QuilLanguage b) {
                return lowered(a.englishName()) < lowered(b.englishName());
            });
        }
        return sorted;
    }();
    return cases;
}

// Trims, turns underscores into dashes, then tries a case-insensitive exact code. Next come the
// Chinese, Portuguese and Norwegian families, then the first non-empty subtag against the codes.
// Examples: "zh_TW" becomes "zh-tw", which contains "-tw", so zhHant; "pt-AO" gives ptBR; "de-CH"
// has primary "de", so German.
std::optional<QuilLanguage> QuilLanguage::match(std::string_view tag) {
    std::string text = trimmed(tag);
    std::replace(text.begin(), text.end(), '_', '-');
    if (text.empty()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (equalsIgnoringCase(text, rows[i].code)) {
            return QuilLanguage(static_cast<Case>(i));
        }
    }
    const std::string t = lowered(text);
    if (t == "zh" || startsWith(t, "zh-")) {
        // Markers are searched anywhere in the tag, so "zh-Hant-CN" and "zh-HK" both give zhHant
        // and other zh tags give zhHans.
        for (const char* marker : {"hant", "-tw", "-hk", "-mo"}) {
            if (t.find(marker) != std::string::npos) {
                return QuilLanguage(zhHant);
            }
        }
        return QuilLanguage(zhHans);
    }
    if (t == "pt" || startsWith(t, "pt-")) {
        return QuilLanguage(startsWith(t, "pt-pt") ? ptPT : ptBR);
    }
    // Bokmål, Nynorsk and generic Norwegian tags all map to the single nb entry.
    if (t == "no" || t == "nb" || t == "nn" || startsWith(t, "no-") || startsWith(t, "nb-") || startsWith(t, "nn-")) {
        return QuilLanguage(nb);
    }
    std::string primary;
    std::size_t start = 0;
    // Skips empty pieces, so "-fr" yields "fr"; the <= bound lets the piece after a trailing dash
    // be examined before the npos break ends the loop.
    while (start <= t.size()) {
        const std::size_t dash = t.find('-', start);
        const std::string piece = t.substr(start, dash == std::string::npos ? std::string::npos : dash - start);
        if (!piece.empty()) {
            primary = piece;
            break;
        }
        if (dash == std::string::npos) {
            break;
        }
        start = dash + 1;
    }
    // Only reached when every piece is empty, e.g. "---", which then matches no code.
    if (primary.empty()) {
        primary = t;
    }
    // Legacy codes still reported by some systems for Hebrew and Indonesian.
    if (primary == "iw") return QuilLanguage(he);
    if (primary == "in") return QuilLanguage(id_);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (lowered(rows[i].code) == primary) {
            return QuilLanguage(static_cast<Case>(i));
        }
    }
    return std::nullopt;
}

// Tags are tried in order; an empty list, or one with no match, gives English.
QuilLanguage QuilLanguage::resolve(const std::vector<std::string>& tags) {
    for (const std::string& tag : tags) {
        if (auto language = match(tag)) {
            return *language;
        }
    }
    return QuilLanguage(en);
}

QuilLanguage QuilLanguage::systemResolved() { return resolve(preferredLanguages()); }

// Missing, blank or sentinel values follow the system. An exact code comes next, then lenient
// matching; anything unrecognised also falls back to the system language.
QuilLanguage QuilLanguage::decode(const std::optional<std::string>& value) {
    const std::string text = trimmed(value.value_or(""));
    if (text.empty() || equalsIgnoringCase(text, systemPreferenceCode)) {
        return systemResolved();
    }
    if (auto exact = fromRawValue(text)) {
        return *exact;
    }
    if (auto matched = match(text)) {
        return *matched;
    }
    return systemResolved();
}

// A missing or blank stored value reads as the sentinel, so a fresh install follows the system.
std::string QuilLanguage::storedPreferenceCode() {
    const auto stored = QuilDefaults::standard().string(std::string(defaultsKey));
    const std::string code = trimmed(stored.value_or(""));
    return code.empty() ? std::string(systemPreferenceCode) : code;
}

bool QuilLanguage::isFollowingSystem() { return equalsIgnoringCase(storedPreferenceCode(), systemPreferenceCode); }

// An unrecognised stored code does not fail; it resolves to the system language.
QuilLanguage QuilLanguage::current() {
    const std::string code = storedPreferenceCode();
    if (!equalsIgnoringCase(code, systemPreferenceCode)) {
        if (auto language = match(code)) {
            return *language;
        }
    }
    return systemResolved();
}

void QuilLanguage::setCurrent(QuilLanguage language) {
    // Depth is copied under the lock and the lock is released before calling into defaults, the
    // store and observers.
    std::int64_t depth = 0;
    {
        std::lock_guard guard(persistenceGuard().lock);
        depth = persistenceGuard().suppressDepth;
    }
    if (depth < 1) {
        QuilDefaults::standard().set(std::string(defaultsKey), language.rawValue());
    }
    // Preload and notification happen even when the stored write was suppressed.
    QuilLocalizationStore::shared().preloadIfNeeded(language);
    postChange(language);
}

// Stores the sentinel, then preloads and announces whatever the system currently resolves to.
void QuilLanguage::setFollowSystem() {
    QuilDefaults::standard().set(std::string(defaultsKey), std::string(systemPreferenceCode));
    const QuilLanguage language = systemResolved();
    QuilLocalizationStore::shared().preloadIfNeeded(language);
    postChange(language);
}

void QuilLanguage::applyFollowSystem(const std::function<void()>& body) {
    // Runs before the depth is raised, so this call's own write of the sentinel is not suppressed.
    setFollowSystem();
    {
        std::lock_guard guard(persistenceGuard().lock);
        ++persistenceGuard().suppressDepth;
    }
    // The destructor lowers the depth even if body throws, never below zero.
    struct Restore {
        ~Restore() {
            std::lock_guard guard(persistenceGuard().lock);
            persistenceGuard().suppressDepth = std::max<std::int64_t>(0, persistenceGuard().suppressDepth - 1);
        }
    } restore;
    if (body) {
        body();
    }
}

void QuilLanguage::setPreferredLanguagesProvider(PreferredLanguagesProvider provider) {
    std::lock_guard guard(providerSlot().lock);
    providerSlot().provider = std::move(provider);
}

// The provider is copied under the lock and called outside it, so a provider may itself call
// setPreferredLanguagesProvider without deadlocking.
std::vector<std::string> QuilLanguage::preferredLanguages() {
    PreferredLanguagesProvider provider;
    {
        std::lock_guard guard(providerSlot().lock);
        provider = providerSlot().provider;
    }
    return provider ? provider() : environmentPreferredLanguages();
}

// Collects LANGUAGE's colon-separated entries first, then LC_ALL, LC_MESSAGES and LANG in that
// order; duplicates are kept, since resolve only uses the first match.
std::vector<std::string> QuilLanguage::environmentPreferredLanguages() {
    // "de_DE.UTF-8@euro" names the language de_DE; C and POSIX name no language at all.
    auto clean = [](std::string_view entry) -> std::optional<std::string> {
        std::string tag(entry.substr(0, entry.find_first_of(".@")));
        tag = trimmed(tag);
        if (tag.empty() || tag == "C" || tag == "POSIX") {
            return std::nullopt;
        }
        return tag;
    };
    std::vector<std::string> tags;
    // Unset or empty variables are skipped; empty entries between colons are dropped by clean.
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        std::string_view rest(list);
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            if (auto tag = clean(rest.substr(0, colon))) {
                tags.push_back(*tag);
            }
            if (colon == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(colon + 1);
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = std::getenv(name); value && *value) {
            if (auto tag = clean(value)) {
                tags.push_back(*tag);
            }
        }
    }
    return tags;
}

// An explicit language wins; otherwise the system language is resolved on each call.
QuilLanguage QuilLanguageSelection::resolvedLanguage() const {
    return language_ ? *language_ : QuilLanguage::systemResolved();
}

// Follows the stored sentinel rather than comparing languages, so an explicit choice equal to the
// system language stays explicit.
QuilLanguageSelection QuilLanguageSelection::current() {
    return QuilLanguage::isFollowingSystem() ? system() : explicitLanguage(QuilLanguage::current());
}

} // namespace quilkit

// Non-string JSON is treated like a missing value, giving the system language instead of throwing.
quilkit::QuilLanguage nlohmann::adl_serializer<quilkit::QuilLanguage>::from_json(const nlohmann::json& json) {
    if (!json.is_string()) {
        return quilkit::QuilLanguage::decode(std::nullopt);
    }
    return quilkit::QuilLanguage::decode(json.get<std::string>());
}

// Writes the exact code, which decode reads back via fromRawValue.
void nlohmann::adl_serializer<quilkit::QuilLanguage>::to_json(nlohmann::json& json, quilkit::QuilLanguage language) {
    json = language.rawValue();
}
