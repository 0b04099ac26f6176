#pragma once

#include "QuilKit/Localization/QuilLanguage.hpp"

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilkit {

// One release of an application's history: one line of "release-log.jsonl". Value type; any
// thread.
struct QuilReleaseLogRecord {
    std::string timestamp;              // "timestamp", ISO 8601
    std::string app;                    // "app"
    std::string fromVersion = "0.0.0";  // "fromVersion"
    std::string toVersion = "1.0.0";    // "toVersion"
    int fromBuild = 0;                  // "fromBuild"
    int toBuild = 100;                  // "toBuild"
    std::string bumpKind = "patch";     // "bumpKind": meant to hold a QuilVersionBumpKind code; any text
    std::string section = "Changed";    // "section"
    std::string summary;                // "summary"
    std::vector<std::string> details;   // "details"
    std::map<std::string, std::string> summaryI18n;              // "summary_i18n", language code -> text
    std::map<std::string, std::vector<std::string>> detailsI18n; // "details_i18n"
    std::string gitCommit;              // "gitCommit"

    // timestamp-app-toVersion-toBuild, e.g. "2024-05-01T10:00:00Z-QuilConvert-1.0.0-100".
    std::string id() const;
    // The first ten characters of the timestamp (its date), or all of it when shorter.
    std::string shortDate() const;

    // The summary for `language`: its own non-empty translation, then for pt-PT the pt-BR one
    // and for zh-Hant the zh-Hans one, then the English one, else `summary`.
    std::string localizedSummary(QuilLanguage language) const;
    // The same order over the detail lists, where only a non-empty list counts; else `details`.
    std::vector<std::string> localizedDetails(QuilLanguage language) const;

    // Decodes one line. Every key is optional and a missing or null key takes the default above;
    // unknown keys are ignored. Absent when the line is not a JSON object or a key holds a value
    // of the wrong type (null members inside the lists and maps included).
    static std::optional<QuilReleaseLogRecord> decode(std::string_view line);

    friend bool operator==(const QuilReleaseLogRecord&, const QuilReleaseLogRecord&) = default;
};

// JSON with every field under its key. Decoding follows decode() and throws
// nlohmann::json::exception where decode() gives absent.
void to_json(nlohmann::json& json, const QuilReleaseLogRecord& record);
void from_json(const nlohmann::json& json, QuilReleaseLogRecord& record);

} // namespace quilkit
