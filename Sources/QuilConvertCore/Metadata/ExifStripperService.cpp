#include "QuilConvertCore/Metadata/ExifStripperService.hpp"

#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Models/ModelSupport.hpp"
#include "QuilConvertCore/Utilities/ImageFileWriter.hpp"
#include "QuilConvertCore/Utilities/ImageSource.hpp"
#include "QuilConvertCore/Utilities/TemporaryOutputFile.hpp"

#include <system_error>

namespace quilconvert {
using vips::VImage;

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
    VImage clean = ImageFileWriter::withoutMetadata(ImageSource::inSRGB(image));
    if (type == ImageFileType::jpeg && clean.has_alpha()) {
        clean = clean.flatten(VImage::option()->set("background", std::vector<double>{255.0}));
    }
    ImageFileWriter::writeThroughTemporary(destination, [&](const std::filesystem::path& temporary) {
        ImageFileWriter::save(clean, temporary, type, quality, true);
    });
}

} // namespace quilconvert
