// libFuzzer entry point for our own reading of a HEIF file's metadata box (the grid, its tiles,
// their extents and properties, the thumbnail references) and the tile-by-tile decode it drives
// through libheif. Any input must be read, or refused with HeifImageReader::Error or
// vips::VError, without a crash or a sanitizer report; a hang is caught by libFuzzer's -timeout.
#include "FuzzFile.hpp"

#include "QuilConvertCore/Utilities/ImageIntegrity.hpp"
#include "QuilConvertCore/Utilities/VipsRuntime.hpp"
#include "QuilImageCore/HeifImageReader.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quilimage::HeifImageReader;
    quilconvert::VipsRuntime::ensureStarted();
    const std::filesystem::path path = quilfuzz::writeInput(data, size, "input.heic");
    const HeifImageReader::Layout layout = HeifImageReader::layoutOf(path);
    if (layout.thumbnailWidth < 0 || layout.thumbnailHeight < 0) {
        std::abort();
    }
    quilconvert::ImageIntegrity::damageOf(path);
    try {
        // As a conversion does, only a picture whose header libvips reads and that fits a budget
        // is decoded (here a small one, so that a run costs little).
        const vips::VImage header = vips::VImage::new_from_file(path.c_str(), vips::VImage::option()->set("unlimited", true));
        if (std::int64_t(header.width()) * header.height() > (1 << 22)) {
            return 0;
        }
        const vips::VImage picture = HeifImageReader::decodePrimary(path, 2);
        if (picture.width() <= 0 || picture.height() <= 0) {
            std::abort();
        }
    } catch (const HeifImageReader::Error&) {
    } catch (const vips::VError&) {
        vips_error_clear();
    }
    return 0;
}
