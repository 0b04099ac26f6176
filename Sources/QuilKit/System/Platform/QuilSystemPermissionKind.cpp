/*
 * Maps each permission case to its fixed name and back. fromRawValue scans allCases() and compares
 * names, so a new case needs an entry in both rawValue() and allCases().
 */
#include "QuilKit/System/Platform/QuilSystemPermissionKind.hpp"

namespace quilkit {

std::string QuilSystemPermissionKind::rawValue() const {
    switch (value_) {
    case accessibility: return "accessibility";
    case screenRecording: return "screenRecording";
    case systemAudio: return "systemAudio";
    }
    // Reached only for a value outside the three cases. The empty name it returns is never matched
    // by fromRawValue.
    return "";
}

std::optional<std::string> QuilSystemPermissionKind::settingsURL() const { return std::nullopt; }

std::optional<QuilSystemPermissionKind> QuilSystemPermissionKind::fromRawValue(std::string_view raw) {
    for (const QuilSystemPermissionKind kind : allCases()) {
        if (kind.rawValue() == raw) {
            return kind;
        }
    }
    return std::nullopt;
}

const std::vector<QuilSystemPermissionKind>& QuilSystemPermissionKind::allCases() {
    static const std::vector<QuilSystemPermissionKind> cases = {accessibility, screenRecording, systemAudio};
    return cases;
}

} // namespace quilkit
