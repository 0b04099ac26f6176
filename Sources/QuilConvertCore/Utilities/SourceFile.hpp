#pragma once

#include <filesystem>

namespace quilconvert {

// The check every conversion path makes on its source before anything reads it.
struct SourceFile {
    // Refuses a source that exists but is not a regular file once links are followed (a named
    // pipe or a device would block the first read forever or never end: a link to /dev/zero
    // named like a clip; a folder holds no media), and an empty file. A missing file passes, so
    // that its reader reports it as missing. Throws ConversionError::invalidImageSource(file name,
    // notAFile or empty) for a name of the image kind, as the image readers do, and
    // ConversionError::exportFailed("<file name> is not a regular file" or "<file name> is
    // empty") for any other name. Any thread.
    static void requireRegularFile(const std::filesystem::path& source);
};

} // namespace quilconvert
