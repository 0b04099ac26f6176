#include "QuilKit/Utilities/QuilPaths.hpp"

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>
#include <pwd.h>
#include <unistd.h>

namespace quilkit {
namespace {

std::filesystem::path fromEnvironment(const char* name, const char* fallbackUnderHome) {
    const char* value = std::getenv(name);
    // A relative value is invalid per the base-directory rules and must be ignored.
    if (value && value[0] == '/') {
        return std::filesystem::path(value).lexically_normal();
    }
    return (QuilPaths::home() / fallbackUnderHome).lexically_normal();
}

} // namespace

std::filesystem::path QuilPaths::home() {
    if (const char* value = std::getenv("HOME"); value && value[0] == '/') {
        return std::filesystem::path(value).lexically_normal();
    }
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/') {
        return std::filesystem::path(entry->pw_dir).lexically_normal();
    }
    return "/";
}

std::filesystem::path QuilPaths::configHome() { return fromEnvironment("XDG_CONFIG_HOME", ".config"); }
std::filesystem::path QuilPaths::dataHome() { return fromEnvironment("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path QuilPaths::cacheHome() { return fromEnvironment("XDG_CACHE_HOME", ".cache"); }
std::filesystem::path QuilPaths::stateHome() { return fromEnvironment("XDG_STATE_HOME", ".local/state"); }
std::filesystem::path QuilPaths::applicationSupport() { return dataHome() / "Lumigrove"; }

std::filesystem::path QuilPaths::standardized(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) {
        absolute = path;
    }
    std::filesystem::path normal;
    if (!absolute.is_absolute() || std::find(absolute.begin(), absolute.end(), "..") == absolute.end()) {
        normal = absolute.lexically_normal();
    } else {
        // The system takes "link/.." to the folder that holds the link's target, not to the one
        // that holds the link; removing the pair by text would name another file than the one
        // opened. Only a ".." after a link costs a look at the disk.
        for (const std::filesystem::path& part : absolute) {
            if (part == ".") {
                continue;
            }
            if (part != "..") {
                normal /= part;
                continue;
            }
            if (!normal.has_relative_path()) {
                continue; // "/.." is "/"
            }
            struct stat info {};
            if (::lstat(normal.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
                std::filesystem::path target = std::filesystem::canonical(normal, error);
                if (!error) {
                    normal = target.parent_path();
                    continue;
                }
                // A dangling or looping link fails to open either way; the text decides.
            }
            normal = normal.parent_path();
        }
        normal = normal.lexically_normal();
    }
    if (!normal.has_filename() && normal.has_relative_path()) {
        normal = normal.parent_path();
    }
    return normal;
}

} // namespace quilkit
