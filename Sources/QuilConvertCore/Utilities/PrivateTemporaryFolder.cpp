#include "QuilConvertCore/Utilities/PrivateTemporaryFolder.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace quilconvert {
namespace {

std::filesystem::path temporaryBase() {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    return error ? std::filesystem::path("/tmp") : base;
}

// "<prefix>" and the six letters or digits mkdtemp puts in place of "XXXXXX".
bool isOurName(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) {
        return false;
    }
    for (const char c : name.substr(prefix.size())) {
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alphanumeric) {
            return false;
        }
    }
    return true;
}

// The newest modification time of the folder and of what lies directly in it: a long
// conversion that keeps writing in its folder keeps it fresh. (Not the change time: copying or
// restoring a folder sets that to now.)
std::time_t lastChange(const std::filesystem::path& folder, const struct stat& own) {
    std::time_t newest = own.st_mtime;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        struct stat info {};
        if (::lstat(entry->path().c_str(), &info) == 0) {
            newest = std::max(newest, info.st_mtime);
        }
    }
    return newest;
}

} // namespace

PrivateTemporaryFolder::PrivateTemporaryFolder(std::string_view prefix) {
    std::string pattern = (temporaryBase() / (std::string(prefix) + "XXXXXX")).string();
    int error = 0;
    listed_ = ExitCleanup::track([&]() -> std::optional<std::filesystem::path> {
        // mkdtemp creates the folder with mode 0700 and fails rather than reuse an existing name.
        if (::mkdtemp(pattern.data()) == nullptr) {
            error = errno;
            return std::nullopt;
        }
        return pattern;
    });
    if (error != 0) {
        throw std::system_error(error, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
}

PrivateTemporaryFolder::~PrivateTemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

int PrivateTemporaryFolder::removeStale(std::chrono::seconds age, std::string_view prefix) {
    const std::time_t now = std::time(nullptr);
    const uid_t user = ::getuid();
    int removed = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(temporaryBase(), error), end; !error && entry != end;
         entry.increment(error)) {
        const std::filesystem::path& folder = entry->path();
        if (!isOurName(folder.filename().string(), prefix)) {
            continue;
        }
        // lstat: a link named like ours is never followed, and is not ours to remove either.
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != user) {
            continue;
        }
        if (now - lastChange(folder, info) < static_cast<std::time_t>(age.count())) {
            continue;
        }
        std::error_code ignored;
        if (std::filesystem::remove_all(folder, ignored) > 0 && !ignored) {
            ++removed;
        }
    }
    return removed;
}

} // namespace quilconvert
