#pragma once

#include "QuilImageCore/VipsRuntime.hpp"

#include <cstdint>

namespace quilconvert {

// Decoding limits applied to every untrusted source, so that a small file that claims an enormous
// picture is refused instead of exhausting memory.
struct MediaLimits {
    // The largest still image or video frame we decode (the image library's pixel budget).
    static constexpr std::int64_t maxPixels = quilimage::VipsRuntime::maxPixels;
};

} // namespace quilconvert
