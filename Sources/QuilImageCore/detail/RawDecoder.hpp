#pragma once

#include "QuilImageCore/QuilBitmap.hpp"

#include <filesystem>
#include <string_view>

namespace quilimage::detail {

// Camera raw files, developed rather than read as TIFF previews.
struct RawDecoder {
    // "dng", "cr2", ... (lower case, no dot).
    static bool isRawExtension(std::string_view extension);
    // The developed picture, or null when the raw developer cannot read the file.
    static QuilBitmap::Ptr decode(const std::filesystem::path& file);
};

} // namespace quilimage::detail
