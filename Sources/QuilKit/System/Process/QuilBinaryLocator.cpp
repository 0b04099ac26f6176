/*
 * Builds an ordered list of folder-plus-name paths from the bundle, the caller's folders, fixed
 * system folders, ~/.local/bin and PATH. It then returns the first one that stat reports as a
 * regular file and access() reports as executable. candidates() checks nothing on disk; locate()
 * does the checking.
 */
#include "QuilKit/System/Process/QuilBinaryLocator.hpp"

#include "QuilKit/Utilities/QuilPaths.hpp"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace quilkit {
namespace {

bool isExecutableFile(const std::filesystem::path& path) {
    struct stat info {};
    // stat() follows symbolic links: a link to an executable counts, a folder never does (its
    // execute bit only means it may be entered).
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

} // namespace

std::vector<std::filesystem::path> QuilBinaryLocator::candidates(std::string_view name, const QuilBundle& bundle,
                                                                 const std::vector<std::string>& extraSearchDirectories) {
    std::vector<std::filesystem::path> result;
    const auto add = [&](const std::filesystem::path& folder) {
        std::error_code error;
        // A folder that cannot be made absolute is left out instead of failing the whole search.
        std::filesystem::path folderPath = std::filesystem::absolute(folder, error);
        if (error) {
            return;
        }
        // Example: folder "/opt/x/../tools" and name "git" give "/opt/x/../tools/git", normalised
        // to "/opt/tools/git".
        result.push_back((folderPath / name).lexically_normal());
    };

    if (bundle.resourcesDirectory) {
        add(*bundle.resourcesDirectory / "bin");
        add(*bundle.resourcesDirectory);
    }
    for (const std::string& folder : extraSearchDirectories) {
        add(folder);
    }
    for (const char* folder : {"/usr/local/bin", "/usr/bin", "/bin", "/snap/bin", "/home/linuxbrew/.linuxbrew/bin"}) {
        add(folder);
    }
    add(QuilPaths::home() / ".local" / "bin");

    if (const char* path = std::getenv("PATH")) {
        std::string_view rest(path);
        // Example: PATH "/usr/bin::bin:/opt" yields the entries "/usr/bin", "", "bin" and "/opt",
        // and only the first and last are added. The final entry is still read because substr(0,
        // npos) takes the rest of the string.
        while (true) {
            const std::size_t colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            if (!entry.empty() && entry.front() == '/') {
                add(std::filesystem::path(entry));
            }
            if (colon == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(colon + 1);
        }
    }
    return result;
}

std::optional<std::filesystem::path> QuilBinaryLocator::locate(std::string_view name, const QuilBundle& bundle,
                                                               const std::vector<std::string>& extraSearchDirectories) {
    // A name with a slash would reach outside the folders (an absolute one would replace them).
    if (name.empty() || name.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    for (const std::filesystem::path& candidate : candidates(name, bundle, extraSearchDirectories)) {
        // The order decides priority: a bundled copy wins over a system one even when both are
        // executable.
        if (isExecutableFile(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

} // namespace quilkit
