#pragma once

#include "QuilImageCore/QuilBitmap.hpp"

#include <filesystem>
#include <string_view>

namespace quilimage::detail {

// Camera raw files developed with LibRaw (the thread-safe build): camera white balance and
// colour matrix, sRGB, 8 bits, the file's orientation applied, full size.
struct RawDecoder {
    // "dng", "cr2", ... (lower case, no dot).
    static bool isRawExtension(std::string_view extension);
    // The developed picture, or null when LibRaw cannot read the file (the caller may try
    // another reader). Throws QuilImageCoreError::unreadableImage when the sensor or the
    // developed picture is larger than the pixel budget.
    static QuilBitmap::Ptr decode(const std::filesystem::path& file);
};

} // namespace quilimage::detail
