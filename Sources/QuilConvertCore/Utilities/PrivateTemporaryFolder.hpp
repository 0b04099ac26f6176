#pragma once

#include "QuilConvertCore/Utilities/ExitCleanup.hpp"

#include <chrono>
#include <filesystem>
#include <string_view>

namespace quilconvert {

// A fresh folder under the system's temporary folder that only its owner may enter (mode 0700,
// a name no one can guess beforehand), removed with everything in it when the object dies. For
// intermediate files that hold a user's pictures. Confined to one thread at a time.
class PrivateTemporaryFolder {
public:
    // Creates "<temporary folder>/<prefix>XXXXXX". Throws std::system_error.
    explicit PrivateTemporaryFolder(std::string_view prefix = "quilconvert-");
    ~PrivateTemporaryFolder();
    PrivateTemporaryFolder(const PrivateTemporaryFolder&) = delete;
    PrivateTemporaryFolder& operator=(const PrivateTemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    // Removes folders of this kind that a process killed outright left behind: under the
    // system's temporary folder, named "<prefix>" and six letters or digits, a folder itself (not
    // a link), owned by this user, and neither it nor anything directly in it changed for at
    // least `age`. Returns how many it removed. Never throws; any thread.
    static int removeStale(std::chrono::seconds age, std::string_view prefix = "quilconvert-");

private:
    std::filesystem::path path_;
    ExitCleanup::Entry listed_;
};

} // namespace quilconvert
