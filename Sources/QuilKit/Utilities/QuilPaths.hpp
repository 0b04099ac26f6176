#pragma once

#include <filesystem>

namespace quilkit {

// The user's base folders, per the XDG base-directory rules: an environment variable that holds
// an absolute path wins, otherwise the documented default under HOME.
// Reads the environment on every call, so tests may repoint the folders; any thread.
struct QuilPaths {
    // HOME, else the password database's home folder, else "/".
    static std::filesystem::path home();
    // $XDG_CONFIG_HOME or ~/.config.
    static std::filesystem::path configHome();
    // $XDG_DATA_HOME or ~/.local/share: where application data lives (the original design's
    // Application Support folder).
    static std::filesystem::path dataHome();
    // $XDG_CACHE_HOME or ~/.cache.
    static std::filesystem::path cacheHome();
    // $XDG_STATE_HOME or ~/.local/state.
    static std::filesystem::path stateHome();
    // The suite's folder inside dataHome(): dataHome()/"Lumigrove".
    static std::filesystem::path applicationSupport();

    // One spelling per item, naming the file the system opens: absolute (relative paths start at
    // the current folder), without "." and without a trailing separator, so "/a/b/", "/a/./b" and
    // "/a/c/../b" all give "/a/b". Links are kept as named, except that ".." after a link leaves
    // the link's target, as the system resolves it: with "/a/l" a link to "/r/s", "/a/l/../p" is
    // "/r/p". Only a path holding ".." is looked up on disk; a part that does not exist is taken
    // as text. Never throws; when the current folder is unknown a relative path stays relative.
    static std::filesystem::path standardized(const std::filesystem::path& path);
};

} // namespace quilkit
