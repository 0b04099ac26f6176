#include "QuilImageCore/detail/RawDecoder.hpp"

#include <array>

namespace quilimage::detail {

bool RawDecoder::isRawExtension(std::string_view extension) {
    static constexpr std::array<std::string_view, 8> raw = {"dng", "cr2", "cr3", "nef", "arw", "raf", "orf", "rw2"};
    for (std::string_view candidate : raw) {
        if (candidate == extension) {
            return true;
        }
    }
    return false;
}

QuilBitmap::Ptr RawDecoder::decode(const std::filesystem::path&) { return nullptr; }

} // namespace quilimage::detail
