#pragma once

#include "QuilConvertCore/Engines/NativeImageEngine.hpp"
#include "QuilConvertCore/Utilities/ImageSource.hpp"
#include "QuilKit/System/Process/QuilProcessResult.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace quilconvert {

// Hands a still picture to ffmpeg the way that costs ffmpeg nothing to read and no time to
// wait for: the picture as the native engine sees it (upright, the primary picture of a HEIF,
// raw files developed, colours converted to sRGB through its ICC profile or from CMYK), shrunk
// while it is decoded straight to the size the output gets, as raw RGB or RGBA pixels written
// into a named pipe in a private folder (mode 0700) while ffmpeg starts and reads them, a band of
// rows at a time as libvips computes them, so a large picture is never held whole in our process.
// ffmpeg gets its end of file once it has taken the whole picture. Nothing is decoded twice,
// encoded twice or scaled by ffmpeg, and the pipe and its folder are gone afterwards. Stateless;
// any thread.
struct StillImageFeed {
    // ffmpeg's own command: given the options that describe the raw input (to go before its
    // "-i") and the pipe to read, runs ffmpeg to its end and returns what the process runner
    // returned; stops ffmpeg when `stop` is requested (the conversion's stop, or the feed's when
    // the picture cannot be given to it). It may throw what the runner throws.
    using FFmpegRun = std::function<quilkit::QuilProcessResult(
        const std::vector<std::string>& inputOptions, const std::filesystem::path& input, std::stop_token stop)>;

    // The size the adapter's scale filter gives a WebP of `image` for `maxDimension`: the longer
    // side at most the limit, never enlarged, the other side following the aspect ratio rounded
    // to the nearest pixel; the displayed size without a limit (below 16 there is none).
    static NativeImageEngine::Size outputSize(const ImageSource& image, std::optional<int> maxDimension);

    // Runs `ffmpeg` (on a thread of its own) while the picture of `image` at `size` is decoded
    // and written into its pipe, and returns ffmpeg's result. Blocking. Throws
    // ConversionError::invalidImageSource (source name, with the damage) when the picture turns
    // out cut off or damaged, whatever ffmpeg made of the part it got; imageEncodeFailed
    // (`outputName`) when the pixels cannot be written; std::system_error when no pipe can be
    // made; quilkit::CancellationError, or the runner's cancellation, when `stop` is requested;
    // and what `ffmpeg` throws.
    static quilkit::QuilProcessResult run(const ImageSource& image, NativeImageEngine::Size size,
                                          const FFmpegRun& ffmpeg, const std::string& outputName,
                                          std::stop_token stop);
};

} // namespace quilconvert
