#pragma once

#include "QuilConvertCore/Metadata/ImageFileType.hpp"
#include "QuilImageCore/VipsDecodeWatch.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include <vips/vips8>

namespace quilconvert {

// Encodes a decoded picture with the libvips saver of a writable image type. Stateless; any thread.
class ImageFileWriter {
public:
    // The quality clamped into 0.1...1.0 (a value that is not a number counts as 1.0).
    static double clampedQuality(double quality);
    // The clamped quality as the savers' 10...100 scale.
    static int qualityPercent(double quality);

    // Writes `image` into the file at `path`, made beforehand (a hidden output), as `type` (the
    // file name's extension does not matter); a file gone meanwhile is a failure, never made
    // again. Lossy types
    // use `quality`; lossless types ignore it. With `strip`, no metadata whatever is written;
    // without it, whatever metadata fields the image carries are written where the type can hold
    // them. With `decoding`, every write into the file fails once that watch was interrupted, so
    // a stop ends the save within one buffer of output, and a HEIC or AVIF encode (one libheif
    // call) is not waited for: it ends on a thread of its own, owning the picture and the file.
    // Throws vips::VError, std::invalid_argument for a type we cannot write, std::system_error
    // (ECANCELED after a stop) when the file took a write badly, std::runtime_error when the
    // written file's metadata cannot be cleared, quilkit::CancellationError when the watch was
    // interrupted during a HEIC or AVIF encode.
    static void save(const vips::VImage& image, const std::filesystem::path& path, ImageFileType type,
                     double quality, bool strip, const quilimage::VipsDecodeWatch* decoding = nullptr);

    // Why `type` cannot hold a picture of `width` x `height` (a side past what its encoder
    // takes), in words for the person converting; nothing when it can.
    static std::optional<std::string> sizeProblem(ImageFileType type, int width, int height);

    // Removes the EXIF block from a written JPEG, PNG or WebP file (libvips adds one of its own
    // making whenever it does not strip). Throws std::runtime_error.
    static void removeExif(const std::filesystem::path& path);

    // Runs `write` on a hidden temporary file beside `output` (its folder created when missing)
    // and renames it onto `output` only when `write` succeeds, so a failure never leaves a
    // partial file. Failures of `write` (libvips, exiv2, our own checks) become
    // ConversionError::imageEncodeFailed, failures to create or rename the file
    // ConversionError::outputWriteFailed, both naming the output file; a folder that cannot be
    // created throws ConversionError::outputFolderFailed; quilkit::CancellationError passes on
    // unchanged (the temporary file removed). With `decoding`, the watch of the
    // picture's decoding is checked last before the rename (VipsDecodeWatch::check), so a picture
    // that failed, or a write stopped after its last pixel, never takes the final name: that
    // fails with imageEncodeFailed, as does any failure of `write` once the watch was interrupted.
    static void writeThroughTemporary(const std::filesystem::path& output,
                                      const std::function<void(const std::filesystem::path& temporary)>& write,
                                      const quilimage::VipsDecodeWatch* decoding = nullptr);

    // The output's name, and why its folder took nothing: `error` when given, else where the
    // folder is the reason, a file system that is read-only or one the failed write filled (the
    // encoders' own messages say only "write error", so a full disk read as a broken picture).
    // "<name> (<folder>: <reason>)", or the name alone when no reason is known.
    static std::string failedOutputDetail(const std::filesystem::path& output, std::optional<std::error_code> error);

    // A copy of `image` without any metadata field (EXIF, XMP, IPTC, ICC, comments, ...).
    static vips::VImage withoutMetadata(const vips::VImage& image);
};

} // namespace quilconvert
