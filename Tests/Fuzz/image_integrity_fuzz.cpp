// libFuzzer entry point for our own judgement of a still image's bytes: the signature sniffing,
// the cut-off checks (TIFF directory walk, ISO box walk, the RIFF and PNG tails, libjpeg's own
// reading) and the YCbCr TIFF reader's look at the first directory. Any input must be answered
// without a crash, a sanitizer report or an exception; a hang is caught by libFuzzer's -timeout.
#include "FuzzFile.hpp"

#include "QuilConvertCore/Utilities/ImageIntegrity.hpp"
#include "QuilConvertCore/Utilities/VipsRuntime.hpp"
#include "QuilConvertCore/Utilities/YCbCrTiffReader.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quilconvert::ImageIntegrity;
    // libtiff's and libjpeg's messages go where libvips routes them, as in the program.
    quilconvert::VipsRuntime::ensureStarted();
    const std::filesystem::path path = quilfuzz::writeInput(data, size, "input");
    const bool image = ImageIntegrity::looksLikeImage(path);
    const bool cutOff = ImageIntegrity::isCutOff(path);
    const auto damage = ImageIntegrity::damageOf(path);
    // The same file must be judged the same way by both questions.
    if (cutOff != (damage == quilconvert::ConversionError::ImageDamage::truncated)) {
        std::abort();
    }
    if (image) {
        ImageIntegrity::jpegDecodesWhole(path);
    }
    if (const auto layout = quilconvert::YCbCrTiffReader::layoutOf(path)) {
        if (layout->width <= 0 || layout->height <= 0) {
            std::abort();
        }
        try {
            // Small enough that a whole decode costs little per run.
            const vips::VImage decoded = quilconvert::YCbCrTiffReader::decode(path, 1 << 20);
            if (decoded.width() != layout->width && decoded.width() != layout->height) {
                std::abort();
            }
        } catch (const vips::VError&) {
            vips_error_clear();
        }
    }
    return 0;
}
