// libFuzzer entry point for the image engines' own way into a still picture, beside the
// converter's: the header summary (exiv2's tags, our reading of a PNG's pHYs chunk) and the
// decode into an upright sRGB bitmap, through LibRaw for a camera file's name and libvips for
// the rest. Inputs of odd length are named as a DNG, so LibRaw reads them first and libvips
// after it refuses. Any input must be read, or refused with QuilImageCoreError, without a crash
// or a sanitizer report; a hang is caught by libFuzzer's -timeout.
#include "FuzzFile.hpp"

#include "QuilConvertCore/Utilities/VipsRuntime.hpp"
#include "QuilImageCore/QuilImageCodecEngine.hpp"
#include "QuilImageCore/QuilImageCoreError.hpp"
#include "QuilImageCore/RawImageReader.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quilconvert::VipsRuntime::ensureStarted();
    const std::filesystem::path path = quilfuzz::writeInput(data, size, size % 2 ? "input.dng" : "input.png");
    const quilimage::QuilImageCodecEngine engine;
    // Decoding costs a run a great deal more than the header: only small pictures are decoded
    // (the engine's own budget is some 268 megapixels, minutes a picture under the sanitizers).
    constexpr std::int64_t smallPicture = 1 << 22;
    const auto summary = engine.inspectMetadata(path);
    if (summary && (summary->width < 0 || summary->height < 0)) {
        std::abort();
    }
    if (summary && std::int64_t(summary->width) * summary->height > smallPicture) {
        return 0;
    }
    if (size % 2) {
        try {
            quilimage::RawImageReader::readSize(path, smallPicture);
        } catch (const quilimage::RawImageReader::Error& error) {
            if (error.kind() != quilimage::RawImageReader::Error::Kind::unreadable) {
                return 0;
            }
        }
    }
    try {
        const quilimage::QuilBitmap::Ptr bitmap = engine.loadCGImage(path);
        if (!bitmap || bitmap->width() <= 0 || bitmap->height() <= 0) {
            std::abort();
        }
        engine.computeHistogram(bitmap, 16);
    } catch (const quilimage::QuilImageCoreError&) {
    }
    return 0;
}
