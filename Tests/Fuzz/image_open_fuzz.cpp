// libFuzzer entry point for the whole path of a still picture through our code, with libvips,
// libjpeg, libtiff, libheif, libwebp and exiv2 underneath: the inspector's look at it, opening it
// as a conversion source (the loader allow-list, the animated WebP's first frame, the YCbCr TIFF
// and tiled HEIF readers, the pixel budget) and writing a small picture of it into memory. Any
// input must be converted or refused with ConversionError, without a crash or a sanitizer report;
// a hang is caught by libFuzzer's -timeout.
#include "FuzzFile.hpp"

#include "QuilConvertCore/Metadata/ExifBlock.hpp"
#include "QuilConvertCore/Metadata/MediaInspectorService.hpp"
#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Utilities/ImageSource.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quilconvert::ImageSource;
    const std::filesystem::path path = quilfuzz::writeInput(data, size, "input");
    quilconvert::MediaInspectorService().inspectImage(path);
    try {
        const ImageSource source = ImageSource::open(path);
        if (source.displayedWidth() <= 0 || source.displayedHeight() <= 0) {
            std::abort();
        }
        quilconvert::ExifBlock::read(source);
        // A small picture of it, as a preset that shrinks does; the whole picture is decoded
        // only where its decoder cannot shrink while it decodes.
        if (source.decodedPixels() > (std::uint64_t(1) << 22)) {
            return 0;
        }
        const int width = std::min(source.displayedWidth(), 64);
        const int height = std::max(1, source.displayedHeight() * width / source.displayedWidth());
        source.writeUpright(width, height, [&](const vips::VImage& picture, const quilimage::VipsDecodeWatch& decoding) {
            if (picture.width() != width || picture.height() != height) {
                std::abort();
            }
            void* buffer = nullptr;
            std::size_t length = 0;
            try {
                ImageSource::inSRGB(picture).write_to_buffer(".png", &buffer, &length);
            } catch (const vips::VError&) {
                vips_error_clear();
                throw quilconvert::ConversionError::imageEncodeFailed("png");
            }
            g_free(buffer);
            decoding.check();
        });
    } catch (const quilconvert::ConversionError&) {
    } catch (const vips::VError&) {
        vips_error_clear();
    }
    return 0;
}
