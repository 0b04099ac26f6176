/*
 * Offers UTF-8 text helpers: validating bytes, trimming Unicode whitespace, lowering case,
 * caseless comparison and cutting a prefix of user-perceived characters. All except the validator
 * and the ASCII path of lowercased convert through ICU. The trimmer decodes a few bytes at a time
 * so its offsets stay in size_t.
 */
#include "QuilKit/Utilities/UnicodeText.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace quilkit {

// Checks well-formed UTF-8 by lead-byte range. Lead bytes C0, C1 and F5 to FF are refused
// outright. The first continuation byte carries the narrowed bounds, and the rest need only the
// 10xxxxxx pattern.
bool UnicodeText::isValidUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;  // overlong
            if (lead == 0xED) high = 0x9F; // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;  // overlong
            if (lead == 0xF4) high = 0x8F; // past U+10FFFF
        } else {
            return false;
        }
        // `size - i < length` also guards the reads of bytes i+1 onward that follow.
        if (size - i < length || bytes[i + 1] < low || bytes[i + 1] > high) {
            return false;
        }
        for (std::size_t k = 2; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

std::string UnicodeText::trimmingWhitespace(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    // Decode through small windows so ICU's 32-bit offsets never limit the text's length.
    std::size_t begin = 0;
    while (begin < text.size()) {
        // Four bytes is the longest UTF-8 sequence, so one window always holds one whole code
        // point.
        const auto window = static_cast<std::int32_t>(std::min<std::size_t>(text.size() - begin, 4));
        std::int32_t next = 0;
        UChar32 c = 0;
        U8_NEXT(bytes + begin, next, window, c);
        // U8_NEXT gives a negative code point on ill-formed bytes; trimming stops there and keeps
        // them.
        if (c < 0 || !u_isUWhiteSpace(c)) {
            break;
        }
        begin += static_cast<std::size_t>(next);
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Steps back by at most four bytes without going below `begin`, so the leading and
        // trailing scans never cross. Example: "  a " gives begin 2 and end 3, which is "a".
        const std::size_t windowStart = end - std::min<std::size_t>(end - begin, 4);
        auto previous = static_cast<std::int32_t>(end - windowStart);
        UChar32 c = 0;
        U8_PREV(bytes + windowStart, 0, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) {
            break;
        }
        end = windowStart + static_cast<std::size_t>(previous);
    }
    return std::string(text.substr(begin, end - begin));
}

std::string UnicodeText::lowercased(std::string_view text) {
    // Language codes and tags are plain ASCII and are lowered on every text lookup.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(text);
        std::transform(out.begin(), out.end(), out.begin(),
                       [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
        return out;
    }
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // The root locale applies no language-specific rules.
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

bool UnicodeText::equalsIgnoringCase(std::string_view a, std::string_view b) {
    const icu::UnicodeString left = icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), static_cast<std::int32_t>(a.size())));
    const icu::UnicodeString right = icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), static_cast<std::int32_t>(b.size())));
    // Compares with Unicode default case folding rather than lowering, so the result is symmetric
    // and uses no locale.
    return left.caseCompare(right, U_FOLD_CASE_DEFAULT) == 0;
}

// Counts grapheme clusters: "e" followed by a combining accent is one character. A count of 0
// gives "", and a count beyond the text gives the whole text.
std::string UnicodeText::prefixCharacters(std::string_view text, std::size_t count) {
    const icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !breaks) {
        // Without break data, fall back to code points, which agree for plain text.
        icu::UnicodeString head;
        // moveIndex32 stops at the end of the text, so a count that is too large copies
        // everything.
        unicode.extract(0, unicode.moveIndex32(0, static_cast<std::int32_t>(std::min<std::size_t>(count, INT32_MAX))), head);
        std::string out;
        head.toUTF8String(out);
        return out;
    }
    breaks->setText(unicode);
    std::int32_t end = breaks->first();
    for (std::size_t i = 0; i < count; ++i) {
        const std::int32_t next = breaks->next();
        // DONE means the text has fewer clusters than `count`.
        if (next == icu::BreakIterator::DONE) {
            end = unicode.length();
            break;
        }
        end = next;
    }
    std::string out;
    unicode.tempSubString(0, end).toUTF8String(out);
    return out;
}

} // namespace quilkit
