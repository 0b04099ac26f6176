#include "QuilKit/Utilities/QuilPaths.hpp"

#include <cstdlib>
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
    std::filesystem::path normal = (error ? path : absolute).lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) {
        normal = normal.parent_path();
    }
    return normal;
}

} // namespace quilkit
