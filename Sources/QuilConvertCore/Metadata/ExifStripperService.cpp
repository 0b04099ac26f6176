#include "QuilConvertCore/Metadata/ExifStripperService.hpp"

#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Models/ModelSupport.hpp"
#include "QuilConvertCore/Utilities/ImageFileWriter.hpp"
#include "QuilConvertCore/Utilities/ImageSource.hpp"
#include "QuilConvertCore/Utilities/TemporaryOutputFile.hpp"

#include <system_error>

namespace quilconvert {
namespace {

using vips::VImage;

// sRGB pixels without a profile: a profile is metadata too (it names devices and software), and
// untagged pixels are read as sRGB everywhere, so converting keeps the colours as they looked.
VImage inSRGB(VImage image) {
    if (image.get_typeof(VIPS_META_ICC_NAME)) {
        try {
            image = image.icc_transform("srgb", VImage::option()->set("embedded", true));
        } catch (const vips::VError&) {
            // A damaged profile: the pixels are taken as they are, as any viewer would.
            vips_error_clear();
        }
    } else if (image.interpretation() != VIPS_INTERPRETATION_sRGB && image.interpretation() != VIPS_INTERPRETATION_B_W &&
               image.interpretation() != VIPS_INTERPRETATION_MULTIBAND) {
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    if (image.format() != VIPS_FORMAT_UCHAR) {
        image = image.cast(VIPS_FORMAT_UCHAR);
    }
    return image;
}

} // namespace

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

std::filesystem::path ExifStripperService::stripMetadata(const std::filesystem::path& source,
                                                         const std::filesystem::path& destination,
                                                         double quality) const {
    const ImageSource image = ImageSource::open(source);
    TemporaryOutputFile::refuseOverwritingSource(source, destination);
    const ImageFileType type = resolvedWritableType(image.fileType(), detail::pathExtension(destination));
    const int width = image.displayedWidth();
    const int height = image.displayedHeight();
    try {
        writeCleanImage(image.upright(width, height), destination, type, quality);
    } catch (const ConversionError& error) {
        // The pixels are decoded while the copy is encoded: damaged source pixels surface here
        // as a failed encoding, but it is the source that cannot be read.
        if (error.kind() == ConversionError::Kind::imageEncodeFailed && !image.decodes(width, height)) {
            throw ConversionError::invalidImageSource(detail::lastPathComponent(source));
        }
        throw;
    }
    return destination;
}

void ExifStripperService::writeCleanImage(const VImage& image, const std::filesystem::path& destination,
                                          ImageFileType type, double quality) const {
    VImage clean = ImageFileWriter::withoutMetadata(inSRGB(image));
    if (type == ImageFileType::jpeg && clean.has_alpha()) {
        clean = clean.flatten(VImage::option()->set("background", std::vector<double>{255.0}));
    }
    ImageFileWriter::writeThroughTemporary(destination, [&](const std::filesystem::path& temporary) {
        ImageFileWriter::save(clean, temporary, type, quality, true);
    });
}

} // namespace quilconvert
