/*
 * Builds a QuilAppVersion from a bundle's optional version strings, falling back separately for
 * each field, and formats it for display or semantic-version parsing.
 */
#include "QuilKit/Utilities/QuilAppVersion.hpp"

#include "QuilKit/Utilities/UnicodeText.hpp"

namespace quilkit {
namespace {

// Trims first, so a value of only white space counts as absent; the fallback is returned
// untrimmed, e.g. "  " with "1.0.0" gives "1.0.0".
std::string valueOr(const std::optional<std::string>& value, const std::string& fallback) {
    if (value) {
        std::string trimmed = UnicodeText::trimmingWhitespace(*value);
        if (!trimmed.empty()) {
            return trimmed;
        }
    }
    return fallback;
}

} // namespace

QuilAppVersion QuilAppVersion::current(const QuilBundle& bundle, const std::string& fallbackVersion,
                                       const std::string& fallbackBuild) {
    return QuilAppVersion{valueOr(bundle.shortVersion, fallbackVersion), valueOr(bundle.buildVersion, fallbackBuild)};
}

std::string QuilAppVersion::tag() const { return "v" + shortVersion; }

std::string QuilAppVersion::detailedDisplay() const { return "v" + shortVersion + " (" + buildNumber + ")"; }

std::optional<QuilSemVer> QuilAppVersion::semVer() const { return QuilSemVer::parsing(shortVersion); }

} // namespace quilkit
