#pragma once

#include "QuilKit/Utilities/QuilBundle.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilkit {

// Finds an executable by file name before it is run as a child process, preferring a copy that
// ships with the program over one installed on the system. Stateless; reads the file system and
// PATH on every call; any thread.
struct QuilBinaryLocator {
    // The first candidate (see candidates()) that is a regular file, after following symbolic
    // links, that the running process may execute; absent when there is none, or when `name` is
    // empty or holds a '/'. Never throws for a missing or unreadable folder.
    static std::optional<std::filesystem::path> locate(std::string_view name, const QuilBundle& bundle,
                                                       const std::vector<std::string>& extraSearchDirectories);

    // The paths locate() tries, in order, duplicates kept: the bundle's resources folder's bin/
    // and then the folder itself; each of `extraSearchDirectories`; /usr/local/bin, /usr/bin,
    // /bin, /snap/bin, /home/linuxbrew/.linuxbrew/bin and ~/.local/bin; then each absolute entry
    // of PATH. Empty and relative PATH entries (which name the current folder or lie below it)
    // are skipped, so a file that happens to sit in the current folder is never picked up.
    // A relative folder among `extraSearchDirectories` is the caller's choice and is taken from
    // the current folder. Every path is absolute and lexically normal.
    static std::vector<std::filesystem::path> candidates(std::string_view name, const QuilBundle& bundle,
                                                         const std::vector<std::string>& extraSearchDirectories);
};

} // namespace quilkit
