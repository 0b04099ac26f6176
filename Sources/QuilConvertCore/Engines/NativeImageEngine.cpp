#include "QuilConvertCore/Engines/NativeImageEngine.hpp"

#include "QuilConvertCore/Metadata/ExifBlock.hpp"
#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Models/ModelSupport.hpp"
#include "QuilConvertCore/Utilities/ExitCleanup.hpp"
#include "QuilConvertCore/Utilities/ImageFileWriter.hpp"
#include "QuilConvertCore/Utilities/ImageSource.hpp"
#include "QuilConvertCore/Utilities/MemoryRoom.hpp"
#include "QuilConvertCore/Utilities/TemporaryOutputFile.hpp"
#include "QuilKit/Utilities/CancellationError.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace quilconvert {
namespace {

using vips::VImage;

void report(const ProgressCallback& onProgress, double fraction) {
    if (onProgress) {
        onProgress(fraction);
    }
}

// Writes the upright picture with the source's metadata, its orientation reset to 1.
void writePreservingMetadata(const VImage& image, const quilimage::VipsDecodeWatch& decoding, const ImageSource& source,
                             const std::filesystem::path& output, ImageFileType type, double quality) {
    const std::optional<ExifBlock> metadata = ExifBlock::read(source);
    const std::vector<std::uint8_t> exif = metadata ? metadata->uprightExifPayload() : std::vector<std::uint8_t>{};
    VImage upright = image.copy();
    upright.set(VIPS_META_ORIENTATION, 1);
    // libvips rebuilds the EXIF block from its parsed fields when it saves; the parsed
    // orientation would otherwise win over the field just set.
    vips_image_remove(upright.get_image(), "exif-ifd0-Orientation");
    // Several loaders (JPEG 2000, raw files, some PNG chunks) give libvips no metadata fields;
    // the savers write whatever the fields hold, so the file's own metadata goes into them.
    if (!exif.empty() && !upright.get_typeof(VIPS_META_EXIF_NAME)) {
        vips_image_set_blob_copy(upright.get_image(), VIPS_META_EXIF_NAME, exif.data(), exif.size());
    }
    // The packet libvips read still states the source's orientation, which the upright pixels
    // no longer have. Into a TIFF, exiv2 adds it after the save: reading back a packet libvips
    // had written would cost exiv2 a parse of the whole packet.
    if (const std::string xmp = metadata ? metadata->xmpPacket() : std::string(); !xmp.empty()) {
        if (type == ImageFileType::tiff) {
            vips_image_remove(upright.get_image(), VIPS_META_XMP_NAME);
        } else {
            vips_image_set_blob_copy(upright.get_image(), VIPS_META_XMP_NAME, xmp.data(), xmp.size());
        }
    }
    ImageFileWriter::writeThroughTemporary(output, [&](const std::filesystem::path& temporary) {
        ImageFileWriter::save(upright, temporary, type, quality, false, &decoding);
        decoding.check();
        if (type == ImageFileType::tiff && metadata) {
            // libvips writes no EXIF into TIFF files; exiv2 adds the source's. It writes back by
            // the file's name, which must not make the file again after an interruption's
            // clean-up removed it.
            ExitCleanup::whileListed([&] { metadata->writeUprightInto(temporary); });
        } else if (exif.empty() && (type == ImageFileType::jpeg || type == ImageFileType::png)) {
            // Keeping metadata must not add any: libvips makes up an EXIF block of its own
            // whenever it does not strip.
            ImageFileWriter::removeExif(temporary);
        }
    }, &decoding);
}

} // namespace

std::filesystem::path NativeImageEngine::convert(const std::filesystem::path& source,
                                                 const std::filesystem::path& output,
                                                 const ConversionOptions& options,
                                                 const ProgressCallback& onProgress, std::stop_token stop) const {
    quilkit::checkCancellation(stop);
    report(onProgress, 0.1);

    const std::optional<ImageFileType> type = ImageFileType::forTarget(options.targetFormat);
    if (!type) {
        throw ConversionError::incompatibleFormat(MediaKind::image, options.targetFormat);
    }
    const ImageSource image = ImageSource::open(source, stop);
    TemporaryOutputFile::refuseOverwritingSource(source, output);
    const int width = std::max(1, image.displayedWidth());
    const int height = std::max(1, image.displayedHeight());

    quilkit::checkCancellation(stop);
    report(onProgress, 0.35);

    Size size{width, height};
    if (options.maxDimension && *options.maxDimension < std::max(width, height)) {
        size = scaledDimensions(width, height, options.maxDimension);
    }
    // GIF's encoder and WebP's decoder hold the whole picture, more than once over; past the
    // memory left they would end the process instead of failing. The share is held until the
    // picture is written, so a conversion beside this one waits for it instead of taking it too;
    // after a stop, until a decoder or encoder left running has let the picture go.
    const auto room = std::make_shared<const MemoryRoom::Reservation>(MemoryRoom::reserve(
        MemoryRoom::pictureBytes(image.fileType(), image.decodedPixels(), *type,
                                 std::uint64_t(size.width) * std::uint64_t(size.height)),
        source.filename().string(),
        "converting its " + std::to_string(image.storedWidth()) + " x " + std::to_string(image.storedHeight()) +
            " px picture to " + options.targetFormat.shortBadge(),
        stop));
    quilkit::checkCancellation(stop);
    report(onProgress, 0.65);
    // libvips decodes and renders while it writes; a stop request now ends the write itself.
    quilkit::checkCancellation(stop);
    report(onProgress, 0.85);

    image.writeUpright(size.width, size.height, [&](VImage picture, const quilimage::VipsDecodeWatch& decoding) {
        if (*type == ImageFileType::jpeg && picture.has_alpha()) {
            picture = picture.flatten(VImage::option()->set("background", std::vector<double>{255.0}));
        }
        if (options.stripMetadata) {
            exifStripper.writeCleanImage(picture, output, *type, options.quality, &decoding);
        } else {
            writePreservingMetadata(picture, decoding, image, output, *type, options.quality);
        }
    }, stop, room);
    report(onProgress, 1.0);
    return output;
}

NativeImageEngine::Size NativeImageEngine::scaledDimensions(int width, int height, std::optional<int> maxDimension) {
    const int longer = std::max(width, height);
    if (!maxDimension || *maxDimension >= longer || *maxDimension <= 0) {
        return {width, height};
    }
    const double scale = static_cast<double>(*maxDimension) / longer;
    return {std::max(1, static_cast<int>(std::lround(scale * width))),
            std::max(1, static_cast<int>(std::lround(scale * height)))};
}

} // namespace quilconvert
