#pragma once

#include "QuilKit/Utilities/QuilLogLevel.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace quilkit {

// One line of an application log. Identified by `id`; equal when all fields are equal.
// Value type; any thread.
struct QuilLogEntry {
    std::string id;        // upper-case 36-character UUID
    std::string timestamp; // "2024-05-01T12:34:56.789Z", UTC
    QuilLogLevel level = QuilLogLevel::info;
    std::string category;  // "lifecycle", "converter"
    std::string message;   // already redacted
    std::string version;   // the program's short version when the line was written
    std::string build;     // its build number

    // The line as it is stored: one compact JSON object with the keys in sorted order (build,
    // category, id, level, message, timestamp, version) and "/" written as "\/"; no line feed.
    // Ill-formed UTF-8 in a field is written as U+FFFD.
    std::string jsonLine() const;
    // Decodes one stored line: a JSON object with all seven keys as strings and a known level.
    // Absent for anything else.
    static std::optional<QuilLogEntry> decode(std::string_view line);

    // The plain-text export form: "[timestamp] [LEVEL] [vversion#build] [category] message".
    std::string plainTextLine() const;

    friend bool operator==(const QuilLogEntry&, const QuilLogEntry&) = default;
};

// JSON with exactly the seven keys. Decoding throws nlohmann::json::exception when a key is
// missing, a value is not a string or the level is unknown.
void to_json(nlohmann::json& json, const QuilLogEntry& entry);
void from_json(const nlohmann::json& json, QuilLogEntry& entry);

} // namespace quilkit
