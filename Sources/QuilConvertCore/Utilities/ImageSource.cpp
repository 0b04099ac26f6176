#include "QuilConvertCore/Utilities/ImageSource.hpp"

#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Models/MediaKind.hpp"
#include "QuilConvertCore/Models/ModelSupport.hpp"
#include "QuilConvertCore/Utilities/ByteOrder.hpp"
#include "QuilConvertCore/Utilities/ImageIntegrity.hpp"
#include "QuilConvertCore/Utilities/MediaDiagnostics.hpp"
#include "QuilConvertCore/Utilities/MediaLimits.hpp"
#include "QuilConvertCore/Utilities/UnstoppableCall.hpp"
#include "QuilConvertCore/Utilities/YCbCrTiffReader.hpp"
#include "QuilConvertCore/Utilities/VipsRuntime.hpp"
#include "QuilImageCore/HeifImageReader.hpp"
#include "QuilImageCore/RawImageReader.hpp"
#include "QuilKit/Utilities/CancellationError.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <string_view>

namespace quilconvert {
namespace {

using vips::VImage;
using vips::VOption;

std::string fileHeader(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    char bytes[ImageIntegrity::headLength] = {};
    in.read(bytes, sizeof bytes);
    return std::string(bytes, static_cast<std::size_t>(in.gcount()));
}

// Whether one of the readers we accept could take a file starting with `head`: our signatures,
// a bitmap's "BM" however short, a JPEG 2000 box or codestream, and any ISO box of a file type
// (a HEIF brand we do not list may still be one libheif reads).
bool startsLikeAnAcceptedPicture(std::string_view head) {
    const auto starts = [&](std::string_view prefix) { return head.substr(0, prefix.size()) == prefix; };
    return ImageIntegrity::headLooksLikeImage(head) || starts("BM") ||
           starts(std::string_view("\0\0\0\x0CjP  ", 8)) || starts("\xFF\x4F\xFF\x51") ||
           (head.size() >= 8 && head.substr(4, 4) == "ftyp");
}

std::optional<ImageFileType> typeForLoader(std::string_view loader, const VImage& header,
                                           const std::filesystem::path& path, std::string_view signature) {
    auto is = [&](std::string_view name) { return loader.find(name) != std::string_view::npos; };
    if (is("Jpeg") && !is("Jp2k")) return ImageFileType::jpeg;
    if (is("Png")) return ImageFileType::png;
    if (is("Heif")) {
        const char* compression = nullptr;
        if (header.get_typeof("heif-compression") &&
            vips_image_get_string(header.get_image(), "heif-compression", &compression) == 0 && compression &&
            std::string_view(compression) == "av1") {
            return ImageFileType::avif;
        }
        return ImageFileType::heic;
    }
    if (is("Tiff")) {
        // A DNG is a TIFF underneath; its name is the only cheap hint.
        return detail::lowercased(detail::pathExtension(path)) == "dng" ? ImageFileType::dng : ImageFileType::tiff;
    }
    if (is("Nsgif") || is("Gif")) return ImageFileType::gif;
    if (is("Webp")) return ImageFileType::webp;
    if (is("Jp2k")) return ImageFileType::jp2;
    if (is("Magick")) return signature.size() >= 2 && signature[0] == 'B' ? ImageFileType::bmp : ImageFileType::ico;
    return std::nullopt;
}

// libheif refuses pictures more than 16384 px wide or high, whole panoramas among them; our own
// pixel budget (MediaLimits::maxPixels) is what bounds a picture here.
bool isHeifLoader(std::string_view loader) { return loader.find("Heif") != std::string_view::npos; }

// Makes the picture 8 bits per channel in an RGB or grey space, as every writer expects.
VImage eightBit(VImage image) {
    const VipsInterpretation interpretation = image.interpretation();
    if (interpretation == VIPS_INTERPRETATION_CMYK || interpretation == VIPS_INTERPRETATION_LAB ||
        interpretation == VIPS_INTERPRETATION_XYZ) {
        // The pixels leave the space the embedded profile describes, so the profile must go.
        image = image.colourspace(VIPS_INTERPRETATION_sRGB).copy();
        image.remove(VIPS_META_ICC_NAME);
    } else if (interpretation == VIPS_INTERPRETATION_RGB16 || interpretation == VIPS_INTERPRETATION_scRGB) {
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    } else if (interpretation == VIPS_INTERPRETATION_GREY16) {
        image = image.colourspace(VIPS_INTERPRETATION_B_W);
    }
    if (image.format() != VIPS_FORMAT_UCHAR) {
        image = image.cast(VIPS_FORMAT_UCHAR);
    }
    return image;
}

VipsFailOn failOn(ImageSource::Decoding decoding, ImageFileType type) {
    switch (decoding) {
    case ImageSource::Decoding::strict:
        // libjpeg reports damaged scan data only as warnings.
        return type == ImageFileType::jpeg ? VIPS_FAIL_ON_WARNING : VIPS_FAIL_ON_ERROR;
    case ImageSource::Decoding::vouchedJpeg:
        // libvips refuses a file without its end marker even when every row has been read;
        // libjpeg's own reading has shown that nothing was missing.
        return VIPS_FAIL_ON_NONE;
    case ImageSource::Decoding::lenient:
        break;
    }
    return VIPS_FAIL_ON_NONE;
}

using quilimage::RawImageReader;

// The raw reader's refusal in the conversion's words: the file's name, and what is wrong with its
// data when the reader could tell.
ConversionError rawRefusal(const RawImageReader::Error& error, const std::filesystem::path& path) {
    const std::string name = detail::lastPathComponent(path);
    switch (error.kind()) {
    case RawImageReader::Error::Kind::truncated:
        return ConversionError::invalidImageSource(name, ConversionError::ImageDamage::truncated);
    case RawImageReader::Error::Kind::corrupt:
        return ConversionError::invalidImageSource(name, ConversionError::ImageDamage::corrupt);
    case RawImageReader::Error::Kind::unreadable:
    case RawImageReader::Error::Kind::tooLarge: break;
    }
    return ConversionError::invalidImageSource(name);
}

RawImageReader::Size readRawSize(const std::filesystem::path& path) {
    try {
        return RawImageReader::readSize(path, MediaLimits::maxPixels);
    } catch (const RawImageReader::Error& error) {
        throw rawRefusal(error, path);
    }
}

VImage developRaw(const std::filesystem::path& path, bool halfSize) {
    VImage image;
    try {
        image = RawImageReader::develop(path, MediaLimits::maxPixels, halfSize);
    } catch (const RawImageReader::Error& error) {
        throw rawRefusal(error, path);
    }
    // The header stood in with three colour bands, and the conversion was planned on it: a
    // monochrome sensor's picture is refused rather than written in a shape nobody asked for.
    if (image.bands() != 3) {
        throw ConversionError::invalidImageSource(detail::lastPathComponent(path));
    }
    return image;
}

std::string littleEndianBytes(std::uint32_t value, int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return bytes;
}

std::string riffChunk(std::string_view kind, std::string_view body) {
    std::string chunk = std::string(kind) + littleEndianBytes(static_cast<std::uint32_t>(body.size()), 4) +
                        std::string(body);
    if (body.size() & 1) {
        chunk += '\0';
    }
    return chunk;
}

// The first frame of an animated WebP as a still WebP of its own (its profile, EXIF and XMP kept),
// and where it lies on the canvas; nothing when the file is no animation or its chunks do not add
// up (libvips then judges the file itself). libwebp's demuxer, under libvips' loader, finds each
// frame by walking its list from the first, so reading the header of 10^5 frames took most of a
// minute, and the loader holds the whole canvas in memory twice over, a GB each for 16383 x 16383
// stated in a 230-byte file; this walk reads each chunk's header once, and the canvas around the
// frame costs nothing until it is written. It keeps the checks that would refuse the whole file: a
// chunk past the end, a frame beyond the canvas or without a picture.
struct FirstWebPFrame {
    std::string still;
    int x = 0, y = 0, width = 0, height = 0, canvasWidth = 0, canvasHeight = 0;
    bool alpha = false;
};

std::optional<FirstWebPFrame> firstFrameOfAnimatedWebP(const std::filesystem::path& path, const std::stop_token& stop) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[30] = {};
    if (!in.read(reinterpret_cast<char*>(head), sizeof head) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WEBPVP8X", 8) != 0 || !(head[20] & 0x02)) {
        return std::nullopt;
    }
    std::error_code error;
    const std::uintmax_t fileSize = std::filesystem::file_size(path, error);
    // The chunks end where the RIFF header says, as libwebp reads them: bytes after it are no
    // part of the picture, however many there are.
    const std::uintmax_t size = std::uintmax_t{littleEndian(head + 4, 4)} + 8;
    if (error || size > fileSize) {
        return std::nullopt;
    }
    FirstWebPFrame first;
    first.canvasWidth = static_cast<int>(littleEndian(head + 24, 3) + 1);
    first.canvasHeight = static_cast<int>(littleEndian(head + 27, 3) + 1);
    // No WebP is wider or higher than 16383 px; libvips refuses such a canvas, and so do we.
    if (first.canvasWidth > 16383 || first.canvasHeight > 16383) {
        return std::nullopt;
    }
    first.alpha = (head[20] & 0x10) != 0;
    std::string profile, exif, xmp, alpha, picture;
    bool lossless = false;
    std::size_t frames = 0;
    const auto readFile = [&](std::uintmax_t at, std::size_t count) -> std::optional<std::string> {
        std::string bytes(count, '\0');
        if (!in.seekg(static_cast<std::streamoff>(at)) || !in.read(bytes.data(), static_cast<std::streamsize>(count))) {
            return std::nullopt;
        }
        return bytes;
    };
    // Small reads come from a window of the file: a file of millions of empty chunks cost a seek
    // and a read each, minutes for a few hundred MB.
    constexpr std::uintmax_t windowBytes = 1 << 16;
    std::string window;
    std::uintmax_t windowAt = 0;
    const auto read = [&](std::uintmax_t at, std::size_t count) -> std::optional<std::string> {
        if (at >= windowAt && at - windowAt <= window.size() && count <= window.size() - (at - windowAt)) {
            return window.substr(static_cast<std::size_t>(at - windowAt), count);
        }
        if (count > windowBytes || at >= size) {
            return readFile(at, count);
        }
        std::optional<std::string> loaded = readFile(at, static_cast<std::size_t>(std::min(windowBytes, size - at)));
        if (!loaded || loaded->size() < count) {
            return std::nullopt;
        }
        window = std::move(*loaded);
        windowAt = at;
        return window.substr(0, count);
    };
    // Every chunk counts towards the checks for a stop request, whatever its kind.
    std::size_t chunks = 0;
    for (std::uintmax_t at = 12; at < size; ++chunks) {
        if ((chunks & 1023) == 0) {
            quilkit::checkCancellation(stop);
        }
        const std::optional<std::string> header = size - at >= 8 ? read(at, 8) : std::nullopt;
        if (!header) {
            return std::nullopt;
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(header->data());
        const std::uint32_t length = littleEndian(bytes + 4, 4);
        // the last chunk's padding byte may be missing, as libwebp allows
        if (std::uintmax_t{length} > size - at - 8) {
            return std::nullopt;
        }
        const std::string_view kind(header->data(), 4);
        if (kind == "ANMF") {
            const std::optional<std::string> placement = length >= 16 + 8 ? read(at + 8, 16) : std::nullopt;
            if (!placement) {
                return std::nullopt;
            }
            const auto* frame = reinterpret_cast<const unsigned char*>(placement->data());
            const std::uint64_t x = 2 * std::uint64_t{littleEndian(frame, 3)};
            const std::uint64_t y = 2 * std::uint64_t{littleEndian(frame + 3, 3)};
            const std::uint64_t width = littleEndian(frame + 6, 3) + 1;
            const std::uint64_t height = littleEndian(frame + 9, 3) + 1;
            if (x + width > std::uint64_t(first.canvasWidth) || y + height > std::uint64_t(first.canvasHeight)) {
                return std::nullopt;
            }
            if (frames == 0) {
                first.x = static_cast<int>(x);
                first.y = static_cast<int>(y);
                first.width = static_cast<int>(width);
                first.height = static_cast<int>(height);
                const std::optional<std::string> body = read(at + 8 + 16, length - 16);
                if (!body) {
                    return std::nullopt;
                }
                for (std::size_t inner = 0; inner + 8 <= body->size();) {
                    const auto* sub = reinterpret_cast<const unsigned char*>(body->data() + inner);
                    const std::uint32_t subLength = littleEndian(sub + 4, 4);
                    if (subLength > body->size() - inner - 8) {
                        return std::nullopt;
                    }
                    const std::string_view subKind(body->data() + inner, 4);
                    const std::string_view subBody(body->data() + inner + 8, subLength);
                    if (subKind == "ALPH" && alpha.empty() && picture.empty()) {
                        alpha = riffChunk(subKind, subBody);
                    } else if ((subKind == "VP8 " || subKind == "VP8L") && picture.empty()) {
                        picture = riffChunk(subKind, subBody);
                        lossless = subKind == "VP8L";
                    }
                    inner += 8 + std::size_t{subLength} + (subLength & 1);
                }
                if (picture.empty()) {
                    return std::nullopt;
                }
            }
            ++frames;
        } else if (kind == "ICCP" || kind == "EXIF" || kind == "XMP ") {
            std::optional<std::string> chunk = read(at, static_cast<std::size_t>(std::min<std::uintmax_t>(
                                                           8 + std::uintmax_t{length} + (length & 1), size - at)));
            if (!chunk) {
                return std::nullopt;
            }
            (kind == "ICCP" ? profile : kind == "EXIF" ? exif : xmp) = std::move(*chunk);
        }
        at += 8 + std::uintmax_t{length} + (length & 1);
    }
    if (frames == 0) {
        return std::nullopt;
    }
    const std::uint32_t flags = (profile.empty() ? 0 : 0x20) | (alpha.empty() && !lossless ? 0 : 0x10) |
                                (exif.empty() ? 0 : 0x08) | (xmp.empty() ? 0 : 0x04);
    const std::string extended = riffChunk("VP8X", littleEndianBytes(flags, 4) +
                                                      littleEndianBytes(std::uint32_t(first.width - 1), 3) +
                                                      littleEndianBytes(std::uint32_t(first.height - 1), 3));
    const std::string body = "WEBP" + extended + profile + alpha + picture + exif + xmp;
    first.still = "RIFF" + littleEndianBytes(static_cast<std::uint32_t>(body.size()), 4) + body;
    return first;
}

// The first frame laid on its animation's canvas, transparent (or black) around it, as libvips'
// loader shows an animation's first page: with an alpha band when the file says it has alpha.
VImage onCanvas(VImage frame, int x, int y, int canvasWidth, int canvasHeight, bool alpha) {
    if (alpha && frame.bands() == 3) {
        frame = frame.bandjoin_const({255});
    } else if (!alpha && frame.bands() == 4) {
        frame = frame.extract_band(0, VImage::option()->set("n", 3));
    }
    if (x == 0 && y == 0 && frame.width() == canvasWidth && frame.height() == canvasHeight) {
        return frame;
    }
    return frame.embed(x, y, canvasWidth, canvasHeight,
                       VImage::option()
                           ->set("extend", VIPS_EXTEND_BACKGROUND)
                           ->set("background", std::vector<double>(static_cast<std::size_t>(frame.bands()), 0.0)));
}

// `path` read by `loader`, the loader vips_foreign_find_load chose for it (the file's first
// look), or by the one it chooses now when none was. VImage::new_from_file would look for it
// again, and the look is not always a few bytes: libtiff reads the whole first directory, a
// 50 MB ICC profile and all, for it.
VImage loadedBy(const char* loader, const std::filesystem::path& path, VOption* options) {
    if (!loader) {
        return VImage::new_from_file(path.c_str(), options);
    }
    VImage out;
    VImage::call(loader, (options ? options : VImage::option())->set("filename", path.c_str())->set("out", &out));
    return out;
}

} // namespace

VImage ImageSource::loaded(VOption* options) const {
    if (!firstFrameWebP_) {
        return loadedBy(loader_, path_, options);
    }
    return onCanvas(VImage::new_from_source(vips::VSource(vips_source_new_from_blob(firstFrameWebP_.get())), "", options),
                    firstFrame_.x, firstFrame_.y, firstFrame_.canvasWidth, firstFrame_.canvasHeight, firstFrame_.alpha);
}

ImageSource ImageSource::open(const std::filesystem::path& path, std::stop_token stop) {
    // exiv2 reads this image's metadata later; its messages join libav's and libvips' sink.
    MediaDiagnostics::install();
    VipsRuntime::ensureStarted();
    const std::string name = detail::lastPathComponent(path);
    // A pipe or device would block the loaders' first read forever.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        if (ImageIntegrity::isGone(path)) {
            throw ConversionError::invalidImageSource(name, ConversionError::ImageDamage::missing);
        }
        throw std::filesystem::exists(path, error)
                  ? ConversionError::invalidImageSource(name, ConversionError::ImageDamage::notAFile)
                  : ConversionError::invalidImageSource(name);
    }
    if (std::filesystem::file_size(path, error) == 0 && !error) {
        throw ConversionError::invalidImageSource(name, ConversionError::ImageDamage::empty);
    }
    if (RawImageReader::handlesExtension(detail::pathExtension(path))) {
        return openCameraRaw(path, stop);
    }
    const std::string signature = fileHeader(path);
    // Looking for a loader asks every libvips reader, the ones we never accept too, and the
    // matrix reader reads a first line to its end: through a file of zeros (a sparse file of
    // 100 GB, a disk image) that has none it would read for hours. Where no reader we accept
    // could take the file, the answer is a refusal whatever the others say, and which other one
    // would take it only words the refusal: its first 64 kB tell that.
    const bool acceptedStart = startsLikeAnAcceptedPicture(signature);
    std::string firstBytes;
    if (!acceptedStart) {
        std::ifstream in(path, std::ios::binary);
        firstBytes.resize(64 * 1024);
        in.read(firstBytes.data(), static_cast<std::streamsize>(firstBytes.size()));
        firstBytes.resize(static_cast<std::size_t>(in.gcount()));
    }
    // A file that starts like one of our still formats but cannot be opened is cut off or
    // damaged, and the user is told which; anything else is simply no image we read.
    const auto unreadable = [&] {
        if (ImageIntegrity::headLooksLikeImage(signature)) {
            // Tells a file gone meanwhile from a damaged one itself.
            return ConversionError::invalidImageSource(name, ImageIntegrity::damageOf(path, stop));
        }
        return ImageIntegrity::isGone(path)
                   ? ConversionError::invalidImageSource(name, ConversionError::ImageDamage::missing)
                   : ConversionError::invalidImageSource(name);
    };
    // Looking for the loader, the header's reading, and each reader's own first look are single
    // library calls that hear no stop, and a header may take long: libtiff copies a tag's whole
    // value (an ICC profile of 50 MB) each time it reads a directory, libpng and libvips an EXIF
    // block of as many. They run on a thread of their own, which a stop leaves behind.
    const char* loader =
        acceptedStart ? UnstoppableCall::run([path] { return vips_foreign_find_load(path.c_str()); }, stop)
                      : vips_foreign_find_load_buffer(firstBytes.data(), firstBytes.size());
    vips_error_clear();
    if (!loader) {
        // No reader here knows the content's first bytes (text, an archive, a program named like
        // a photo): it is no picture, rather than a damaged one.
        if (!ImageIntegrity::headLooksLikeImage(signature) && !ImageIntegrity::isGone(path)) {
            throw ConversionError::invalidImageSource(name, ConversionError::ImageDamage::notAPicture);
        }
        throw unreadable();
    }
    if (!VipsRuntime::isLoaderAllowed(loader) ||
        (VipsRuntime::isMagickLoader(loader) && !VipsRuntime::magickSignatureAllowed(signature))) {
        // libvips hands a file its own reader refuses to ImageMagick. A picture of a kind only the
        // system's type database calls a picture (JPEG XL, Netpbm, Targa, SVG) is a kind not
        // converted here, not a broken one of ours.
        if (!ImageIntegrity::headLooksLikeImage(signature) && MediaKind::detect(path) == MediaKind::image &&
            !MediaKind::imageExtensions().contains(detail::lowercased(detail::pathExtension(path)))) {
            throw ConversionError::unsupportedInput(name);
        }
        // Content only such a reader claims (PostScript, PDF) named like one of our pictures is
        // none of them, and is told so rather than left without a reason.
        if (!ImageIntegrity::headLooksLikeImage(signature)) {
            throw ConversionError::invalidImageSource(name, ConversionError::ImageDamage::notAPicture);
        }
        throw unreadable();
    }
    if (std::string_view(loader).find("Tiff") != std::string_view::npos) {
        if (const auto layout = UnstoppableCall::run([path] { return YCbCrTiffReader::layoutOf(path); }, stop)) {
            return openYCbCrTiff(path, *layout);
        }
    }
    std::shared_ptr<VipsBlob> firstFrame;
    std::optional<FirstWebPFrame> placed;
    if (std::string_view(loader).find("Webp") != std::string_view::npos) {
        placed = firstFrameOfAnimatedWebP(path, stop);
        if (placed) {
            firstFrame.reset(vips_blob_copy(placed->still.data(), placed->still.size()),
                             [](VipsBlob* blob) { vips_area_unref(reinterpret_cast<VipsArea*>(blob)); });
            placed->still.clear();
        }
    }
    VImage header;
    try {
        if (firstFrame) {
            const VImage frame = VImage::new_from_source(vips::VSource(vips_source_new_from_blob(firstFrame.get())), "");
            // the frame's picture must be the size its frame header states, as the demuxer demands
            if (frame.width() != placed->width || frame.height() != placed->height) {
                throw unreadable();
            }
            header = onCanvas(frame, placed->x, placed->y, placed->canvasWidth, placed->canvasHeight, placed->alpha);
        } else {
            header = UnstoppableCall::run(
                [path, loader, heif = isHeifLoader(loader)] {
                    return loadedBy(loader, path, heif ? VImage::option()->set("unlimited", true) : nullptr);
                },
                stop);
        }
    } catch (const vips::VError&) {
        vips_error_clear();
        throw unreadable();
    }
    if (header.width() <= 0 || header.height() <= 0) {
        throw ConversionError::invalidImageSource(name);
    }
    if (static_cast<std::int64_t>(header.width()) * header.height() > MediaLimits::maxPixels) {
        throw ConversionError::invalidImageSource(name, ConversionError::ImageDamage::tooLarge);
    }
    const std::optional<ImageFileType> type = typeForLoader(loader, header, path, signature);
    if (!type) {
        throw ConversionError::invalidImageSource(name);
    }
    int orientation = 1;
    // libheif turns HEIF images upright itself (irot/imir); an EXIF tag there is informational
    // and applying it too would turn a phone photo twice.
    if (*type != ImageFileType::heic && *type != ImageFileType::avif && header.get_typeof(VIPS_META_ORIENTATION)) {
        orientation = header.get_int(VIPS_META_ORIENTATION);
        if (orientation < 1 || orientation > 8) {
            orientation = 1;
        }
    }
    ImageSource source(path, std::move(header), *type, orientation, false);
    source.loader_ = loader;
    source.firstFrameWebP_ = std::move(firstFrame);
    if (placed) {
        source.firstFrame_ = {placed->x,           placed->y,     placed->canvasWidth, placed->canvasHeight,
                              placed->alpha,       placed->width, placed->height};
    }
    if (*type == ImageFileType::heic || *type == ImageFileType::avif) {
        const quilimage::HeifImageReader::Layout layout = quilimage::HeifImageReader::layoutOf(path);
        source.heif_ = true;
        source.heifThumbnailWidth_ = layout.thumbnailWidth;
        source.heifThumbnailHeight_ = layout.thumbnailHeight;
    }
    return source;
}

