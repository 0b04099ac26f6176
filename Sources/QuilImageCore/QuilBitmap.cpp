/*
 * Owns RGBA pixel buffers. make zero-fills a calloc'd buffer and passes it to adopt, which wraps
 * any buffer and its releaser in a shared bitmap. isOpaque scans only the alpha bytes.
 */
#include "QuilImageCore/QuilBitmap.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace quilimage {

std::shared_ptr<QuilBitmap> QuilBitmap::make(int width, int height) {
    width = std::max(1, width);
    height = std::max(1, height);
    // The product is taken in size_t so large sides cannot overflow int. For example, make(0, 5)
    // becomes 1 x 5, which is 20 zeroed bytes.
    void* pixels = std::calloc(std::size_t(width) * std::size_t(height), 4);
    if (!pixels) {
        throw std::bad_alloc();
    }
    return adopt(width, height, static_cast<std::uint8_t*>(pixels), std::free);
}

std::shared_ptr<QuilBitmap> QuilBitmap::adopt(int width, int height, std::uint8_t* pixels, Releaser release) {
    // The constructor is private, so the bitmap is built with new here rather than through
    // make_shared.
    return std::shared_ptr<QuilBitmap>(
        new QuilBitmap(width, height, std::unique_ptr<std::uint8_t, Releaser>(pixels, release)));
}

bool QuilBitmap::isOpaque() const {
    const std::uint8_t* p = data();
    const std::size_t count = std::size_t(width_) * std::size_t(height_);
    for (std::size_t i = 0; i < count; ++i) {
        // Alpha is the fourth byte of each pixel, and the first value below 255 ends the scan. A
        // zero-pixel adopted bitmap counts as opaque.
        if (p[i * 4 + 3] != 255) {
            return false;
        }
    }
    return true;
}

} // namespace quilimage
