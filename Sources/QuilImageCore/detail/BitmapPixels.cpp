/*
 * Converts between bitmaps and libvips images and does the per-pixel alpha arithmetic around them.
 * The view of a bitmap borrows its bytes, while a rendered image becomes a new bitmap that owns
 * libvips' buffer. The colour helpers work in place on 4-byte RGBA pixels.
 */
#include "QuilImageCore/detail/BitmapPixels.hpp"

#include "QuilImageCore/VipsRuntime.hpp"

#include <glib.h>
#include <thread>

namespace quilimage::detail {

vips::VImage vipsView(const QuilBitmap& bitmap) {
    VipsRuntime::ensureStarted();
    return vips::VImage::new_from_memory(const_cast<std::uint8_t*>(bitmap.data()), bitmap.byteCount(),
                                         bitmap.width(), bitmap.height(), 4, VIPS_FORMAT_UCHAR);
}

QuilBitmap::Ptr bitmapFromVips(const vips::VImage& image) {
    std::size_t size = 0;
    // write_to_memory computes every pixel of `image`; the bitmap adopts the buffer and frees it
    // with g_free.
    void* pixels = image.write_to_memory(&size);
    if (!pixels) {
        throw vips::VError("libvips rendered no pixels");
    }
    return QuilBitmap::adopt(image.width(), image.height(), static_cast<std::uint8_t*>(pixels), g_free);
}

void premultiplyInPlace(std::uint8_t* rgba, std::size_t pixelCount) {
    for (std::size_t i = 0; i < pixelCount; ++i) {
        std::uint8_t* p = rgba + i * 4;
        const unsigned a = p[3];
        // Opaque pixels stay as they are; for example c=200 and a=128 give (25600+127)/255 = 100.
        if (a == 255) {
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            p[c] = static_cast<std::uint8_t>((p[c] * a + 127) / 255);
        }
    }
}

std::vector<std::uint8_t> straightAlphaCopy(const QuilBitmap& bitmap) {
    std::vector<std::uint8_t> out(bitmap.data(), bitmap.data() + bitmap.byteCount());
    const std::size_t count = std::size_t(bitmap.width()) * std::size_t(bitmap.height());
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* p = out.data() + i * 4;
        const unsigned a = p[3];
        if (a == 255) {
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            // For example c=100 and a=128 give (25500+64)/128 = 199. The min keeps colour that
            // exceeded its alpha at 255.
            p[c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a));
        }
    }
    return out;
}

void clampToAlphaInPlace(std::uint8_t* rgba, std::size_t pixelCount) {
    for (std::size_t i = 0; i < pixelCount; ++i) {
        std::uint8_t* p = rgba + i * 4;
        p[0] = std::min(p[0], p[3]);
        p[1] = std::min(p[1], p[3]);
        p[2] = std::min(p[2], p[3]);
    }
}

void parallelRows(int rows, const std::function<void(int, int)>& body) {
    // Each band gets at least 16 rows, so 100 rows on 8 cores use 6 workers.
    const int workers = std::max(1, std::min(VipsRuntime::coreCount(), rows / 16));
    if (workers <= 1) {
        body(0, rows);
        return;
    }
    std::vector<std::jthread> threads;
    threads.reserve(std::size_t(workers));
    for (int w = 0; w < workers; ++w) {
        // 64-bit products keep rows*w from overflowing; 100 rows split as 0–16, 16–33 and so on.
        // The jthreads join when `threads` is destroyed, so the call waits for every band.
        const int first = int(std::int64_t(rows) * w / workers);
        const int end = int(std::int64_t(rows) * (w + 1) / workers);
        threads.emplace_back([&body, first, end] { body(first, end); });
    }
}

} // namespace quilimage::detail
