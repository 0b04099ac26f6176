/*
 * Describes why an external process failed (its executable was missing, it exited with a non-zero
 * code, or it was cancelled) and gives a message for the user. The constructor builds the English
 * text once into english_. description() turns it into English or Turkish through quilText. A
 * non-zero exit is the exception: it keeps one text in every language, either the tool's trimmed
 * stderr or a sentence with the exit code. The factories fill only the fields their kind reads.
 */
#include "QuilKit/System/QuilProcessError.hpp"

#include "QuilKit/Localization/QuilText.hpp"

#include <charconv>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace quilkit {
namespace {

// Whitespace and line breaks in the Unicode sense: tab, the line-break controls, NEL and every
// space, line or paragraph separator, so a stderr of only non-breaking spaces counts as blank.
bool isWhitespaceOrNewline(UChar32 c) {
    if (c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85) {
        return true;
    }
    const std::int8_t type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

std::string trimmedWhitespaceAndNewlines(const std::string& text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::int64_t length = static_cast<std::int64_t>(text.size());
    std::int64_t begin = -1; // start of the first code point to keep
    std::int64_t end = 0;    // just after the last one
    std::int64_t offset = 0;
    while (offset < length) {
        const std::int64_t start = offset;
        UChar32 c;
        // U8_NEXT moves offset past one code point, or past an ill-formed sequence, in which case
        // c is negative.
        U8_NEXT(bytes, offset, length, c);
        // An ill-formed byte is kept: it is not known to be white space.
        if (c < 0 || !isWhitespaceOrNewline(c)) {
            if (begin < 0) {
                begin = start;
            }
            end = offset;
        }
    }
    if (begin < 0) {
        return {};
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// An int32 needs at most 11 characters ("-2147483648"), so the 16-byte buffer always suffices.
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
    // This runs in the body, after the initialiser list, because english() reads the four fields
    // set there.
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
    // turkish() also returns english() for this kind, so this skips quilText and a second trim of
    // stderr.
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
        if (std::string trimmed = trimmedWhitespaceAndNewlines(stderrText_); !trimmed.empty()) {
            return trimmed;
        }
        // For example, exit code 2 with a blank stderr gives "Process exited with code 2.".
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
