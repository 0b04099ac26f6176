#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quilkit {

// UTF-8 checks for bytes that come from outside (child process output). Pure; any thread.
struct QuilUTF8 {
    // True when `bytes` is well-formed UTF-8 as a whole: no stray continuation byte, no sequence
    // cut short at either end, no overlong form, surrogate or code point above U+10FFFF.
    static bool isValid(std::span<const std::uint8_t> bytes);

    // The text of `bytes`, with every maximal ill-formed subsequence replaced by one U+FFFD.
    // Never fails.
    static std::string decodeReplacingInvalid(std::span<const std::uint8_t> bytes);

    // The length of the longest start of `text` of at most `limit` bytes that does not end inside
    // a character's sequence (it stops before a continuation byte).
    static std::size_t boundedPrefixLength(std::string_view text, std::size_t limit);
};

} // namespace quilkit
