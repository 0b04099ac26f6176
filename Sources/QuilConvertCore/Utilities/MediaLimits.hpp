#pragma once

#include "QuilImageCore/VipsRuntime.hpp"

#include <cstdint>

namespace quilconvert {

// Decoding limits applied to every untrusted source, so that a small file that claims an enormous
// picture is refused instead of exhausting memory.
struct MediaLimits {
    // The largest still image we decode (the image library's pixel budget).
    static constexpr std::int64_t maxPixels = quilimage::VipsRuntime::maxPixels;

    // The largest video frame we decode: 8192 x 8192 pixels. Larger frames are beyond what our
    // encoders take, and a 16000 x 16000 stream would cost gigabytes per conversion, so such a
    // stream, and an animated picture (GIF) with a larger screen, is refused before its first
    // frame is decoded: in process by the decoders we open, through ffmpeg by its max_pixels.
    static constexpr std::int64_t maxVideoFrameSide = 8192;
    static constexpr std::int64_t maxVideoFramePixels = maxVideoFrameSide * maxVideoFrameSide;

    // The shortest side x265 encodes beside a long one. Past 4216 px a frame needs a level whose
    // coding blocks are at least 32 px, and at 16384 px 64 px, which the short side must hold:
    // below that x265 refuses to start (for HEIC, libheif then writes a file without a picture).
    static constexpr std::int64_t hevcShortestSide(std::int64_t longerSide) {
        return longerSide >= 16384 ? 64 : longerSide > 4216 ? 32 : 1;
    }
};

} // namespace quilconvert
