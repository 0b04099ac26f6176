#include "QuilConvertCore/External/StillImageFeed.hpp"

#include "QuilConvertCore/External/FFmpegEngineAdapter.hpp"
#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Utilities/PrivateTemporaryFolder.hpp"
#include "QuilImageCore/LibraryHandOff.hpp"
#include "QuilKit/Utilities/QuilFileDescriptor.hpp"

#include <algorithm>
#include <cstdint>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>

#include <vips/vips.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quilconvert {
namespace {

namespace fs = std::filesystem;

// `side` x `other` / `reference`, rounded to the nearest pixel, at least one.
int share(int side, int other, int reference) {
    const double exact = static_cast<double>(side) * other / reference;
    return std::max(1, static_cast<int>(std::lround(exact)));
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

// The pixels on their way into ffmpeg's pipe. The pipe is non-blocking, so a reader that stopped
// reading (ffmpeg failed or was stopped) cannot hold a writer forever.
struct PipeFeed {
    int fd = -1;
    const std::atomic<bool>* readerGone = nullptr;
    std::stop_token stop;
    bool broken = false; // ffmpeg ended or failed before it took everything, or a stop came

    // Writes all of `bytes` as fast as the reader takes them; false when it gives up.
    bool write(const std::uint8_t* bytes, std::size_t count) {
        std::size_t done = 0;
        while (done < count) {
            if (readerGone->load() || stop.stop_requested()) {
                broken = true;
                return false;
            }
            const ssize_t n = ::write(fd, bytes + done, count - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                broken = true;
                return false;
            } else {
                pollfd ready{.fd = fd, .events = POLLOUT, .revents = 0};
                ::poll(&ready, 1, 10);
            }
        }
        return true;
    }

    // Waits until ffmpeg has read everything written so far (and so has opened the pipe):
    // closing our end before that would leave a reader that opens later without a writer,
    // waiting for one forever.
    void awaitTaken() const {
        int pending = 0;
        while (!readerGone->load() && !stop.stop_requested() && ::ioctl(fd, FIONREAD, &pending) == 0 && pending > 0) {
            ::poll(nullptr, 0, 2);
        }
    }

    // libvips hands over the picture a band of rows at a time, top to bottom, from one of its
    // workers; a non-zero answer stops the computation.
    static int writeRows(VipsRegion* region, VipsRect* area, void* self) {
        // The job reads `broken` once the sink has returned.
        const quilimage::LibraryHandOffScope handedOver;
        auto& feed = *static_cast<PipeFeed*>(self);
        const std::size_t row = VIPS_IMAGE_SIZEOF_PEL(region->im) * static_cast<std::size_t>(area->width);
        for (int y = area->top; y < VIPS_RECT_BOTTOM(area); ++y) {
            if (!feed.write(reinterpret_cast<const std::uint8_t*>(VIPS_REGION_ADDR(region, area->left, y)), row)) {
                return -1;
            }
        }
        return 0;
    }
};

} // namespace

NativeImageEngine::Size StillImageFeed::outputSize(const ImageSource& image, std::optional<int> maxDimension) {
    const int width = std::max(1, image.displayedWidth());
    const int height = std::max(1, image.displayedHeight());
    if (!FFmpegEngineAdapter::scaleFilter(maxDimension, false)) {
        return {width, height};
    }
    if (width >= height) {
        const int scaledWidth = std::min(*maxDimension, width);
        return {scaledWidth, share(scaledWidth, height, width)};
    }
    const int scaledHeight = std::min(*maxDimension, height);
    return {share(scaledHeight, width, height), scaledHeight};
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
            // A reading end of our own, never read, is opened first: our writing end then opens
            // without waiting for ffmpeg, ffmpeg's opening finds a writer at once, and a write
            // never meets a pipe without a reader (SIGPIPE) nor loses what ffmpeg has not read
            // yet. Only the writing end counts for ffmpeg's end of file, which it gets once the
            // picture is written and taken: without it, ffmpeg waits for more of a small picture
            // while it probes its input.
            const quilkit::QuilFileDescriptor keeper(::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            quilkit::QuilFileDescriptor out(keeper.isOpen() ? ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)
                                                            : -1);
            if (!out.isOpen()) {
                throw std::system_error(errno, std::generic_category(), "cannot open a pipe for ffmpeg");
            }
            const std::vector<std::string> inputOptions{
                "-f", "rawvideo", "-pix_fmt", picture.bands() == 4 ? "rgba" : "rgb24", "-video_size",
                std::to_string(size.width) + "x" + std::to_string(size.height)};
            // ffmpeg is stopped with the conversion, and when the picture cannot be given to it.
            std::stop_source abandon;
            const std::stop_callback forwardStop(stop, [&abandon] { abandon.request_stop(); });
            std::atomic<bool> ended{false};
            std::exception_ptr runFailure;
            // ffmpeg starts while the picture is decoded.
            std::thread runner([&] {
                try {
                    result = ffmpeg(inputOptions, pipe, abandon.get_token());
                } catch (...) {
                    runFailure = std::current_exception();
                }
                ended.store(true);
            });
            // The picture goes out in bands of rows while it is decoded: a large picture is
            // never held whole on our side of the pipe.
            PipeFeed feed{.fd = out.get(), .readerGone = &ended, .stop = stop};
            std::exception_ptr renderFailure;
            quilimage::passLibraryHandOff();
            const int sunk = vips_sink_disc(picture.get_image(), &PipeFeed::writeRows, &feed);
            quilimage::passLibraryHandOff();
            if (sunk != 0) {
                // The words libvips left in its process-wide buffer may be another job's.
                vips_error_clear();
                if (!feed.broken) {
                    renderFailure = std::make_exception_ptr(vips::VError("the picture's pixels cannot be computed"));
                }
            }
            if (renderFailure || decoding.failed()) {
                // What ffmpeg would make of part of a picture is of no use.
                abandon.request_stop();
            } else {
                feed.awaitTaken();
            }
            out.reset();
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
