#pragma once

#include <cstddef>

namespace quiltest {

// The byte the test child writes at offset `index` of a long output. The period (53) does not
// divide 32768, so the first and the last 32768 bytes of an output differ.
inline char childPatternByte(std::size_t index) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0";
    return alphabet[index % 53];
}

} // namespace quiltest
