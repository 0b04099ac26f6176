#include "QuilConvertCore/Utilities/ImageSource.hpp"

#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Models/ModelSupport.hpp"
#include "QuilConvertCore/Utilities/MediaDiagnostics.hpp"
#include "QuilConvertCore/Utilities/MediaLimits.hpp"
#include "QuilConvertCore/Utilities/VipsRuntime.hpp"

#include <fstream>
#include <string_view>

namespace quilconvert {
namespace {

using vips::VImage;

std::string fileHeader(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    char bytes[16] = {};
    in.read(bytes, sizeof bytes);
    return std::string(bytes, static_cast<std::size_t>(in.gcount()));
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

} // namespace

ImageSource ImageSource::open(const std::filesystem::path& path) {
    // exiv2 reads this image's metadata later; its messages join libav's and libvips' sink.
    MediaDiagnostics::install();
    VipsRuntime::ensureStarted();
    const std::string name = detail::lastPathComponent(path);
    // A pipe or device would block the loaders' first read forever.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        throw ConversionError::invalidImageSource(name);
    }
    const char* loader = vips_foreign_find_load(path.c_str());
    vips_error_clear();
    if (!loader || !VipsRuntime::isLoaderAllowed(loader)) {
        throw ConversionError::invalidImageSource(name);
    }
    const std::string signature = fileHeader(path);
    if (VipsRuntime::isMagickLoader(loader) && !VipsRuntime::magickSignatureAllowed(signature)) {
        throw ConversionError::invalidImageSource(name);
    }
    VImage header;
    try {
        header = VImage::new_from_file(path.c_str());
    } catch (const vips::VError&) {
        vips_error_clear();
        throw ConversionError::invalidImageSource(name);
    }
    if (header.width() <= 0 || header.height() <= 0 ||
        static_cast<std::int64_t>(header.width()) * header.height() > MediaLimits::maxPixels) {
        throw ConversionError::invalidImageSource(name);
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
    return ImageSource(path, std::move(header), *type, orientation);
}

VImage ImageSource::upright(int width, int height) const {
    try {
        // thumbnail decodes sequentially, shrinks while decoding where the format allows, turns
        // the picture upright and leaves a full-size picture untouched.
        VImage image = VImage::thumbnail(path_.c_str(), width,
                                         VImage::option()->set("height", height)->set("size", VIPS_SIZE_FORCE));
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
        return image;
    } catch (const vips::VError&) {
        vips_error_clear();
        throw ConversionError::invalidImageSource(detail::lastPathComponent(path_));
    }
}

bool ImageSource::decodes(int width, int height) const noexcept {
    try {
        (void)upright(width, height).avg();
        return true;
    } catch (const vips::VError&) {
        vips_error_clear();
    } catch (const std::exception&) {
        // ConversionError from upright(), or no memory to try: either way no picture.
    }
    return false;
}

} // namespace quilconvert
