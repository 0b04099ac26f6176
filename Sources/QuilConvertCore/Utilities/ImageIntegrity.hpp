#pragma once

#include "QuilConvertCore/Models/ConversionError.hpp"

#include <cstddef>
#include <filesystem>
#include <stop_token>
#include <string_view>

namespace quilconvert {

// What is wrong with an image file whose decoder failed: whether it was cut off (an interrupted
// download or copy), is of a kind our decoders do not read, or its data are damaged. Judged from
// the file alone, never from libvips' error text, which is shared by every decode running in the
// process: from the structure its format closes with (read cheaply from its first and last bytes
// and, for TIFF-based files, its directories) and, for JPEG, from libjpeg reading the file on its
// own. Every walk has a budget of work, so a crafted file (directories that point at themselves,
// a million scans) is answered at once, and each checks `stop` as it goes: a stop request throws
// quilkit::CancellationError. Stateless; any thread.
struct ImageIntegrity {
    // How many of a file's first bytes tell its kind: enough for every signature and an ISO
    // media file's list of brands.
    static constexpr std::size_t headLength = 256;

    // Whether the file starts like one of the still formats we read (JPEG, PNG, GIF, WebP, TIFF
    // and the camera raw formats built on it, HEIF and AVIF, BMP, icons and cursors).
    static bool looksLikeImage(const std::filesystem::path& path);
    // The same, for a file's first headLength bytes (all of it when shorter), read by the caller.
    static bool headLooksLikeImage(std::string_view head);

    // Whether the file ends before its format says it does: a JPEG whose data run out before its
    // last row, a PNG without its IEND chunk, a GIF without its trailer, a WebP shorter than it
    // states, a TIFF directory, strip or tile beyond the end, a HEIF box that reaches past it, a
    // BMP shorter than its header states or than its rows need, an icon picture beyond the end.
    static bool isCutOff(const std::filesystem::path& path, std::stop_token stop = {});

    // missing when nothing is at `path` any more; truncated when isCutOff holds; unsupported when the structure is whole but holds what our
    // decoders do not read (a TIFF compression libtiff lacks, 64-bit TIFF samples, an image
    // sequence, a cursor); corrupt otherwise.
    static ConversionError::ImageDamage damageOf(const std::filesystem::path& path, std::stop_token stop = {});
    // Whether nothing is at `path` (a link to nothing included), as against a file that is there
    // and cannot be read.
    static bool isGone(const std::filesystem::path& path);

    // Whether the file is a JPEG that libjpeg decodes whole, every row and every scan: at most
    // warnings about harmless quirks (stray bytes between segments or before the end marker, an
    // unknown JFIF revision or Adobe transform, an end marker missing after complete data). Reads
    // the whole file.
    static bool jpegDecodesWhole(const std::filesystem::path& path, std::stop_token stop = {});
};

} // namespace quilconvert
