#include "QuilConvertCore/External/StillImageFeed.hpp"

#include "QuilConvertCore/External/FFmpegEngineAdapter.hpp"
#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Utilities/PrivateTemporaryFolder.hpp"
#include "QuilKit/Utilities/QuilFileDescriptor.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quilconvert {
namespace {

namespace fs = std::filesystem;

// ffmpeg's scale filter with a "-2" side: `side` x `other` / `reference`, rounded to the nearest
// multiple of two.
int evenShare(int side, int other, int reference) {
    const double exact = static_cast<double>(side) * other / (2.0 * reference);
    return std::max(1, static_cast<int>(std::lround(exact)) * 2);
}

// The picture as raw pixels take it: sRGB, three bands or four with alpha, 8 bits.
vips::VImage rawReady(const vips::VImage& upright) {
    vips::VImage picture = ImageSource::inSRGB(upright);
    if (picture.bands() < 3) {
        picture = picture.colourspace(VIPS_INTERPRETATION_sRGB); // grey, with its alpha
    } else if (picture.bands() > 4) {
        picture = picture.extract_band(0, vips::VImage::option()->set("n", picture.has_alpha() ? 4 : 3));
    }
    return picture;
}

// Writes `count` bytes (from `bytes`, or zeros when it is null) into the pipe `fd` (non-blocking),
// as fast as its reader takes them; gives up when `readerGone` holds.
void feed(int fd, const std::uint8_t* bytes, std::size_t count, const std::atomic<bool>& readerGone) {
    static const std::array<std::uint8_t, 65536> zeros{};
    std::size_t done = 0;
    while (done < count && !readerGone.load()) {
        const std::size_t chunk = std::min(count - done, bytes ? count - done : zeros.size());
        const ssize_t n = ::write(fd, bytes ? bytes + done : zeros.data(), chunk);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else {
            pollfd ready{.fd = fd, .events = POLLOUT, .revents = 0};
            ::poll(&ready, 1, 10);
        }
    }
}

} // namespace

NativeImageEngine::Size StillImageFeed::outputSize(const ImageSource& image, std::optional<int> maxDimension) {
    const int width = std::max(1, image.displayedWidth());
    const int height = std::max(1, image.displayedHeight());
    if (!FFmpegEngineAdapter::scaleFilter(maxDimension)) {
        return {width, height};
    }
    const int even = *maxDimension - *maxDimension % 2;
    const auto longer = [&](int side) {
        const int limited = std::min(even, side) / 2 * 2;
        return limited > 0 ? limited : side; // ffmpeg reads a side of 0 as "keep it"
    };
    if (width >= height) {
        const int scaledWidth = longer(width);
        return {scaledWidth, evenShare(scaledWidth, height, width)};
    }
    const int scaledHeight = longer(height);
    return {evenShare(scaledHeight, width, height), scaledHeight};
}

quilkit::QuilProcessResult StillImageFeed::run(const ImageSource& image, NativeImageEngine::Size size,
                                               const FFmpegRun& ffmpeg, const std::string& outputName,
                                               std::stop_token stop) {
    std::optional<quilkit::QuilProcessResult> result;
    try {
        // Each attempt (a JPEG whose decoder only warned is written twice) gets its own pipe and
        // its own ffmpeg: what one of them read cannot be taken back.
        image.writeUpright(size.width, size.height, [&](const vips::VImage& upright,
                                                        const quilimage::VipsDecodeWatch& decoding) {
            const vips::VImage picture = rawReady(upright);
            const PrivateTemporaryFolder folder;
            const fs::path pipe = folder / "picture.rgb";
            if (::mkfifo(pipe.c_str(), 0600) != 0) {
                throw std::system_error(errno, std::generic_category(), "cannot make a pipe for ffmpeg");
            }
            // Opened for reading and writing, which never waits and is held until ffmpeg has
            // ended: ffmpeg's own opening never waits for a writer, a write never meets a pipe
            // without a reader (SIGPIPE), and what ffmpeg has not read yet is never lost.
            const quilkit::QuilFileDescriptor in(::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
            if (!in.isOpen()) {
                throw std::system_error(errno, std::generic_category(), "cannot open a pipe for ffmpeg");
            }
            const std::vector<std::string> inputOptions{
                "-f", "rawvideo", "-pix_fmt", picture.bands() == 4 ? "rgba" : "rgb24", "-video_size",
                std::to_string(size.width) + "x" + std::to_string(size.height)};
            // ffmpeg starts while the picture is decoded.
            std::atomic<bool> ended{false};
            std::exception_ptr runFailure;
            std::thread runner([&] {
                try {
                    result = ffmpeg(inputOptions, pipe);
                } catch (...) {
                    runFailure = std::current_exception();
                }
                ended.store(true);
            });
            std::exception_ptr renderFailure;
            std::size_t length = 0;
            std::unique_ptr<void, decltype(&g_free)> pixels(nullptr, &g_free);
            try {
                pixels.reset(picture.write_to_memory(&length));
            } catch (...) {
                renderFailure = std::current_exception();
            }
            const std::size_t frame =
                static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * picture.bands();
            // ffmpeg ends after one picture (-frames:v 1); without one (a picture that did not
            // decode) it gets a blank one, whose encoding is thrown away.
            const bool whole = pixels && length == frame && !decoding.failed();
            feed(in.get(), whole ? static_cast<const std::uint8_t*>(pixels.get()) : nullptr, frame, ended);
            runner.join();
            if (runFailure && stop.stop_requested()) {
                std::rethrow_exception(runFailure);
            }
            // A picture that did not decode is the reason, whatever ffmpeg made of it.
            decoding.check();
            if (renderFailure) {
                std::rethrow_exception(renderFailure);
            }
            if (runFailure) {
                std::rethrow_exception(runFailure);
            }
        }, stop);
    } catch (const vips::VError&) {
        vips_error_clear();
        throw ConversionError::imageEncodeFailed(outputName);
    }
    return *result;
}

} // namespace quilconvert
