/*
 * Turns a source that exists but cannot be read as media into the error for its kind of name:
 * invalidImageSource for image names, exportFailed for all others, telling empty files from
 * non-regular ones.
 */
#include "QuilConvertCore/Utilities/SourceFile.hpp"

#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Models/MediaKind.hpp"
#include "QuilConvertCore/Models/ModelSupport.hpp"

#include <system_error>

namespace quilconvert {

void SourceFile::requireRegularFile(const std::filesystem::path& source) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(source, error);
    // On a status error the status type stays unknown, so exists is false and the source returns
    // here for its reader to report.
    if (!std::filesystem::exists(status)) {
        return;
    }
    const std::string name = detail::lastPathComponent(source);
    const bool image = MediaKind::detect(source) == MediaKind::image;
    if (std::filesystem::is_regular_file(status)) {
        // An empty file would otherwise reach the demuxers, which only say its data is invalid.
        if (std::filesystem::file_size(source, error) == 0 && !error) {
            if (image) {
                throw ConversionError::invalidImageSource(name, ConversionError::ImageDamage::empty);
            }
            throw ConversionError::exportFailed(name + " is empty");
        }
        return;
    }
    // status follows links, so a link lands here when its target is a folder, pipe or device.
    if (image) {
        throw ConversionError::invalidImageSource(name, ConversionError::ImageDamage::notAFile);
    }
    throw ConversionError::exportFailed(name + " is not a regular file");
}

} // namespace quilconvert
