/*
 * Checks and repairs UTF-8 using ICU's U8_NEXT, which decodes one code point per step, moves the
 * offset past the bytes it consumed and yields a negative value for an ill-formed sequence. The
 * prefix helper looks only at raw bytes, trimming a byte limit back to a character boundary.
 */
#include "QuilKit/System/Process/QuilUTF8.hpp"

#include <unicode/utf8.h>

namespace quilkit {

bool QuilUTF8::isValid(std::span<const std::uint8_t> bytes) {
    const std::int64_t length = static_cast<std::int64_t>(bytes.size());
    std::int64_t offset = 0;
    while (offset < length) {
        UChar32 c;
        U8_NEXT(bytes.data(), offset, length, c);
        // The first ill-formed sequence decides the answer; an empty span counts as valid.
        if (c < 0) {
            return false;
        }
    }
    return true;
}

std::string QuilUTF8::decodeReplacingInvalid(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size());
    const std::int64_t length = static_cast<std::int64_t>(bytes.size());
    std::int64_t offset = 0;
    while (offset < length) {
        const std::int64_t start = offset;
        UChar32 c;
        // ICU consumes exactly one maximal subpart of an ill-formed sequence per step, which is
        // the substitution practice the Unicode standard recommends.
        U8_NEXT(bytes.data(), offset, length, c);
        if (c < 0) {
            // These three bytes encode U+FFFD; a well-formed code point is copied byte for byte
            // from the input instead.
            text += "\xEF\xBF\xBD";
        } else {
            text.append(reinterpret_cast<const char*>(bytes.data()) + start,
                        static_cast<std::size_t>(offset - start));
        }
    }
    return text;
}

std::size_t QuilUTF8::boundedPrefixLength(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return text.size();
    }
    std::size_t length = limit;
    // text[length] is the first byte after the prefix, and while it is a continuation byte the
    // prefix would cut a character, so the end moves back: for "aé" (61 C3 A9) with limit 2,
    // text[2] is A9 and the result is 1.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
        --length;
    }
    return length;
}

} // namespace quilkit
