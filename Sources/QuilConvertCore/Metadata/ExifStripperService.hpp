#pragma once

#include "QuilConvertCore/Metadata/ImageFileType.hpp"
#include "QuilImageCore/VipsDecodeWatch.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

#include <vips/vips8>

namespace quilconvert {

// Writes a copy of an image that carries none of the source's embedded metadata: no EXIF, GPS,
// TIFF, IPTC, XMP or comments. The pixels are written afresh, upright, converted to sRGB with no
// colour profile attached, so nothing of the source's property set can leak through while the
// colours still look the same. Stateless (a record without fields); any thread.
//
// Outputs go through a hidden temporary file in the destination folder that takes the final name
// only on success, replacing a file already there; a failure leaves the destination as it was.
class ExifStripperService {
public:
    // Writes a metadata-free copy of `source` to `destination` and returns `destination`. The
    // type written is the source's own when we can write it, else the type the destination's
    // extension names when we can write that, else JPEG; the destination's name is never changed.
    // Throws ConversionError: invalidImageSource (source name) for a source that is not a
    // readable image, or that is cut off or damaged (with that damage, nothing written);
    // outputWriteFailed (destination name) when the destination is the source
    // itself or cannot be created; imageEncodeFailed (destination name) when encoding fails.
    // A parent folder that cannot be created throws ConversionError::outputFolderFailed.
    std::filesystem::path stripMetadata(const std::filesystem::path& source, const std::filesystem::path& destination,
                                        double quality) const;

    // Writes an already decoded, upright `image` to `destination` as `type` (which must be
    // writable) with no metadata; `quality` is clamped into 0.1...1.0 and used by lossy types.
    // Transparent areas become white for JPEG. With `decoding` (the watch of the decoder whose
    // pixels `image` shows), a file whose pixels did not decode never takes the destination's
    // name. Same errors as stripMetadata, except invalidImageSource.
    void writeCleanImage(const vips::VImage& image, const std::filesystem::path& destination, ImageFileType type,
                         double quality, const quilimage::VipsDecodeWatch* decoding = nullptr) const;

    // The type stripMetadata writes for `source` into a destination with `destinationExtension`
    // (without the dot). Reads the source's header. Throws ConversionError::invalidImageSource.
    static ImageFileType outputType(const std::filesystem::path& source, std::string_view destinationExtension);

    // The type to write: `preferred` when writable, else the type of `fallbackExtension` (without
    // the dot) when writable, else JPEG.
    static ImageFileType resolvedWritableType(std::optional<ImageFileType> preferred,
                                              std::string_view fallbackExtension);

    friend bool operator==(const ExifStripperService&, const ExifStripperService&) = default;
};

} // namespace quilconvert
