#pragma once

#include "QuilKit/Utilities/QuilBundle.hpp"
#include "QuilKit/Utilities/QuilSemVer.hpp"

#include <optional>
#include <string>

namespace quilkit {

// A program's short version and build number as shown to people and stamped on log lines.
// Value type; any thread.
struct QuilAppVersion {
    std::string shortVersion;
    std::string buildNumber;

    // The bundle's short version and build number, each trimmed of white space and line breaks;
    // a value that is absent or empty after trimming is replaced by its fallback, used as given.
    // Reads the bundle on every call; never fails.
    static QuilAppVersion current(const QuilBundle& bundle, const std::string& fallbackVersion,
                                  const std::string& fallbackBuild);

    // "v1.4.0".
    std::string tag() const;
    // "v1.4.0 (112)".
    std::string detailedDisplay() const;
    // The short version as a semantic version; absent when it does not parse.
    std::optional<QuilSemVer> semVer() const;

    friend bool operator==(const QuilAppVersion&, const QuilAppVersion&) = default;
};

} // namespace quilkit
