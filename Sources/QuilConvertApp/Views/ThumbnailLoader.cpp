/*
 * Decodes queue thumbnails on a private two-thread pool and hands each result back to the GUI
 * thread. There, a per-job ticket decides whether the result is still wanted. load() records a
 * fresh ticket, starts a pool task that runs its own copy of the decoder, and queues deliver().
 * deliver() emits only when that ticket is still the job's newest. decodeThumbnail opens the file
 * through ImageSource, sizes it with fittedSize, and turns the libvips result into an 8-bit RGB or
 * RGBA QImage.
 */
#include "QuilConvertApp/Views/ThumbnailLoader.hpp"

#include "QuilConvertCore/Utilities/ImageSource.hpp"
#include "QuilKit/Design/QuilQueuedInvoke.hpp"
#include "QuilKit/System/Process/QuilThreadPriority.hpp"
#include "QuilKit/Utilities/QuilQueuedHandOff.hpp"

#include <QRunnable>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <vector>

namespace quilconvert {
namespace {

// Brings any libvips image to 8-bit sRGB with three or four bands. One- or two-band images become
// sRGB, and images with more than four bands keep the first four. Any other band count yields a
// null image.
QImage toQImage(vips::VImage image) {
    image = ImageSource::inSRGB(image);
    if (image.bands() == 1 || image.bands() == 2) {
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    if (image.format() != VIPS_FORMAT_UCHAR) {
        image = image.cast(VIPS_FORMAT_UCHAR);
    }
    if (image.bands() > 4) {
        image = image.extract_band(0, vips::VImage::option()->set("n", 4));
    }
    const bool alpha = image.bands() == 4;
    if (!alpha && image.bands() != 3) {
        return {};
    }
    std::size_t size = 0;
    void* raw = image.write_to_memory(&size);
    // The unique_ptr owns the libvips buffer with g_free, so it is released on every return,
    // including the short-buffer one.
    std::unique_ptr<void, decltype(&g_free)> memory(raw, &g_free);
    const int width = image.width();
    const int height = image.height();
    const int stride = width * image.bands();
    // Refuses a buffer too small for the stride × height bytes the QImage view would read.
    if (raw == nullptr || size < static_cast<std::size_t>(stride) * static_cast<std::size_t>(height)) {
        return {};
    }
    const QImage view(static_cast<const uchar*>(raw), width, height, stride,
                      alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    // The view only borrows the libvips buffer, which is freed on return; copy() gives the result
    // pixels of its own.
    return view.copy();
}

} // namespace

ThumbnailLoader::ThumbnailLoader(QObject* parent)
    : QObject(parent), decoder_([stop = closing_.get_token()](const std::filesystem::path& source) {
          return decodeThumbnail(source, stop);
      }) {
    pool_.setMaxThreadCount(2);
}

ThumbnailLoader::~ThumbnailLoader() {
    // A decode still judging a strange file gives up instead of holding the window's closing.
    closing_.request_stop();
    // clear() drops tasks not yet started; waitForDone() then blocks until the running ones
    // finish.
    pool_.clear();
    pool_.waitForDone();
}

QSize ThumbnailLoader::fittedSize(int width, int height, int maxSide) {
    width = std::max(1, width);
    height = std::max(1, height);
    const int longest = std::max(width, height);
    if (longest <= maxSide) {
        return {width, height};
    }
    // Example: 4000 × 3000 with maxSide 96 gives scale 0.024, so 96 × 72. For 10000 × 50 the
    // height rounds to 0 and std::max lifts it to 1.
    const double scale = static_cast<double>(maxSide) / longest;
    return {std::max(1, static_cast<int>(std::lround(width * scale))),
            std::max(1, static_cast<int>(std::lround(height * scale)))};
}

QImage ThumbnailLoader::decodeThumbnail(const std::filesystem::path& source, std::stop_token stop) {
    try {
        const ImageSource image = ImageSource::open(source, stop);
        const QSize size = fittedSize(image.displayedWidth(), image.displayedHeight(), maxPixelSize);
        if (image.fileType() == ImageFileType::heic || image.fileType() == ImageFileType::avif) {
            // libvips' thumbnail would take the small picture a phone stores beside the photo,
            // which can differ from the photo itself; scale the primary image instead.
            return toQImage(image.header().thumbnail_image(
                size.width(),
                vips::VImage::option()->set("height", size.height())->set("size", VIPS_SIZE_FORCE)));
        }
        // A preview shows what can be read of a cut-off or damaged file, as any viewer would.
        return toQImage(image.upright(size.width(), size.height(), ImageSource::Decoding::lenient));
    } catch (const std::exception&) {
        // Empties libvips' error buffer so this failure's message does not pile onto later ones.
        vips_error_clear();
        return {};
    }
}

void ThumbnailLoader::load(const quilkit::Uuid& job, const std::filesystem::path& source, MediaKind kind) {
    if (kind != MediaKind::image) {
        return;
    }
    // Every load takes a new ticket, so a second load of the same job supersedes the first: the
    // older result arrives with a stale ticket and deliver() drops it.
    const std::uint64_t ticket = nextTicket_++;
    pending_[job] = ticket;
    const std::lock_guard handingOver(quilkit::queuedHandOffLock());
    // The task copies decoder_, so a later setDecoder on the GUI thread does not touch a decode
    // already running.
    pool_.start([this, job, ticket, source, decoder = decoder_] {
        quilkit::passQueuedHandOff();
        quilkit::QuilThreadPriority::makeCurrentThreadBackground();
        QImage image;
        try {
            image = decoder(source);
        } catch (...) {
            image = {};
        }
        // Dropped by Qt when the loader is gone; deliver() drops it when the job is.
        quilkit::invokeQueued(this, [this, job, ticket, image] { deliver(job, ticket, image); });
    });
}

void ThumbnailLoader::forget(const quilkit::Uuid& job) { pending_.erase(job); }

void ThumbnailLoader::deliver(const quilkit::Uuid& job, std::uint64_t ticket, const QImage& image) {
    const auto found = pending_.find(job);
    if (found == pending_.end() || found->second != ticket) {
        return;
    }
    pending_.erase(found);
    Q_EMIT thumbnailReady(job, image);
}

} // namespace quilconvert
