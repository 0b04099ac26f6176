#include "QuilImageCore/QuilImageCodecEngine.hpp"

#include "QuilImageCore/QuilImageCoreError.hpp"
#include "QuilImageCore/RawImageReader.hpp"
#include "QuilImageCore/VipsDecodeWatch.hpp"
#include "QuilImageCore/VipsRuntime.hpp"
#include "QuilImageCore/detail/BitmapPixels.hpp"
#include "QuilKit/Utilities/QuilAtomicFile.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <unordered_map>

#include <malloc.h>

#include <cairo-pdf.h>
#include <cairo.h>
#include <exiv2/exiv2.hpp>

namespace quilimage {
namespace {

using vips::VImage;

std::string fileName(const std::filesystem::path& path) { return path.filename().string(); }

std::string lowercaseExtension(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    if (!extension.empty()) {
        extension.erase(0, 1);
    }
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return extension;
}

std::string fileHeader(const std::filesystem::path& path, std::size_t count) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(count, '\0');
    in.read(bytes.data(), std::streamsize(count));
    bytes.resize(std::size_t(in.gcount()));
    return bytes;
}

// The allowed loader for `path`, or an empty text: only regular files (a pipe would block the
// first read), only the loaders the runtime leaves open, ImageMagick only for BMP and ICO bytes.
std::string allowedLoader(const std::filesystem::path& path) {
    VipsRuntime::ensureStarted();
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return {};
    }
    const char* loader = vips_foreign_find_load(path.c_str());
    vips_error_clear();
    if (!loader || !VipsRuntime::isLoaderAllowed(loader)) {
        return {};
    }
    if (VipsRuntime::isMagickLoader(loader) && !VipsRuntime::magickSignatureAllowed(fileHeader(path, 16))) {
        return {};
    }
    return loader;
}

// Opens `path` with the allowed `loader`. ImageMagick, given a file, takes the reader its name
// asks for over the one its bytes ask for where the name is a camera's raw format, and that
// reader runs an outside program through the shell (ufraw-batch for a DNG): a 21-byte file that
// starts like a BMP, named like a DNG that LibRaw refuses, had it started. Handed the bytes alone
// it reads them by their signature, the BMP or icon signature that chose it here.
VImage openWith(const std::string& loader, const std::filesystem::path& path, vips::VOption* options = nullptr) {
    if (!VipsRuntime::isMagickLoader(loader)) {
        return VImage::new_from_file(path.c_str(), options);
    }
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::unique_ptr<VipsBlob, void (*)(VipsBlob*)> blob(vips_blob_copy(bytes.data(), bytes.size()), [](VipsBlob* held) {
        vips_area_unref(reinterpret_cast<VipsArea*>(held));
    });
    VImage out;
    VImage::call("magickload_buffer", (options ? options : VImage::option())->set("buffer", blob.get())->set("out", &out));
    return out;
}

bool isHeifLoader(std::string_view loader) { return loader.find("Heif") != std::string_view::npos; }

bool withinBudget(std::int64_t width, std::int64_t height) {
    return width > 0 && height > 0 && width * height <= VipsRuntime::maxPixels;
}

