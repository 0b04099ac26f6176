/*
 * Builds the three kinds of process error and fixes their English text at construction, so what()
 * can hand out a pointer into a member that lives as long as the error. description() picks
 * English or Turkish through quilText, except for nonZeroExit, which is always the English text
 * because turkish() returns english() for it.
 */
#include "QuilKit/System/Process/QuilProcessError.hpp"

#include "QuilKit/Localization/QuilText.hpp"
#include "QuilKit/Utilities/UnicodeText.hpp"

#include <charconv>

namespace quilkit {
namespace {

// A 32-bit value takes at most 11 characters ("-2147483648"), so the 16-byte buffer always holds
// the result.
std::string decimal(std::int32_t value) {
    char buffer[16];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, end);
}

} // namespace

QuilProcessError::QuilProcessError(Kind kind, std::string executableName, std::int32_t exitCode,
                                   std::string stderrText)
    : kind_(kind), executableName_(std::move(executableName)), exitCode_(exitCode),
      stderrText_(std::move(stderrText)) {
    // This must run after every member is initialised, since english() reads kind_,
    // executableName_ and stderrText_.
    english_ = english();
}

QuilProcessError QuilProcessError::binaryNotFound(std::string executableName) {
    return QuilProcessError(Kind::binaryNotFound, std::move(executableName), 0, {});
}

QuilProcessError QuilProcessError::nonZeroExit(std::int32_t exitCode, std::string stderrText) {
    return QuilProcessError(Kind::nonZeroExit, {}, exitCode, std::move(stderrText));
}

QuilProcessError QuilProcessError::cancelled() { return QuilProcessError(Kind::cancelled, {}, 0, {}); }

std::string QuilProcessError::description() const { return description(QuilLanguage::current()); }

std::string QuilProcessError::description(QuilLanguage language) const {
    if (kind_ == Kind::nonZeroExit) {
        return english_;
    }
    return quilText(english_, turkish(), language);
}

std::string QuilProcessError::english() const {
    switch (kind_) {
    case Kind::binaryNotFound:
        return "Required executable '" + executableName_ + "' was not found.";
    case Kind::nonZeroExit:
        // The child's own message replaces the generic one: stderr "  error: x\n" gives "error:
        // x". Stderr that is empty or only whitespace gives "Process exited with code 2." for code
        // 2.
        if (std::string trimmed = UnicodeText::trimmingWhitespace(stderrText_); !trimmed.empty()) {
            return trimmed;
        }
        return "Process exited with code " + decimal(exitCode_) + ".";
    case Kind::cancelled:
        return "Operation cancelled.";
    }
    return {};
}

std::string QuilProcessError::turkish() const {
    switch (kind_) {
    case Kind::binaryNotFound:
        return "Gerekli '" + executableName_ + "' aracı bulunamadı.";
    case Kind::nonZeroExit:
        return english();
    case Kind::cancelled:
        return "İşlem iptal edildi.";
    }
    return {};
}

} // namespace quilkit
