#pragma once

#include <filesystem>
#include <memory>
#include <optional>

namespace Exiv2 {
class ExifData;
}

namespace quilconvert {

class ImageSource;

// The EXIF block an image carries (camera, capture, location and TIFF tags), read with exiv2:
// from libvips' "exif-data" where the loader provides it, from the file itself for TIFF and DNG,
// whose EXIF libvips does not expose. An immutable value; any thread.
class ExifBlock {
public:
    // The image's EXIF block; absent when it has none or it cannot be parsed.
    static std::optional<ExifBlock> read(const ImageSource& source);

    // Any GPS tag, or an (even empty) GPS directory.
    bool hasLocation() const;
    // The EXIF directory holds a tag other than the pixel dimensions and the colour space, which
    // many writers add to every file.
    bool hasMeaningfulExif() const;
    // The main directory names the camera, the software, the time or the author: Make, Model,
    // Software, DateTime, Artist or Copyright. The orientation and the like do not count.
    bool hasSensitiveTIFF() const;

    // Writes this block into `file` (a TIFF libvips has just written), with the orientation
    // reset to 1 because the pixels are already upright. Throws std::runtime_error.
    void writeUprightInto(const std::filesystem::path& file) const;

private:
    explicit ExifBlock(std::shared_ptr<const Exiv2::ExifData> data) : data_(std::move(data)) {}
    std::shared_ptr<const Exiv2::ExifData> data_;
};

} // namespace quilconvert
