#pragma once

#include "QuilConvertCore/Metadata/ImageFileType.hpp"
#include "QuilConvertCore/Utilities/YCbCrTiffReader.hpp"
#include "QuilImageCore/VipsDecodeWatch.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>

#include <vips/vips8>

namespace quilconvert {

// A still image opened for reading: only through the loaders VipsRuntime leaves open (camera raw
// files through quilimage::RawImageReader, a TIFF of YCbCr colours outside JPEG compression
// through YCbCrTiffReader, a HEIF's primary picture through quilimage::HeifImageReader: a grid of
// tiles, as phones write them, on the job's share of the cores, and a picture coded in one piece
// in one libheif call, which a stop need not wait for), and only when its picture fits
// MediaLimits::maxPixels.
// Opening reads the header alone; the pixels are decoded later, when the image from upright() is
// written, and a conversion refuses a file that is cut off or damaged rather than fill in what is
// missing.
// A value; confined to one thread at a time (copies are independent).
class ImageSource {
public:
    // Throws ConversionError::invalidImageSource(file name) when the path is not a regular file,
    // no allowed loader reads the file or it is larger than the pixel budget; with the damage
    // (ImageIntegrity::damageOf) when the file starts like a still image of ours but its header
    // cannot be read. A stop request through `stop` ends that judging: quilkit::CancellationError.
    static ImageSource open(const std::filesystem::path& path, std::stop_token stop = {});

    const std::filesystem::path& path() const { return path_; }
    // The first image of the file, header only; its metadata fields can be read. For a camera
    // raw file a blank stand-in of the developed size, without metadata fields.
    const vips::VImage& header() const { return header_; }
    // Developed by quilimage::RawImageReader rather than loaded by libvips.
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
    // The pixels its decoder produces: an animated WebP's first frame, which lies on a canvas
    // that costs nothing until written, otherwise the stored picture.
    std::uint64_t decodedPixels() const {
        return firstFrameWebP_ ? std::uint64_t(firstFrame_.width) * std::uint64_t(firstFrame_.height)
                               : std::uint64_t(storedWidth()) * std::uint64_t(storedHeight());
    }

    // How upright() decodes the pixels.
    enum class Decoding {
        // Refuses pixels that do not decode to the end: a cut-off file, data its decoder reports
        // damaged and, for JPEG, anything libjpeg warns about (its warnings are how it reports
        // damaged scan data).
        strict,
        // As strict, but lets pass what libjpeg warns about and an end marker missing after the
        // last scan; only for a JPEG that ImageIntegrity::jpegDecodesWhole found whole.
        vouchedJpeg,
        // Fills what cannot be read, as a viewer does; for previews only, never for a conversion.
        lenient,
    };

    // The picture turned upright, 8 bits per channel, exactly `width` x `height` (displayed
    // orientation), scaled with libvips' shrink-on-load where the format allows. Its metadata
    // fields are the file's, orientation removed. The pixels are decoded when the result is
    // written (a HEIF's whole picture already here, in one go, as libheif decodes it, unless its
    // own thumbnail is large enough); with `watch`, every failure to decode them is noted there
    // too (libvips may lose a decoder's error, see quilimage::VipsDecodeWatch). Throws
    // ConversionError::invalidImageSource.
    vips::VImage upright(int width, int height, Decoding decoding = Decoding::strict,
                         const quilimage::VipsDecodeWatch* watch = nullptr) const;