bool ImageSource::shrinksOnLoad() const {
    switch (fileType_.value()) {
    case ImageFileType::png:
        return false;
    case ImageFileType::tiff:
        // A pyramid's levels are its further pages or sub-directories.
        return (header_.get_typeof(VIPS_META_N_PAGES) && header_.get_int(VIPS_META_N_PAGES) > 1) ||
               (header_.get_typeof("n-subifds") && header_.get_int("n-subifds") > 0);
    default:
        return true;
    }
}

bool ImageSource::decodesHeifItself(int width, int height) const {
    return heif_ && !(heifThumbnailWidth_ >= width && heifThumbnailHeight_ >= height);
}

VImage ImageSource::decodedHeif(const std::stop_token& stop, const quilimage::VipsDecodeWatch* watch) const {
    const std::string name = detail::lastPathComponent(path_);
    VImage decoded;
    try {
        // libheif decodes a grid's tiles on this job's share of the cores; libvips' loader would
        // decode them on a fixed few. A picture coded in one piece is one call that hears no
        // stop: it runs on a thread of its own, which a stop leaves behind. That thread holds
        // the watch, and through it the memory reserved for the picture, until it lets the
        // picture go.
        const quilimage::VipsDecodeWatch kept = watch ? *watch : quilimage::VipsDecodeWatch();
        decoded = UnstoppableCall::run(
            [path = path_, threads = VipsRuntime::threadsPerJob(), kept] {
                return quilimage::HeifImageReader::decodePrimary(path, threads);
            },
            stop);
    } catch (const quilimage::HeifImageReader::Error& error) {
        MediaDiagnostics::report(MediaDiagnostics::Level::warning, "heif", name + ": " + error.what());
        throw ConversionError::invalidImageSource(name, ImageIntegrity::damageOf(path_));
    }
    // The conversion was planned on libvips' header; a decoder that sees another picture is not
    // trusted with it.
    if (decoded.width() != header_.width() || decoded.height() != header_.height() ||
        decoded.bands() != header_.bands() || decoded.format() != header_.format()) {
        throw ConversionError::invalidImageSource(name, ConversionError::ImageDamage::corrupt);
    }
    // The metadata fields (profile, EXIF, XMP, the loader's own) are the header's, as libvips'
    // loader would have set them on the pixels.
    decoded = decoded.copy();
    vips_image_map(
        header_.get_image(),
        [](VipsImage*, const char* field, GValue* value, void* target) -> void* {
            static constexpr std::array<std::string_view, 11> layout = {
                "width", "height", "bands", "format", "coding", "interpretation",
                "xoffset", "yoffset", "xres", "yres", "filename"};
            if (std::find(layout.begin(), layout.end(), std::string_view(field)) == layout.end()) {
                vips_image_set(static_cast<VipsImage*>(target), field, value);
            }
            return nullptr;
        },
        decoded.get_image());
    return decoded;
}

