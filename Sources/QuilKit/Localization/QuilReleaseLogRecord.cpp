/*
 * Decodes and encodes release records as JSON with nlohmann::json, and picks translated summaries
 * and detail lists with a language fallback. from_json reads each key through readOptional with
 * strict converters that throw the library's type_error on a wrong type. decode() parses one line
 * without exceptions and turns both a parse failure and any such throw into absent. summaries and
 * details share localized(), which tries the language's own entry, then a parent language, then
 * English.
 */
#include "QuilKit/Localization/QuilReleaseLogRecord.hpp"

#include "QuilKit/Utilities/UnicodeText.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace quilkit {
namespace {

using json = nlohmann::json;

// Throwing the library's own type_error lets callers that catch json::exception, as decode() does,
// treat it like any other decoding failure.
[[noreturn]] void wrongType(const char* what, const json& value) {
    throw json::type_error::create(302, std::string(what), &value);
}

std::string asText(const json& value) {
    if (!value.is_string()) {
        wrongType("expected a string", value);
    }
    return value.get<std::string>();
}

// Accepts only values that fit in int: 100, 100.0 and -5 give 100, 100 and -5, while 2.5,
// 3000000000 and "100" throw.
int asInteger(const json& value) {
    // Whole numbers written with a fraction part ("3.0") are whole numbers all the same.
    if (value.is_number_integer()) {
        // Non-negative integers are read as unsigned, so a large value is range-checked before
        // narrowing instead of wrapping.
        if (value.is_number_unsigned()) {
            const auto n = value.get<std::uint64_t>();
            if (n <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
                return static_cast<int>(n);
            }
        } else {
            const auto n = value.get<std::int64_t>();
            if (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max()) {
                return static_cast<int>(n);
            }
        }
    } else if (value.is_number_float()) {
        const double n = value.get<double>();
        // trunc(n) == n rejects fractions and NaN, which is unequal to itself; the bounds stop
        // infinities and out-of-range values before the cast.
        if (std::trunc(n) == n && n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max()) {
            return static_cast<int>(n);
        }
    }
    wrongType("expected an integer", value);
}

// One non-string element fails the whole list, so ["a", null] throws instead of dropping the null.
std::vector<std::string> asTextList(const json& value) {
    if (!value.is_array()) {
        wrongType("expected a list of strings", value);
    }
    std::vector<std::string> items;
    for (const json& item : value) {
        items.push_back(asText(item));
    }
    return items;
}

// Reads `key` into `field` unless it is missing or null, which keep the default.
template <typename T, typename Read>
void readOptional(const json& object, const char* key, T& field, Read read) {
    const auto it = object.find(key);
    if (it != object.end() && !it->is_null()) {
        field = read(*it);
    }
}

// A present but empty translation counts as missing, so the caller moves on to the next language
// instead of showing an empty text or list.
template <typename T>
const T* entryFor(const std::map<std::string, T>& translations, const std::string& code) {
    const auto it = translations.find(code);
    if (it == translations.end() || it->second.empty()) {
        return nullptr;
    }
    return &it->second;
}

// The translation lookup shared by summaries and detail lists.
template <typename T>
const T* localized(const std::map<std::string, T>& translations, QuilLanguage language) {
    if (const T* own = entryFor(translations, language.rawValue())) {
        return own;
    }
    if (language == QuilLanguage::ptPT) {
        if (const T* parent = entryFor(translations, "pt-BR")) {
            return parent;
        }
    }
    if (language == QuilLanguage::zhHant) {
        if (const T* parent = entryFor(translations, "zh-Hans")) {
            return parent;
        }
    }
    // English is the last translation tried; null then tells the caller to use its untranslated
    // field.
    return entryFor(translations, "en");
}

} // namespace

std::string QuilReleaseLogRecord::id() const {
    // fromVersion, fromBuild, section and the other fields take no part, so two records differing
    // only there share an id.
    return timestamp + "-" + app + "-" + toVersion + "-" + std::to_string(toBuild);
}

std::string QuilReleaseLogRecord::shortDate() const { return UnicodeText::prefixCharacters(timestamp, 10); }

std::string QuilReleaseLogRecord::localizedSummary(QuilLanguage language) const {
    const std::string* text = localized(summaryI18n, language);
    return text ? *text : summary;
}

std::vector<std::string> QuilReleaseLogRecord::localizedDetails(QuilLanguage language) const {
    const std::vector<std::string>* list = localized(detailsI18n, language);
    return list ? *list : details;
}

// Every field is written, empty ones included, so from_json of the output gives back an equal
// record.
void to_json(json& out, const QuilReleaseLogRecord& record) {
    out = json{{"timestamp", record.timestamp}, {"app", record.app},
               {"fromVersion", record.fromVersion}, {"toVersion", record.toVersion},
               {"fromBuild", record.fromBuild}, {"toBuild", record.toBuild},
               {"bumpKind", record.bumpKind}, {"section", record.section},
               {"summary", record.summary}, {"details", record.details},
               {"summary_i18n", record.summaryI18n}, {"details_i18n", record.detailsI18n},
               {"gitCommit", record.gitCommit}};
}

void from_json(const json& in, QuilReleaseLogRecord& record) {
    if (!in.is_object()) {
        wrongType("a release record must be an object", in);
    }
    // Fields go into a fresh record that is moved into `record` only at the end, so a throw part
    // way leaves the caller's record untouched, and keys never read keep the struct's defaults.
    QuilReleaseLogRecord decoded;
    readOptional(in, "timestamp", decoded.timestamp, asText);
    readOptional(in, "app", decoded.app, asText);
    readOptional(in, "fromVersion", decoded.fromVersion, asText);
    readOptional(in, "toVersion", decoded.toVersion, asText);
    readOptional(in, "fromBuild", decoded.fromBuild, asInteger);
    readOptional(in, "toBuild", decoded.toBuild, asInteger);
    readOptional(in, "bumpKind", decoded.bumpKind, asText);
    readOptional(in, "section", decoded.section, asText);
    readOptional(in, "summary", decoded.summary, asText);
    readOptional(in, "details", decoded.details, asTextList);
    readOptional(in, "summary_i18n", decoded.summaryI18n, [](const json& value) {
        if (!value.is_object()) {
            wrongType("expected a map of strings", value);
        }
        std::map<std::string, std::string> map;
        for (const auto& [code, text] : value.items()) {
            map.emplace(code, asText(text));
        }
        return map;
    });
    readOptional(in, "details_i18n", decoded.detailsI18n, [](const json& value) {
        if (!value.is_object()) {
            wrongType("expected a map of string lists", value);
        }
        std::map<std::string, std::vector<std::string>> map;
        for (const auto& [code, list] : value.items()) {
            map.emplace(code, asTextList(list));
        }
        return map;
    });
    readOptional(in, "gitCommit", decoded.gitCommit, asText);
    record = std::move(decoded);
}

std::optional<QuilReleaseLogRecord> QuilReleaseLogRecord::decode(std::string_view line) {
    // With exceptions off and no callback, malformed JSON (an empty line included) gives a
    // discarded value instead of throwing.
    const json parsed = json::parse(line.begin(), line.end(), nullptr, false);
    if (parsed.is_discarded()) {
        return std::nullopt;
    }
    // get<> runs from_json, whose type errors are turned into absent here.
    try {
        return parsed.get<QuilReleaseLogRecord>();
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

} // namespace quilkit