    // Writes upright(width, height) through `write` so that a damaged source cannot pass for a
    // whole one. libvips decodes the pixels while `write` encodes them: `write` receives the
    // picture, decoded strictly, and the watch of its decoding, and must call `decoding.check()`
    // after encoding and before its file takes its final name. When the decoding failed, the
    // write's failure becomes ConversionError::invalidImageSource (file name, damage: truncated
    // or corrupt). A JPEG is judged by libjpeg reading it on its own first (see
    // ImageIntegrity::jpegDecodesWhole): refused when that finds lost or made-up pixels, written
    // past what it found harmless (stray bytes between its segments, an unknown colour transform
    // code, a missing end marker after complete data) otherwise. Any other failure of `write` passes on unchanged. A stop request through `stop`
    // ends the write within a tile's work and throws quilkit::CancellationError (whatever `write`
    // left behind is its own to remove, as on any failure); a HEIF's decoding in one libheif call
    // is not waited for, but left to end on its own thread (see UnstoppableCall). `held` (the
    // memory reserved for the picture) is kept until every call reading the picture has ended,
    // such a one included. Blocking; the calling thread.
    void writeUpright(int width, int height,
                      const std::function<void(const vips::VImage& picture,
                                               const quilimage::VipsDecodeWatch& decoding)>& write,
                      std::stop_token stop = {}, std::shared_ptr<const void> held = {}) const;

    // The picture as the encoders expect it when they cannot manage colour themselves: its
    // colours converted to sRGB through its ICC profile (or from CMYK, Lab, 16 bits), 8 bits per
    // channel, with no profile attached. A damaged profile leaves the pixels as they are, as any
    // viewer would show them. Pure; the pixels are computed when the result is written.
    static vips::VImage inSRGB(vips::VImage image);

private:
    ImageSource(std::filesystem::path path, vips::VImage header, ImageFileType type, int orientation,
                bool cameraRaw)
        : path_(std::move(path)), header_(std::move(header)), fileType_(type), orientation_(orientation),
          cameraRaw_(cameraRaw) {}

    static ImageSource openCameraRaw(const std::filesystem::path& path, const std::stop_token& stop);
    static ImageSource openYCbCrTiff(const std::filesystem::path& path, YCbCrTiffReader::Layout layout);
    // Whether upright() decodes the pixels through quilimage::HeifImageReader rather than through
    // libvips' loader: a HEIF, unless the file's own thumbnail is large enough for the size asked
    // (libvips then takes that instead).
    bool decodesHeifItself(int width, int height) const;
    // The HEIF's primary picture, decoded on the job's share of the cores; with a stop that can
    // be requested, on a thread of its own that keeps `watch` (and what it holds) until it ends.
    vips::VImage decodedHeif(const std::stop_token& stop, const quilimage::VipsDecodeWatch* watch) const;
    vips::VImage uprightUnlessStopped(int width, int height, Decoding decoding,
                                      const quilimage::VipsDecodeWatch* watch, const std::stop_token& stop) const;

    std::filesystem::path path_;
    vips::VImage header_;
    ImageFileType fileType_;
    int orientation_;
    bool cameraRaw_;
    // A HEIF (HEIC, AVIF), and the size of its largest thumbnail.
    bool heif_ = false;
    int heifThumbnailWidth_ = 0;
    int heifThumbnailHeight_ = 0;
    // A TIFF of YCbCr colours outside JPEG compression, decoded by YCbCrTiffReader rather than
    // libvips' loader.
    bool ycbcrTiff_ = false;
    // The first frame of an animated WebP as a still WebP (its profile, EXIF and XMP kept), which
    // is all a conversion reads of it: libvips loads that instead of the file, and it is laid on
    // the canvas at firstFrame_. Shared by copies, read only.
    std::shared_ptr<VipsBlob> firstFrameWebP_;
    struct Placement {
        int x = 0, y = 0, canvasWidth = 0, canvasHeight = 0;
        bool alpha = false;
        int width = 0, height = 0; // the frame's own
    } firstFrame_;
    // The libvips loader that read the header (the name of its class); null for files libvips
    // did not open (camera raw files, YCbCr TIFFs).
    const char* loader_ = nullptr;
    // The file as libvips loads it (firstFrameWebP_ in its place when there is one).
    vips::VImage loaded(vips::VOption* options) const;
    // Whether libvips' thumbnail may read a smaller picture of the file than the stored one (a
    // JPEG at 1/2 to 1/8, a WebP or HEIF at any scale, a TIFF pyramid's level): otherwise it
    // reads nothing that one load of the file does not.
    bool shrinksOnLoad() const;
};

} // namespace quilconvert
