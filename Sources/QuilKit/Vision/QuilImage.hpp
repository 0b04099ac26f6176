#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace quilkit {

// A decoded still image as the analyses of QuilVisionServices take it: 8-bit RGBA pixels with
// straight (not premultiplied) alpha, rows from top to bottom, no padding. An empty image
// (no pixels) can be built but no analysis accepts it. Immutable value; any thread.
class QuilImage {
public:
    // Images above this many pixels are refused before their pixels are decoded.
    static constexpr std::int64_t maximumPixels = 100'000'000;

    // An empty image.
    QuilImage() = default;

    // Decodes PNG, JPEG, TIFF, GIF, WebP, BMP, PNM or JPEG 2000 (the first image of a
    // multi-image file). Throws QuilVisionError (imageUnreadable) for anything else, for a
    // truncated or corrupt file and for images above maximumPixels.
    static QuilImage fromFile(const std::filesystem::path& file);
    static QuilImage fromData(const std::vector<std::uint8_t>& data);

    // Takes pixels the caller already holds: width x height x 4 bytes of RGBA.
    // Throws std::invalid_argument when the sizes disagree or are negative.
    static QuilImage fromPixels(int width, int height, std::vector<std::uint8_t> rgba);

    int width() const { return width_; }
    int height() const { return height_; }
    bool isEmpty() const { return width_ == 0 || height_ == 0; }
    const std::vector<std::uint8_t>& rgba() const { return rgba_; }

    // The pixels composited over white (transparent areas read as paper): width x height x 3 bytes.
    std::vector<std::uint8_t> rgbOverWhite() const;
    // Row `y` composited over white as width x 3 values from 0 to 1.
    void readRowOverWhite(int y, float* rgb) const;

    bool operator==(const QuilImage&) const = default;

private:
    QuilImage(int width, int height, std::vector<std::uint8_t> rgba)
        : width_(width), height_(height), rgba_(std::move(rgba)) {}

    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint8_t> rgba_;
};

} // namespace quilkit
