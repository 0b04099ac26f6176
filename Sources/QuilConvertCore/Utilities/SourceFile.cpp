#include "QuilConvertCore/Utilities/SourceFile.hpp"

#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Models/MediaKind.hpp"
#include "QuilConvertCore/Models/ModelSupport.hpp"

#include <system_error>

namespace quilconvert {

void SourceFile::requireRegularFile(const std::filesystem::path& source) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(source, error);
    if (!std::filesystem::exists(status) || std::filesystem::is_regular_file(status)) {
        return;
    }
    const std::string name = detail::lastPathComponent(source);
    if (MediaKind::detect(source) == MediaKind::image) {
        throw ConversionError::invalidImageSource(name);
    }
    throw ConversionError::exportFailed(name + " is not a regular file");
}

} // namespace quilconvert