ImageSource ImageSource::openYCbCrTiff(const std::filesystem::path& path, YCbCrTiffReader::Layout layout) {
    if (static_cast<std::int64_t>(layout.width) * layout.height > MediaLimits::maxPixels) {
        throw ConversionError::invalidImageSource(detail::lastPathComponent(path), ConversionError::ImageDamage::tooLarge);
    }
    // As for a raw file, a blank stand-in answers the size questions until the pixels are asked for.
    VImage header = VImage::black(layout.width, layout.height, VImage::option()->set("bands", layout.alpha ? 4 : 3))
                        .cast(VIPS_FORMAT_UCHAR)
                        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    ImageSource source(path, std::move(header), ImageFileType::tiff, 1, false);
    source.ycbcrTiff_ = true;
    return source;
}

ImageSource ImageSource::openCameraRaw(const std::filesystem::path& path, const std::stop_token& stop) {
    RawImageReader::Size size{};
    try {
        size = readRawSize(path);
    } catch (const ConversionError& error) {
        // Most raw formats are TIFF files underneath: one that lost its directories to a cut is
        // cut off, not merely a format LibRaw does not know.
        if (!error.imageDamage() && ImageIntegrity::looksLikeImage(path) && ImageIntegrity::isCutOff(path, stop)) {
            throw ConversionError::invalidImageSource(error.text(), ConversionError::ImageDamage::truncated);
        }
        throw;
    }
    // A blank picture of the developed size costs nothing until its pixels are asked for, and
    // answers the size questions like any other header. LibRaw turns the picture upright itself.
    VImage header = VImage::black(size.width, size.height, VImage::option()->set("bands", 3))
                        .cast(VIPS_FORMAT_UCHAR)
                        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    const bool dng = detail::lowercased(detail::pathExtension(path)) == "dng";
    return ImageSource(path, std::move(header), dng ? ImageFileType::dng : ImageFileType::raw, 1, true);
}

