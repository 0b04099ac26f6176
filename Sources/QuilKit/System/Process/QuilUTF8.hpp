#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quilkit {

// UTF-8 checks for bytes that come from outside (child process output). Pure; any thread.
struct QuilUTF8 {
    // True when `bytes` is well-formed UTF-8 as a whole: no stray continuation byte, no sequence
    // cut short at either end, no overlong form, surrogate or code point above U+10FFFF.
    static bool isValid(std::span<const std::uint8_t> bytes);

    // The text of `bytes`, with every maximal ill-formed subsequence replaced by one U+FFFD.
    // Never fails.
    static std::string decodeReplacingInvalid(std::span<const std::uint8_t> bytes);
};

} // namespace quilkit
