#pragma once

#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace quilkit {

// Replaces whole files so that no reader, in this process or another, ever sees a half-written
// one: the text goes to a hidden temporary file in the same folder, is flushed to disk and then
// renamed over the target. Stateless; any thread.
struct QuilAtomicFile {
    // Creates the parent folder when missing. Throws std::system_error when any step fails; the
    // temporary file is removed then and the old file, if any, stays as it was.
    static void write(const std::filesystem::path& file, std::string_view text, mode_t mode = 0644);
};

} // namespace quilkit