VImage ImageSource::inSRGB(VImage image) {
    if (image.get_typeof(VIPS_META_ICC_NAME)) {
        try {
            image = image.icc_transform("srgb", VImage::option()->set("embedded", true));
        } catch (const vips::VError&) {
            vips_error_clear();
        }
    } else if (image.interpretation() != VIPS_INTERPRETATION_sRGB && image.interpretation() != VIPS_INTERPRETATION_B_W &&
               image.interpretation() != VIPS_INTERPRETATION_MULTIBAND) {
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    if (image.format() != VIPS_FORMAT_UCHAR) {
        image = image.cast(VIPS_FORMAT_UCHAR);
    }
    image = image.copy();
    image.remove(VIPS_META_ICC_NAME);
    return image;
}

VImage ImageSource::upright(int width, int height, Decoding decoding, const quilimage::VipsDecodeWatch* watch) const {
    return uprightUnlessStopped(width, height, decoding, watch, {});
}

VImage ImageSource::uprightUnlessStopped(int width, int height, Decoding decoding,
                                         const quilimage::VipsDecodeWatch* watch, const std::stop_token& stop) const {
    const auto watched = [&](const VImage& image) { return watch ? watch->watched(image) : image; };
    try {
        if (cameraRaw_) {
            // Half the sensor's resolution is plenty for a picture shrunk by half or more.
            const bool halfSize = 2 * width <= storedWidth() && 2 * height <= storedHeight();
            // LibRaw develops the whole picture in calls that hear no stop (seconds for a large
            // sensor on a busy machine): a stop leaves them to end on their own.
            VImage image = UnstoppableCall::run([path = path_, halfSize] { return developRaw(path, halfSize); }, stop);
            if (image.width() != width || image.height() != height) {
                image = image.thumbnail_image(width, VImage::option()->set("height", height)->set("size", VIPS_SIZE_FORCE));
            }
            if (image.width() != width || image.height() != height) {
                image = image.embed(0, 0, width, height, VImage::option()->set("extend", VIPS_EXTEND_COPY));
            }
            return watched(image);
        }
        if (ycbcrTiff_) {
            VImage image = YCbCrTiffReader::decode(path_, MediaLimits::maxPixels);
            if (image.width() != width || image.height() != height) {
                image = image.thumbnail_image(width, VImage::option()->set("height", height)->set("size", VIPS_SIZE_FORCE));
            }
            if (image.width() != width || image.height() != height) {
                image = image.embed(0, 0, width, height, VImage::option()->set("extend", VIPS_EXTEND_COPY));
            }
            return watched(image);
        }
        // thumbnail decodes sequentially, shrinks while decoding where the format allows, turns
        // the picture upright and leaves a full-size picture untouched.
        const auto thumbnail = [&](Decoding level) {
            if (fileType_ == ImageFileType::webp) {
                // libvips' thumbnail loses libwebp's failure to decode a picture it shrinks on
                // load and passes it on blank; decoded whole first, the failure reaches the watch.
                return loaded(VImage::option()
                                  ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                  ->set("fail_on", failOn(level, fileType_)))
                    .thumbnail_image(width, VImage::option()->set("height", height)->set("size", VIPS_SIZE_FORCE));
            }
            // The thumbnail reads the header again, as long as the opening did and as deaf to a
            // stop (see open()); the pixels are decoded later, under the watch.
            if (!shrinksOnLoad()) {
                // libvips' thumbnail of a file reads its header twice (once for its size, once
                // to load it), and a TIFF's every page once more to find a pyramid: a PNG's
                // 30 MB EXIF block, a TIFF's 50 MB ICC profile each time. Loaded once, the
                // picture is shrunk the same way.
                return UnstoppableCall::run(
                    [path = path_, loader = loader_, width, height, fail = failOn(level, fileType_)] {
                        return loadedBy(loader, path,
                                        VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", fail))
                            .thumbnail_image(width,
                                             VImage::option()->set("height", height)->set("size", VIPS_SIZE_FORCE));
                    },
                    stop);
            }
            return UnstoppableCall::run(
                [path = path_, width, height, fail = failOn(level, fileType_),
                 heif = fileType_ == ImageFileType::heic || fileType_ == ImageFileType::avif] {
                    VOption* options = VImage::option()
                                           ->set("height", height)
                                           ->set("size", VIPS_SIZE_FORCE)
                                           ->set("fail_on", fail);
                    if (heif) {
                        options->set("option_string", "unlimited");
                    }
                    return VImage::thumbnail(path.c_str(), width, options);
                },
                stop);
        };
        VImage image;
        if (decodesHeifItself(width, height)) {
            image = decodedHeif(stop, watch);
            if (image.width() != width || image.height() != height) {
                image = image.thumbnail_image(width,
                                              VImage::option()->set("height", height)->set("size", VIPS_SIZE_FORCE));
            }
        } else {
            try {
                image = thumbnail(decoding);
            } catch (const vips::VError&) {
                // libjpeg warns about some harmless quirks of a header (stray bytes between its
                // segments) already while it reads it; such a picture is decoded letting them pass.
                if (decoding != Decoding::strict || fileType_ != ImageFileType::jpeg ||
                    !ImageIntegrity::jpegDecodesWhole(path_)) {
                    throw;
                }
                vips_error_clear();
                image = thumbnail(Decoding::vouchedJpeg);
            }
        }
        image = eightBit(image);
        // Rounding inside the resampler may leave a pixel too many or too few; the caller asked
        // for an exact size.
        if (image.width() != width || image.height() != height) {
            image = image.resize(double(width) / image.width(),
                                 VImage::option()->set("vscale", double(height) / image.height()));
            if (image.width() != width || image.height() != height) {
                image = image.embed(0, 0, width, height, VImage::option()->set("extend", VIPS_EXTEND_COPY));
            }
        }
        return watched(image);
    } catch (const vips::VError&) {
        vips_error_clear();
        throw ConversionError::invalidImageSource(detail::lastPathComponent(path_), ImageIntegrity::damageOf(path_));
    }
}

void ImageSource::writeUpright(
    int width, int height,
    const std::function<void(const VImage& picture, const quilimage::VipsDecodeWatch& decoding)>& write,
    std::stop_token stop, std::shared_ptr<const void> held) const {
    Decoding decoding = Decoding::strict;
    if (fileType_ == ImageFileType::jpeg) {
        // libvips hears of libjpeg's complaints about the end of a scan only after the last row,
        // too late to fail the write: a damaged byte that made the decoder lose its place in the
        // scan data, and so fill the rest of the picture with made-up blocks, would pass. libjpeg
        // reading the file on its own sees it, and also what is harmless.
        if (!ImageIntegrity::jpegDecodesWhole(path_, stop)) {
            throw ConversionError::invalidImageSource(detail::lastPathComponent(path_),
                                                      ImageIntegrity::damageOf(path_, stop));
        }
        decoding = Decoding::vouchedJpeg;
    }
    quilkit::checkCancellation(stop);
    const quilimage::VipsDecodeWatch watch;
    watch.holdWhileInUse(std::move(held));
    const std::stop_callback interrupt(stop, [&watch] { watch.interrupt(); });
    try {
        write(uprightUnlessStopped(width, height, decoding, &watch, stop), watch);
        return;
    } catch (const ConversionError& error) {
        if (error.kind() != ConversionError::Kind::imageEncodeFailed || (!watch.failed() && !watch.interrupted())) {
            throw;
        }
    } catch (const vips::VError&) {
        vips_error_clear();
        if (!watch.failed() && !watch.interrupted()) {
            throw;
        }
    }
    quilkit::checkCancellation(stop);
    // The pixels did not decode; the write failed for that reason alone.
    MediaDiagnostics::report(MediaDiagnostics::Level::warning, "image",
                             detail::lastPathComponent(path_) + ": " + watch.message());
    throw ConversionError::invalidImageSource(detail::lastPathComponent(path_), ImageIntegrity::damageOf(path_, stop));
}

} // namespace quilconvert
