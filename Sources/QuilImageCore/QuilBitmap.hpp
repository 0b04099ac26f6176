#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quilimage {

// A decoded picture as every image engine takes and returns it: 8-bit sRGB RGBA with
// premultiplied alpha, rows from the top, bytesPerRow() = 4 x width (no padding). Engines hand
// bitmaps around as std::shared_ptr<const QuilBitmap>: "the very same image" is the same pointer.
// Immutable once shared; any thread may read it.
class QuilBitmap {
public:
    using Ptr = std::shared_ptr<const QuilBitmap>;

    // Frees memory that a bitmap adopted (e.g. g_free for libvips' buffers).
    using Releaser = void (*)(void*);

    // A zero-filled (transparent black) bitmap, sides raised to at least 1.
    // Throws std::bad_alloc when the memory cannot be had.
    static std::shared_ptr<QuilBitmap> make(int width, int height);
    // Takes ownership of `pixels` (width x height x 4 premultiplied bytes), released with `release`.
    static std::shared_ptr<QuilBitmap> adopt(int width, int height, std::uint8_t* pixels, Releaser release);

    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t bytesPerRow() const { return std::size_t(width_) * 4; }
    std::size_t byteCount() const { return bytesPerRow() * std::size_t(height_); }
    const std::uint8_t* data() const { return pixels_.get(); }
    // For the engine building this bitmap, before it is shared.
    std::uint8_t* mutableData() { return pixels_.get(); }
    const std::uint8_t* row(int y) const { return data() + std::size_t(y) * bytesPerRow(); }

    // True when every alpha byte is 255.
    bool isOpaque() const;

private:
    QuilBitmap(int width, int height, std::unique_ptr<std::uint8_t, Releaser> pixels)
        : width_(width), height_(height), pixels_(std::move(pixels)) {}

    int width_;
    int height_;
    std::unique_ptr<std::uint8_t, Releaser> pixels_;
};

} // namespace quilimage
