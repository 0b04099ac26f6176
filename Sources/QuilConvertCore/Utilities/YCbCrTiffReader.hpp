#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vips/vips8>

namespace quilconvert {

// A TIFF that stores its colours as YCbCr without JPEG compression (as ffmpeg and some scanners
// write them). libvips' loader refuses one whose colour-difference planes are subsampled and takes
// the planes of one that is not for red, green and blue, while libtiff's RGBA interface, as every
// viewer built on libtiff, decodes both whole and in their colours. Stateless; any thread.
struct YCbCrTiffReader {
    struct Layout {
        int width;
        int height;
        bool alpha;
    };

    // The size of the first picture when the first directory of a TIFF is such YCbCr; none
    // otherwise. Reads the directory alone.
    static std::optional<Layout> layoutOf(const std::filesystem::path& path);

    // The first picture decoded whole, upright (the file's orientation applied), 8-bit sRGB with
    // an alpha band only where the file stores one; its pixels live in memory. Throws
    // vips::VError when the file is larger than `maxPixels` or any of its data fail to decode.
    static vips::VImage decode(const std::filesystem::path& path, std::int64_t maxPixels);
};

} // namespace quilconvert
