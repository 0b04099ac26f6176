#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quilimage {

// What a file states about its picture, read from its header without decoding pixels.
// Plain value; any thread.
struct QuilImageMetadataSummary {
    // The stored size (before any orientation is applied); 0 when unknown.
    int width = 0;
    int height = 0;
    // "RGB", "Gray", "CMYK" or "Lab".
    std::string colorSpaceName = "RGB";
    bool hasAlpha = false;
    // True when the file holds a GPS block at all, whatever its content.
    bool hasGPS = false;
    // The camera's Model entry, when the file names one.
    std::optional<std::string> cameraModel{};
    // Horizontal dots per inch, only when the file states a resolution.
    std::optional<int> dpi{};

    friend bool operator==(const QuilImageMetadataSummary&, const QuilImageMetadataSummary&) = default;
};

// Red, green, blue and luma counts per bin, each array scaled so that its fullest bin is 1.0.
struct QuilImageRGBHistogram {
    std::vector<double> red;
    std::vector<double> green;
    std::vector<double> blue;
    std::vector<double> luma;

    friend bool operator==(const QuilImageRGBHistogram&, const QuilImageRGBHistogram&) = default;
};

} // namespace quilimage
