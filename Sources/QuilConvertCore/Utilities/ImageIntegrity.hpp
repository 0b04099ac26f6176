#pragma once

#include "QuilConvertCore/Models/ConversionError.hpp"

#include <filesystem>

namespace quilconvert {

// What is wrong with an image file whose decoder failed: whether it was cut off (an interrupted
// download or copy) or its data are damaged. Judged from the file alone, never from libvips'
// error text, which is shared by every decode running in the process: from the structure its
// format closes with (read cheaply from its first and last bytes and, for TIFF-based files, its
// directories) and, for JPEG, from libjpeg reading the file on its own. Stateless; any thread.
struct ImageIntegrity {
    // Whether the file starts like one of the still formats we read (JPEG, PNG, GIF, WebP, TIFF
    // and the camera raw formats built on it, HEIF).
    static bool looksLikeImage(const std::filesystem::path& path);

    // Whether the file ends before its format says it does: a JPEG whose data run out, a PNG
    // without its IEND chunk, a GIF without its trailer, a WebP shorter than it states, a TIFF
    // directory, strip or tile beyond the end, a HEIF box that reaches past it.
    static bool isCutOff(const std::filesystem::path& path);

    // Cut off when isCutOff holds; damaged otherwise.
    static ConversionError::ImageDamage damageOf(const std::filesystem::path& path);

    // Whether the file is a JPEG in which libjpeg finds nothing that costs pixels: at most warnings
    // about harmless quirks (stray bytes between segments, an unknown JFIF revision or Adobe
    // transform). Reads the whole file.
    static bool jpegWarnsOnlyHarmlessly(const std::filesystem::path& path);
};

} // namespace quilconvert
