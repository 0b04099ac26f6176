#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace quilkit {

// Why a compressed stream could not be decoded.
class LZFSEError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decodes LZFSE-compressed data (the published block container: raw, LZFSE v1/v2 and LZVN
// blocks, up to the end-of-stream marker; bytes after the marker are not looked at). Input is
// untrusted: every length, count, table, state and distance is checked, and `outputLimit` bounds the
// output, since a few bytes of input can legitimately expand to gigabytes. Pure; any thread.
class LZFSEDecoder {
public:
    static constexpr std::size_t defaultOutputLimit = 64u * 1024u * 1024u;

    // The decoded bytes. Throws LZFSEError for a corrupt or truncated stream (one without its
    // end-of-stream marker included), or when the output would exceed `outputLimit` bytes.
    static std::vector<std::uint8_t> decompress(std::span<const std::uint8_t> input,
                                                std::size_t outputLimit = defaultOutputLimit);
};

} // namespace quilkit
