#pragma once

#include <cstdint>

namespace quilconvert {

// Decoding limits applied to every untrusted source, so that a small file that claims an enormous
// picture is refused instead of exhausting memory.
struct MediaLimits {
    // The largest still image or video frame we decode: 16384 x 16383 pixels, about 268 megapixels,
    // well above any camera and still a bounded allocation.
    static constexpr std::int64_t maxPixels = 268'402'689;
};

} // namespace quilconvert
