#pragma once

#include "QuilConvertCore/Engines/ProgressCallback.hpp"
#include "QuilConvertCore/Metadata/ExifStripperService.hpp"
#include "QuilConvertCore/Models/ConversionOptions.hpp"

#include <filesystem>
#include <optional>
#include <stop_token>

namespace quilconvert {

// Converts one still image to JPEG, PNG, HEIC, TIFF or a single-frame GIF with libvips.
// Stateless: one engine may serve any number of conversions at once, from any thread.
//
// The picture is turned upright (the EXIF orientation applied to the pixels; HEIF's own rotation
// is applied by its decoder alone), scaled with shrink-on-load to fit options.maxDimension, made
// opaque over white for JPEG only, and written with 8 bits per channel. With
// options.stripMetadata it is written through ExifStripperService; otherwise the source's EXIF,
// GPS, XMP, IPTC and colour profile are kept where the format can hold them, with the orientation
// reset to 1 because the pixels are upright.
class NativeImageEngine {
public:
    struct Size {
        int width;
        int height;
        friend bool operator==(const Size&, const Size&) = default;
    };

    ExifStripperService exifStripper{};

    // Writes `output` (through a hidden temporary file renamed onto it on success, replacing a
    // file already there) and returns it. Reads options.targetFormat, quality (clamped into
    // 0.1...1.0), maxDimension and stripMetadata. Reports 0.1, 0.35, 0.65, 0.85 and 1.0 in that
    // order; `stop` is checked before each of the first four. Throws ConversionError
    // (incompatibleFormat for a target that is not one of the five image formats, before
    // anything is read; invalidImageSource with the source's name, also when its pixels turn
    // out damaged while they are written; outputWriteFailed or imageEncodeFailed with the
    // output's name, outputWriteFailed also when the output is the source itself),
    // ConversionError::outputFolderFailed when the output's folder cannot be created, or
    // quilkit::CancellationError. On any failure no file is left at `output`'s
    // name that was not there before. A stop is answered at once also while libheif decodes or
    // encodes a HEIF picture in one call: that call ends on a thread of its own (see
    // UnstoppableCall), the memory reserved for the picture held until it has.
    // `onProgress` is called on the calling thread.
    std::filesystem::path convert(const std::filesystem::path& source, const std::filesystem::path& output,
                                  const ConversionOptions& options, const ProgressCallback& onProgress = {},
                                  std::stop_token stop = {}) const;

    // The size that fits `maxDimension` on the longer side, keeping the aspect ratio, each side
    // rounded half away from zero and at least 1. Unchanged when `maxDimension` is absent, at
    // least the longer side, or not positive. Pure.
    static Size scaledDimensions(int width, int height, std::optional<int> maxDimension);

    friend bool operator==(const NativeImageEngine&, const NativeImageEngine&) = default;
};

} // namespace quilconvert
