#include "QuilConvertCore/Utilities/PrivateTemporaryFolder.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace quilconvert {

PrivateTemporaryFolder::PrivateTemporaryFolder(std::string_view prefix) {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) {
        base = "/tmp";
    }
    std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp creates the folder with mode 0700 and fails rather than reuse an existing name.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
}

PrivateTemporaryFolder::~PrivateTemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace quilconvert
