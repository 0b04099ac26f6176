#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quilkit {

// Small Unicode helpers over UTF-8 text (of less than 2 GiB), shared by the readers of
// user-visible files and versions.
// Pure; any thread.
struct UnicodeText {
    // True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
    static bool isValidUtf8(std::string_view text);

    // `text` without white space and line breaks (the Unicode White_Space property) at either end.
    // Ill-formed UTF-8 at an end is kept as it is.
    static std::string trimmingWhitespace(std::string_view text);

    // Full Unicode lower-casing, independent of any locale ("İ" becomes "i̇", "ẞ" becomes "ß").
    // Ill-formed sequences come back as U+FFFD.
    static std::string lowercased(std::string_view text);

    // True when the two texts are the same under full Unicode case folding ("STRASSE" and
    // "straße" match), independent of any locale.
    static bool equalsIgnoringCase(std::string_view a, std::string_view b);

    // The first `count` user-perceived characters (grapheme clusters) of `text`, or all of it
    // when it is shorter.
    static std::string prefixCharacters(std::string_view text, std::size_t count);
};

} // namespace quilkit
