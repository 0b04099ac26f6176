// libFuzzer entry point for the LZFSE decoder: any input must either decode within the limit or be
// refused with LZFSEError. Anything else (a crash, a sanitizer report, another exception, an
// overlong output, a limit that does not hold exactly) is a finding.
#include "QuilKit/Localization/LZFSEDecoder.hpp"

#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

// Small enough that bombs cost little per run, large enough for the seed catalogs.
constexpr std::size_t fuzzOutputLimit = 8u * 1024u * 1024u;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    std::vector<std::uint8_t> out;
    try {
        out = quilkit::LZFSEDecoder::decompress(input, fuzzOutputLimit);
    } catch (const quilkit::LZFSEError&) {
        return 0;
    }
    if (out.size() > fuzzOutputLimit) {
        std::abort();
    }
    // A stream that decodes must decode the same at exactly its size and be refused one byte below.
    if (!out.empty()) {
        if (quilkit::LZFSEDecoder::decompress(input, out.size()) != out) {
            std::abort();
        }
        try {
            quilkit::LZFSEDecoder::decompress(input, out.size() - 1);
            std::abort();
        } catch (const quilkit::LZFSEError&) {
        }
    }
    return 0;
}
