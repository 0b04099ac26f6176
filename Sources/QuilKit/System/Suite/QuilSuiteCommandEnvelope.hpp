#pragma once

#include "QuilKit/System/Suite/QuilSuiteApp.hpp"
#include "QuilKit/System/Suite/QuilSuiteCommandKind.hpp"
#include "QuilKit/Utilities/Uuid.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace quilkit {

// One suite command, as written into the target's command file (shared with every suite
// application). JSON, one compact object, keys by name:
//   "id"          string, the UUID in upper case (read in either case)
//   "timestamp"   string, ISO 8601 with whole seconds, written in UTC with "Z"
//   "sourceApp", "targetApp"  strings, QuilSuiteApp raw values
//   "kind"        string, a QuilSuiteCommandKind raw value
//   "targetPID"   integer in the 32-bit signed range, only when set
//   "targetName", "payload"   strings, only when set (an empty text is written as "")
// Missing or null optional keys read as absent; unknown keys are ignored; anything else that does
// not fit makes the whole record fail to decode. Pure value; any thread.
struct QuilSuiteCommandEnvelope {
    Uuid id;
    std::chrono::system_clock::time_point timestamp;
    QuilSuiteApp sourceApp = QuilSuiteApp::quilKill;
    QuilSuiteApp targetApp = QuilSuiteApp::quilKill;
    QuilSuiteCommandKind kind = QuilSuiteCommandKind::ramSmartOffload;
    std::optional<std::int32_t> targetPID;
    std::optional<std::string> targetName;
    std::optional<std::string> payload;

    bool operator==(const QuilSuiteCommandEnvelope&) const = default;
};

void to_json(nlohmann::json& json, const QuilSuiteCommandEnvelope& envelope);
// Throws nlohmann::json::exception for a record that does not fit (see above).
void from_json(const nlohmann::json& json, QuilSuiteCommandEnvelope& envelope);

} // namespace quilkit
