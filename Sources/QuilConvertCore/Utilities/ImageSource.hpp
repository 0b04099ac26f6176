#pragma once

#include "QuilConvertCore/Metadata/ImageFileType.hpp"

#include <filesystem>

#include <vips/vips8>

namespace quilconvert {

// A still image opened for reading: only through the loaders VipsRuntime leaves open (camera raw
// files through RawImageReader), and only when its picture fits MediaLimits::maxPixels. Opening
// reads the header alone; the pixels are decoded later, when the image from upright() is written.
// A value; confined to one thread at a time (copies are independent).
class ImageSource {
public:
    // Throws ConversionError::invalidImageSource(file name) when the path is not a regular file,
    // no allowed loader reads the file,
    // its header cannot be read or it is larger than the pixel budget.
    static ImageSource open(const std::filesystem::path& path);

    const std::filesystem::path& path() const { return path_; }
    // The first image of the file, header only; its metadata fields can be read. For a camera
    // raw file a blank stand-in of the developed size, without metadata fields.
    const vips::VImage& header() const { return header_; }
    // Developed by RawImageReader rather than loaded by libvips.
    bool isCameraRaw() const { return cameraRaw_; }
    ImageFileType fileType() const { return fileType_; }
    int storedWidth() const { return header_.width(); }
    int storedHeight() const { return header_.height(); }
    // The EXIF orientation (1 to 8) that still has to be applied to the stored pixels; 1 when the
    // file has none and for HEIF, whose decoder already applies the file's own rotation.
    int orientation() const { return orientation_; }
    // The size as displayed: width and height swapped for the quarter-turn orientations 5 to 8.
    int displayedWidth() const { return orientation_ >= 5 ? storedHeight() : storedWidth(); }
    int displayedHeight() const { return orientation_ >= 5 ? storedWidth() : storedHeight(); }
    bool hasAlpha() const { return header_.has_alpha(); }

    // The picture turned upright, 8 bits per channel, exactly `width` x `height` (displayed
    // orientation), scaled with libvips' shrink-on-load where the format allows. Its metadata
    // fields are the file's, orientation removed. Throws ConversionError::invalidImageSource.
    vips::VImage upright(int width, int height) const;

    // The picture as the encoders expect it when they cannot manage colour themselves: its
    // colours converted to sRGB through its ICC profile (or from CMYK, Lab, 16 bits), 8 bits per
    // channel, with no profile attached. A damaged profile leaves the pixels as they are, as any
    // viewer would show them. Pure; the pixels are computed when the result is written.
    static vips::VImage inSRGB(vips::VImage image);

    // Whether the picture of upright(width, height) decodes to its last pixel. libvips decodes
    // while a writer encodes, so a failed write asks this to tell damaged source pixels from an
    // encoder failure. Reads the whole file; meant for failure paths only.
    bool decodes(int width, int height) const noexcept;

private:
    ImageSource(std::filesystem::path path, vips::VImage header, ImageFileType type, int orientation,
                bool cameraRaw)
        : path_(std::move(path)), header_(std::move(header)), fileType_(type), orientation_(orientation),
          cameraRaw_(cameraRaw) {}

    static ImageSource openCameraRaw(const std::filesystem::path& path);

    std::filesystem::path path_;
    vips::VImage header_;
    ImageFileType fileType_;
    int orientation_;
    bool cameraRaw_;
};

} // namespace quilconvert
