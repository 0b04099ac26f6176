/*
 * Writes a copy of an image with its metadata removed. stripMetadata opens the source, refuses to
 * write over it, picks a type the writer can produce, and has the picture decoded upright at its
 * displayed size. writeCleanImage then converts it to sRGB, strips its metadata, flattens alpha
 * for JPEG, and saves it through a temporary file.
 */
#include "QuilConvertCore/Metadata/ExifStripperService.hpp"

#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Models/ModelSupport.hpp"
#include "QuilConvertCore/Utilities/ImageFileWriter.hpp"
#include "QuilConvertCore/Utilities/ImageSource.hpp"
#include "QuilConvertCore/Utilities/TemporaryOutputFile.hpp"

#include <system_error>

namespace quilconvert {
using vips::VImage;

// Tries the preferred type, then the type the extension names, then JPEG; the result is always a
// writable type. Example: an unwritable preferred type and ".png" give PNG if PNG is writable.
ImageFileType ExifStripperService::resolvedWritableType(std::optional<ImageFileType> preferred,
                                                        std::string_view fallbackExtension) {
    if (preferred && preferred->isWritable()) {
        return *preferred;
    }
    if (const auto byExtension = ImageFileType::fromExtension(fallbackExtension); byExtension && byExtension->isWritable()) {
        return *byExtension;
    }
    return ImageFileType::jpeg;
}

ImageFileType ExifStripperService::outputType(const std::filesystem::path& source,
                                              std::string_view destinationExtension) {
    return resolvedWritableType(ImageSource::open(source).fileType(), destinationExtension);
}

std::filesystem::path ExifStripperService::stripMetadata(const std::filesystem::path& source,
                                                         const std::filesystem::path& destination,
                                                         double quality) const {
    const ImageSource image = ImageSource::open(source);
    // Refused right after opening, before any pixel is decoded or written.
    TemporaryOutputFile::refuseOverwritingSource(source, destination);
    const ImageFileType type = resolvedWritableType(image.fileType(), detail::pathExtension(destination));
    // The displayed size means nothing is scaled, and the orientation is baked into the pixels, so
    // losing the orientation tag does not change how the picture looks.
    image.writeUpright(image.displayedWidth(), image.displayedHeight(),
                       [&](const VImage& picture, const quilimage::VipsDecodeWatch& decoding) {
                           writeCleanImage(picture, destination, type, quality, &decoding);
                       });
    return destination;
}

void ExifStripperService::writeCleanImage(const VImage& image, const std::filesystem::path& destination,
                                          ImageFileType type, double quality,
                                          const quilimage::VipsDecodeWatch* decoding) const {
    VImage clean = ImageFileWriter::withoutMetadata(ImageSource::inSRGB(image));
    // JPEG holds no alpha, so the picture is flattened onto a background of 255.
    if (type == ImageFileType::jpeg && clean.has_alpha()) {
        clean = clean.flatten(VImage::option()->set("background", std::vector<double>{255.0}));
    }
    ImageFileWriter::writeThroughTemporary(destination, [&](const std::filesystem::path& temporary) {
        ImageFileWriter::save(clean, temporary, type, quality, true, decoding);
        // Checked inside the temporary write, after the save has pulled every pixel through the
        // decoder.
        if (decoding) {
            decoding->check();
        }
    }, decoding);
}

} // namespace quilconvert
