#include "QuilKit/Localization/LZFSEDecoder.hpp"

namespace quilkit {

std::vector<std::uint8_t> LZFSEDecoder::decompress(std::span<const std::uint8_t>, std::size_t) {
    throw LZFSEError("LZFSE decoding is not available in this build");
}

} // namespace quilkit