// Converts any decoded picture to 8-bit sRGB with an alpha band.
VImage toSRGBA(VImage image) {
    if (image.get_typeof(VIPS_META_ICC_NAME)) {
        try {
            image = image.icc_transform("srgb", VImage::option()->set("embedded", true)->set("depth", 8));
        } catch (const vips::VError&) {
            // A damaged profile: fall back to the nominal space, as viewers do.
            vips_error_clear();
            image = image.copy();
            image.remove(VIPS_META_ICC_NAME);
        }
    }
    const VipsInterpretation interpretation = image.interpretation();
    if (interpretation != VIPS_INTERPRETATION_sRGB || image.format() != VIPS_FORMAT_UCHAR) {
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    if (image.format() != VIPS_FORMAT_UCHAR) {
        image = image.cast(VIPS_FORMAT_UCHAR);
    }
    if (image.bands() == 1 || image.bands() == 2) {
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    if (image.bands() == 3) {
        image = image.bandjoin_const({255});
    } else if (image.bands() > 4) {
        image = image.extract_band(0, VImage::option()->set("n", 4));
    }
    return image;
}

QuilBitmap::Ptr decodeWithVips(const std::filesystem::path& path) {
    const std::string loader = allowedLoader(path);
    if (loader.empty()) {
        throw QuilImageCoreError::unreadableImage(fileName(path));
    }
    try {
        VImage header = openWith(loader, path);
        if (!withinBudget(header.width(), header.height())) {
            throw QuilImageCoreError::unreadableImage(fileName(path));
        }
        int orientation = 1;
        // libheif already turns a HEIF upright; its EXIF tag is informational and applying it
        // too would turn a phone photo twice.
        if (!isHeifLoader(loader) && header.get_typeof(VIPS_META_ORIENTATION)) {
            orientation = header.get_int(VIPS_META_ORIENTATION);
        }
        const bool turn = orientation >= 2 && orientation <= 8;
        // Reading top to bottom lets libvips stream the decode into our buffer; a turn needs the
        // whole picture at hand.
        VImage image = openWith(loader, path,
                                VImage::option()->set("access", turn ? VIPS_ACCESS_RANDOM : VIPS_ACCESS_SEQUENTIAL)
                                    ->set("fail", true));
        if (turn) {
            image = image.autorot();
        }
        const bool hadAlpha = image.has_alpha();
        // libvips may lose the decoder's error on a picture of few tiles and hand out blank rows.
        const VipsDecodeWatch decoding;
        image = toSRGBA(decoding.watched(image));
        std::size_t size = 0;
        void* pixels = image.write_to_memory(&size);
        if (!pixels || size != std::size_t(image.width()) * std::size_t(image.height()) * 4 || decoding.failed()) {
            g_free(pixels);
            throw QuilImageCoreError::unreadableImage(fileName(path));
        }
        auto bitmap = QuilBitmap::adopt(image.width(), image.height(), static_cast<std::uint8_t*>(pixels), g_free);
        if (hadAlpha) {
            detail::premultiplyInPlace(bitmap->mutableData(), std::size_t(bitmap->width()) * bitmap->height());
        }
        return bitmap;
    } catch (const vips::VError&) {
        vips_error_clear();
        throw QuilImageCoreError::unreadableImage(fileName(path));
    }
}

// A camera raw file developed by LibRaw, or null when LibRaw does not read it (libvips may). A
// file LibRaw reads but whose data are cut off or damaged, or whose picture is beyond the pixel
// budget, is refused: libvips would show the small preview of a DNG as if it were the picture.
QuilBitmap::Ptr decodeRaw(const std::filesystem::path& path) {
    VImage developed;
    try {
        developed = RawImageReader::develop(path, VipsRuntime::maxPixels);
    } catch (const RawImageReader::Error& error) {
        if (error.kind() == RawImageReader::Error::Kind::unreadable) {
            return nullptr;
        }
        throw QuilImageCoreError::unreadableImage(fileName(path));
    }
    try {
        if (developed.bands() == 1) {
            developed = developed.bandjoin({developed, developed});
        }
        // Opaque, so the colours are premultiplied already.
        return detail::bitmapFromVips(developed.bandjoin_const({255}));
    } catch (const vips::VError&) {
        vips_error_clear();
        throw QuilImageCoreError::unreadableImage(fileName(path));
    }
}

int qualityToQ(double quality) {
    const double q = std::round(quality * 100);
    if (!(q >= 1)) {
        return q > 100 ? 100 : 1;
    }
    return int(std::min(q, 100.0));
}

std::vector<std::uint8_t> takeBuffer(void* buffer, std::size_t size) {
    std::vector<std::uint8_t> bytes(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + size);
    g_free(buffer);
    return bytes;
}

cairo_status_t appendToVector(void* closure, const unsigned char* data, unsigned int length) {
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(closure);
    bytes->insert(bytes->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

struct CairoSurfaceCloser {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using CairoSurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceCloser>;
struct CairoCloser {
    void operator()(cairo_t* context) const { cairo_destroy(context); }
};
using CairoPtr = std::unique_ptr<cairo_t, CairoCloser>;

// The EXIF block libvips found, without its "Exif\0\0" prefix, decoded with exiv2.
std::optional<Exiv2::ExifData> exifFromHeader(const VImage& header) {
    if (!header.get_typeof(VIPS_META_EXIF_NAME)) {
        return std::nullopt;
    }
    std::size_t length = 0;
    const void* blob = nullptr;
    if (vips_image_get_blob(header.get_image(), VIPS_META_EXIF_NAME, &blob, &length) != 0 || !blob) {
        vips_error_clear();
        return std::nullopt;
    }
    auto bytes = static_cast<const Exiv2::byte*>(blob);
    if (length >= 6 && std::memcmp(bytes, "Exif\0\0", 6) == 0) {
        bytes += 6;
        length -= 6;
    }
    try {
        Exiv2::ExifData exif;
        Exiv2::ExifParser::decode(exif, bytes, length);
        return exif;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// TIFF keeps its camera tags in its own directory rather than in an EXIF block.
std::optional<Exiv2::ExifData> exifFromTiffFile(const std::filesystem::path& path) {
    try {
        auto image = Exiv2::ImageFactory::open(path.string());
        if (!image.get()) {
            return std::nullopt;
        }
        image->readMetadata();
        return image->exifData();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// PNG states a resolution only in a pHYs chunk; libvips reports a default 72 dpi without one.
std::optional<int> pngStatedDpi(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    char signature[8];
    if (!in.read(signature, 8)) {
        return std::nullopt;
    }
    for (int chunks = 0; chunks < 64; ++chunks) {
        unsigned char head[8];
        if (!in.read(reinterpret_cast<char*>(head), 8)) {
            return std::nullopt;
        }
        const std::uint32_t length = (std::uint32_t(head[0]) << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
        const std::string type(reinterpret_cast<char*>(head) + 4, 4);
        if (type == "pHYs" && length == 9) {
            unsigned char body[9];
            if (!in.read(reinterpret_cast<char*>(body), 9)) {
                return std::nullopt;
            }
            const std::uint32_t perMetre = (std::uint32_t(body[0]) << 24) | (body[1] << 16) | (body[2] << 8) | body[3];
            if (body[8] != 1) {
                return std::nullopt; // aspect ratio only
            }
            return int(std::lround(perMetre * 0.0254));
        }
        if (type == "IDAT" || type == "IEND") {
            return std::nullopt;
        }
        in.seekg(std::streamoff(length) + 4, std::ios::cur);
    }
    return std::nullopt;
}

} // namespace

const std::set<std::string>& QuilImageCodecEngine::supportedInputExtensions() {
    static const std::set<std::string> extensions = {"png", "jpg", "jpeg", "heic", "heif", "webp",
                                                     "tiff", "tif", "bmp", "gif", "dng", "cr2",
                                                     "cr3", "nef", "arw", "raf", "orf", "rw2"};
    return extensions;
}

QuilBitmap::Ptr QuilImageCodecEngine::loadCGImage(const std::filesystem::path& file) const {
    VipsRuntime::ensureStarted();
    // libvips has no raw developer: it would open a DNG as its small preview or as undeveloped
    // sensor data, so raw extensions go to LibRaw first.
    if (RawImageReader::handlesExtension(lowercaseExtension(file))) {
        if (auto bitmap = decodeRaw(file)) {
            return bitmap;
        }
    }
    QuilBitmap::Ptr bitmap = decodeWithVips(file);
    // libvips' worker threads free their decode buffers into their own malloc arenas, which glibc
    // keeps for later; handing them back now keeps them from sitting under the next large
    // bitmap (about a tenth of a 24 MP picture's peak when a filter follows the load).
    malloc_trim(0);
    return bitmap;
}

QuilBitmap::Ptr QuilImageCodecEngine::resize(const QuilBitmap::Ptr& image, int width, int height) const {
    width = std::max(1, width);
    height = std::max(1, height);
    if (!image || (image->width() == width && image->height() == height)) {
        return image;
    }
    try {
        VImage view = detail::vipsView(*image);
        const double hscale = double(width) / image->width();
        const double vscale = double(height) / image->height();
        // Premultiplied pixels resample without dark fringes around transparent areas.
        VImage resized = view.resize(hscale, VImage::option()->set("vscale", vscale)->set("kernel", VIPS_KERNEL_LANCZOS3));
        if (resized.width() != width || resized.height() != height) {
            resized = resized.embed(0, 0, width, height, VImage::option()->set("extend", VIPS_EXTEND_COPY));
        }
        auto bitmap = std::const_pointer_cast<QuilBitmap>(detail::bitmapFromVips(resized));
        detail::clampToAlphaInPlace(bitmap->mutableData(), std::size_t(width) * std::size_t(height));
        return bitmap;
    } catch (const vips::VError&) {
        vips_error_clear();
        return image;
    } catch (const std::bad_alloc&) {
        return image;
    }
}

QuilBitmap::Ptr QuilImageCodecEngine::aspectFittedResize(const QuilBitmap::Ptr& image, int maxDimension) const {
    if (!image) {
        return image;
    }
    const int limit = std::max(16, maxDimension);
    const int longest = std::max(image->width(), image->height());
    if (limit >= longest) {
        return image;
    }
    const double scale = double(limit) / longest;
    const int width = std::max(1, int(std::lround(scale * image->width())));
    const int height = std::max(1, int(std::lround(scale * image->height())));
    return resize(image, width, height);
}

std::vector<std::uint8_t> QuilImageCodecEngine::encode(const QuilBitmap::Ptr& input,
                                                       const QuilImageEncodeOptions& options) const {
    if (!input) {
        throw QuilImageCoreError::encodingFailed("Destination could not be created for " + options.format.displayName());
    }
    const QuilBitmap::Ptr image = options.maxDimension ? aspectFittedResize(input, *options.maxDimension) : input;
    if (options.format == QuilImageOutputFormat::pdf) {
        return encodeSinglePagePDF(*image);
    }
    const std::string failure = "libvips failed to finalize " + options.format.displayName();
    try {
        const bool opaque = image->isOpaque();
        VImage view = detail::vipsView(*image);
        std::vector<std::uint8_t> straight;
        VImage pixels;
        if (options.format == QuilImageOutputFormat::jpeg || opaque) {
            // JPEG has no alpha: the premultiplied colour stays, so transparent areas are black.
            pixels = view.extract_band(0, VImage::option()->set("n", 3));
        } else {
            straight = detail::straightAlphaCopy(*image);
            pixels = VImage::new_from_memory(straight.data(), straight.size(), image->width(), image->height(), 4,
                                             VIPS_FORMAT_UCHAR);
        }
        pixels = pixels.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        void* buffer = nullptr;
        std::size_t size = 0;
        const int q = qualityToQ(options.quality);
        switch (options.format.value()) {
        case QuilImageOutputFormat::png:
            pixels.write_to_buffer(".png", &buffer, &size, VImage::option()->set("strip", true));
            break;
        case QuilImageOutputFormat::jpeg:
            pixels.write_to_buffer(".jpg", &buffer, &size, VImage::option()->set("Q", q)->set("strip", true));
            break;
        case QuilImageOutputFormat::heic:
            pixels.write_to_buffer(".heic", &buffer, &size,
                                   VImage::option()->set("Q", q)->set("strip", true)->set(
                                       "compression", VIPS_FOREIGN_HEIF_COMPRESSION_HEVC));
            break;
        case QuilImageOutputFormat::tiff:
            pixels.write_to_buffer(".tif", &buffer, &size, VImage::option()->set("strip", true));
            break;
        case QuilImageOutputFormat::pdf:
            break;
        }
        if (!buffer || size == 0) {
            g_free(buffer);
            throw QuilImageCoreError::encodingFailed(failure);
        }
        return takeBuffer(buffer, size);
    } catch (const vips::VError&) {
        vips_error_clear();
        throw QuilImageCoreError::encodingFailed(failure);
    } catch (const std::bad_alloc&) {
        throw QuilImageCoreError::encodingFailed(failure);
    }
}

std::vector<std::uint8_t> QuilImageCodecEngine::encodeSinglePagePDF(const QuilBitmap& image) {
    const auto failed = [] { return QuilImageCoreError::encodingFailed("Could not initialize PDF context"); };
    // cairo's ARGB32 is premultiplied like our bitmap, one native-endian 32-bit word per pixel.
    CairoSurfacePtr picture(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width(), image.height()));
    if (cairo_surface_status(picture.get()) != CAIRO_STATUS_SUCCESS) {
        throw failed();
    }
    cairo_surface_flush(picture.get());
    unsigned char* target = cairo_image_surface_get_data(picture.get());
    const int stride = cairo_image_surface_get_stride(picture.get());
    for (int y = 0; y < image.height(); ++y) {
        const std::uint8_t* source = image.row(y);
        auto* row = reinterpret_cast<std::uint32_t*>(target + std::size_t(y) * std::size_t(stride));
        for (int x = 0; x < image.width(); ++x) {
            const std::uint8_t* p = source + x * 4;
            row[x] = (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
        }
    }
    cairo_surface_mark_dirty(picture.get());

    std::vector<std::uint8_t> bytes;
    CairoSurfacePtr document(
        cairo_pdf_surface_create_for_stream(appendToVector, &bytes, image.width(), image.height()));
    if (cairo_surface_status(document.get()) != CAIRO_STATUS_SUCCESS) {
        throw failed();
    }
    {
        CairoPtr context(cairo_create(document.get()));
        cairo_set_source_surface(context.get(), picture.get(), 0, 0);
        cairo_paint(context.get());
        cairo_show_page(context.get());
        if (cairo_status(context.get()) != CAIRO_STATUS_SUCCESS) {
            throw failed();
        }
    }
    cairo_surface_finish(document.get());
    if (cairo_surface_status(document.get()) != CAIRO_STATUS_SUCCESS || bytes.empty()) {
        throw failed();
    }
    return bytes;
}

void QuilImageCodecEngine::write(const QuilBitmap::Ptr& image, const std::filesystem::path& file,
                                 const QuilImageEncodeOptions& options) const {
    const std::vector<std::uint8_t> bytes = encode(image, options);
    if (!file.parent_path().empty()) {
        std::filesystem::create_directories(file.parent_path());
    }
    quilkit::QuilAtomicFile::write(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<QuilImageMetadataSummary> QuilImageCodecEngine::inspectMetadata(const std::filesystem::path& file) const {
    const std::string loader = allowedLoader(file);
    if (loader.empty()) {
        return std::nullopt;
    }
    try {
        const VImage header = openWith(loader, file);
        QuilImageMetadataSummary summary;
        summary.width = header.width();
        summary.height = header.height();
        switch (header.interpretation()) {
        case VIPS_INTERPRETATION_B_W:
        case VIPS_INTERPRETATION_GREY16: summary.colorSpaceName = "Gray"; break;
        case VIPS_INTERPRETATION_CMYK: summary.colorSpaceName = "CMYK"; break;
        case VIPS_INTERPRETATION_LAB:
        case VIPS_INTERPRETATION_LABQ:
        case VIPS_INTERPRETATION_LABS: summary.colorSpaceName = "Lab"; break;
        default: summary.colorSpaceName = "RGB"; break;
        }
        summary.hasAlpha = header.has_alpha();
        std::optional<Exiv2::ExifData> exif = exifFromHeader(header);
        if (!exif && loader.find("Tiff") != std::string::npos) {
            exif = exifFromTiffFile(file);
        }
        if (exif) {
            for (const auto& datum : *exif) {
                if (datum.groupName() == "GPSInfo") {
                    summary.hasGPS = true;
                    break;
                }
            }
            const auto model = exif->findKey(Exiv2::ExifKey("Exif.Image.Model"));
            if (model != exif->end() && model->typeId() == Exiv2::asciiString) {
                std::string text = model->toString();
                while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) {
                    text.pop_back();
                }
                summary.cameraModel = text;
            }
        }
        // libvips reports 72 dpi for files that state none; only a stated unit counts.
        if (header.get_typeof(VIPS_META_RESOLUTION_UNIT)) {
            const double dpi = header.xres() * 25.4;
            if (std::isfinite(dpi) && dpi >= 1 && dpi < 1e6) {
                summary.dpi = int(std::lround(dpi));
            }
        } else if (loader.find("Png") != std::string::npos) {
            summary.dpi = pngStatedDpi(file);
        }
        return summary;
    } catch (const vips::VError&) {
        vips_error_clear();
        return std::nullopt;
    }
}

namespace {

// Nearest-neighbour sample of `image` at width x height, premultiplied RGBA: the cheap draw
// the analyses ask for; an image already that size is read as it is.
std::vector<std::uint8_t> sampled(const QuilBitmap& image, int width, int height) {
    std::vector<std::uint8_t> out(std::size_t(width) * std::size_t(height) * 4);
    for (int y = 0; y < height; ++y) {
        const int sy = std::min(image.height() - 1, int((y + 0.5) * image.height() / height));
        const std::uint8_t* row = image.row(sy);
        for (int x = 0; x < width; ++x) {
            const int sx = std::min(image.width() - 1, int((x + 0.5) * image.width() / width));
            std::memcpy(&out[(std::size_t(y) * width + x) * 4], row + sx * 4, 4);
        }
    }
    return out;
}

} // namespace

QuilImageRGBHistogram QuilImageCodecEngine::computeHistogram(const QuilBitmap::Ptr& image, int bins) const {
    bins = std::max(8, bins);
    QuilImageRGBHistogram histogram{std::vector<double>(std::size_t(bins)), std::vector<double>(std::size_t(bins)),
                                    std::vector<double>(std::size_t(bins)), std::vector<double>(std::size_t(bins))};
    if (!image) {
        return histogram;
    }
    const int width = std::clamp(image->width(), 16, 220);
    const int height = std::clamp(image->height(), 16, 220);
    const std::vector<std::uint8_t> samples = sampled(*image, width, height);
    const auto bin = [bins](int value) { return std::min(bins * value / 256, bins - 1); };
    for (std::size_t i = 0; i < samples.size(); i += 4) {
        const int r = samples[i], g = samples[i + 1], b = samples[i + 2];
        const int luma = int(std::lround(0.2126 * r + 0.7152 * g + 0.0722 * b));
        histogram.red[std::size_t(bin(r))] += 1;
        histogram.green[std::size_t(bin(g))] += 1;
        histogram.blue[std::size_t(bin(b))] += 1;
        histogram.luma[std::size_t(bin(luma))] += 1;
    }
    for (std::vector<double>* counts : {&histogram.red, &histogram.green, &histogram.blue, &histogram.luma}) {
        const double largest = std::max(1.0, *std::max_element(counts->begin(), counts->end()));
        for (double& count : *counts) {
            count /= largest;
        }
    }
    return histogram;
}

std::vector<std::string> QuilImageCodecEngine::extractDominantHexPalette(const QuilBitmap::Ptr& image,
                                                                         int maxColors) const {
    if (!image) {
        return {};
    }
    const std::vector<std::uint8_t> samples = sampled(*image, 48, 48);
    struct Cell {
        int key = 0;
        int count = 0;
        long sumR = 0, sumG = 0, sumB = 0;
    };
    std::array<Cell, 4096> cells{};
    for (std::size_t i = 0; i < samples.size(); i += 4) {
        if (samples[i + 3] <= 32) {
            continue;
        }
        const int key = (samples[i] / 16) * 256 + (samples[i + 1] / 16) * 16 + samples[i + 2] / 16;
        Cell& cell = cells[std::size_t(key)];
        cell.key = key;
        cell.count += 1;
        cell.sumR += samples[i];
        cell.sumG += samples[i + 1];
        cell.sumB += samples[i + 2];
    }
    std::vector<Cell> used;
    for (const Cell& cell : cells) {
        if (cell.count > 0) {
            used.push_back(cell);
        }
    }
    // Equal counts keep the cells' key order, so the answer is the same on every run.
    std::stable_sort(used.begin(), used.end(), [](const Cell& a, const Cell& b) { return a.count > b.count; });
    const std::size_t keep = std::min(used.size(), std::size_t(std::max(1, maxColors)));
    std::vector<std::string> palette;
    for (std::size_t i = 0; i < keep; ++i) {
        const Cell& cell = used[i];
        char text[8];
        std::snprintf(text, sizeof text, "#%02X%02X%02X", int(std::min(255L, cell.sumR / cell.count)),
                      int(std::min(255L, cell.sumG / cell.count)), int(std::min(255L, cell.sumB / cell.count)));
        palette.emplace_back(text);
    }
    return palette;
}

} // namespace quilimage
