// The conversion judges a still picture as the reference decoders do: generated variants of each
// kind (cut at several points, a byte flipped, the closing marker dropped) are converted exactly
// when the reference decodes them whole, and refused when it does not. The reference for JPEG is
// libjpeg on its own: whole when it reads every row without complaint, or with complaints but
// the very pixels of the intact file. For the other kinds it is libvips' own decoder, strict
// (every warning fails it), watched so that no failure of its pixels goes unseen.

#include "QuilConvertCore/Engines/NativeImageEngine.hpp"
#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Utilities/VipsRuntime.hpp"
#include "QuilImageCore/VipsDecodeWatch.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <vips/vips8>

namespace fs = std::filesystem;
using quilconvert::ConversionError;
using vips::VImage;

namespace {

// Builds a three-band sRGB picture from a horizontal ramp plus Gaussian noise. The noise has a
// fixed seed, so every run saves the same bytes, while still giving each encoder real detail to
// compress.
VImage detailed(int width, int height) {
    const VImage grain =
        VImage::gaussnoise(width, height, VImage::option()->set("sigma", 50.0)->set("mean", 0.0)->set("seed", 11));
    // The x coordinate scaled by 255/width climbs from 0 to just under 255 across the picture; at
    // width 160, each column adds about 1.59. Noise with sigma 50 is added before the cast to 8
    // bits.
    const VImage band = ((VImage::xyz(width, height)[0] * (255.0 / width)) + grain).cast(VIPS_FORMAT_UCHAR);
    // The second band is the ramp turned half round and the third is its inverse, so the bands
    // differ and colour varies over the whole picture.
    return VImage::bandjoin({band, band.rot(VIPS_ANGLE_D180), (255 - band).cast(VIPS_FORMAT_UCHAR)})
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

struct Kind {
    std::string name;
    std::string extension;
    std::function<void(const VImage&, const fs::path&)> save;
    // A value of 0 or 1 means variantsOf adds no closingMarkerGone variant.
    std::size_t closingMarker; // bytes of the structure the format ends with
};

// The closing sizes are those of each format's end structure: JPEG's end marker is 2 bytes, PNG's
// final chunk is 12 and GIF's trailer is 1. TIFF, WebP and HEIC are given 0.
std::vector<Kind> kinds() {
    return {
        {"baseline", "jpg", [](const VImage& p, const fs::path& f) { p.jpegsave(f.c_str()); }, 2},
        {"progressive", "jpg",
         [](const VImage& p, const fs::path& f) { p.jpegsave(f.c_str(), VImage::option()->set("interlace", true)); }, 2},
        {"png", "png", [](const VImage& p, const fs::path& f) { p.pngsave(f.c_str()); }, 12},
        {"gif", "gif", [](const VImage& p, const fs::path& f) { p.gifsave(f.c_str()); }, 1},
        {"tiff", "tif",
         [](const VImage& p, const fs::path& f) {
             p.tiffsave(f.c_str(), VImage::option()->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE));
         },
         0},
        {"webp", "webp", [](const VImage& p, const fs::path& f) { p.webpsave(f.c_str()); }, 0},
        {"heic", "heic", [](const VImage& p, const fs::path& f) { p.heifsave(f.c_str()); }, 0},
    };
}

struct Variant {
    std::string name;
    std::string bytes;
};

// Derives damaged copies of one intact file, each named for its damage. For a 1000-byte file,
// cut50 keeps 500 bytes, lastByteGone keeps 999 and flip65 inverts byte 650.
std::vector<Variant> variantsOf(const std::string& whole, std::size_t closingMarker) {
    std::vector<Variant> variants = {{"whole", whole}};
    for (const int percent : {20, 50, 80, 97}) {
        variants.push_back({"cut" + std::to_string(percent), whole.substr(0, whole.size() * percent / 100)});
    }
    variants.push_back({"lastByteGone", whole.substr(0, whole.size() - 1)});
    // A 1-byte marker would repeat lastByteGone and a 0-byte one would repeat the whole file, so
    // only longer markers get their own variant.
    if (closingMarker > 1) {
        variants.push_back({"closingMarkerGone", whole.substr(0, whole.size() - closingMarker)});
    }
    for (const int percent : {40, 65, 90}) {
        std::string flipped = whole;
        // XOR with 0xFF inverts every bit of one byte. Because percent is below 100, the index
        // stays inside any non-empty file.
        flipped[flipped.size() * percent / 100] ^= '\xFF';
        variants.push_back({"flip" + std::to_string(percent), flipped});
    }
    return variants;
}

// libjpeg alone, as a command-line decoder would run it: every row, its warnings counted.
struct JpegErrors {
    // The manager is the first member, so the pointer libjpeg keeps in info->err can be cast back
    // to the whole struct in jpegFailed.
    jpeg_error_mgr manager;
    std::jmp_buf failed;
};

// Replaces libjpeg's default error exit, which ends the process. Instead, a fatal error jumps back
// to the setjmp in decodeJpegInto.
[[noreturn]] void jpegFailed(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->failed, 1); }

struct JpegDecode {
    // Starts true, so a file that could not be opened, and therefore never decoded, counts as
    // failed.
    bool failed = true;
    long warnings = 0;
    std::string pixels;
};

// Reads every scanline into pixels, one row at a time. A fatal error jumps back past the loop with
// failed still true, and the warning count is copied on both paths.
void decodeJpegInto(std::FILE* file, JpegDecode& result) {
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegFailed;
    // Silences libjpeg's messages; warnings are still counted in num_warnings.
    errors.manager.output_message = [](j_common_ptr) {};
    if (setjmp(errors.failed) == 0) {
        jpeg_create_decompress(&info);
        jpeg_stdio_src(&info, file);
        jpeg_read_header(&info, TRUE);
        jpeg_start_decompress(&info);
        // Row size is width times components; for the 160x120 RGB picture, that is 480 bytes a row
        // and 57600 in all.
        const std::size_t rowBytes = std::size_t(info.output_width) * std::size_t(info.output_components);
        result.pixels.assign(rowBytes * info.output_height, '\0');
        while (info.output_scanline < info.output_height) {
            auto* row = reinterpret_cast<JSAMPLE*>(result.pixels.data() + rowBytes * info.output_scanline);
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
        result.failed = false;
    }
    result.warnings = errors.manager.num_warnings;
    // Destruction runs after both the finished and the jumped-back paths.
    jpeg_destroy_decompress(&info);
}

JpegDecode decodeJpeg(const fs::path& path) {
    JpegDecode result;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        decodeJpegInto(file, result);
        std::fclose(file);
    }
    return result;
}

bool jpegDecodesWhole(const fs::path& variant, const JpegDecode& intact) {
    const JpegDecode decoded = decodeJpeg(variant);
    // Whole means no fatal error, and either no warnings or exactly the intact file's pixels. A
    // truncated file that libjpeg completes with warnings but different pixels is therefore not
    // whole.
    return !decoded.failed && (decoded.warnings == 0 || decoded.pixels == intact.pixels);
}

// Decodes with libvips failing on any warning, in sequential access. It returns false on an
// exception or when the watch reports a failure.
bool vipsDecodesWhole(const fs::path& variant) {
    try {
        const quilimage::VipsDecodeWatch watch;
        const VImage image = watch.watched(VImage::new_from_file(
            variant.c_str(), VImage::option()->set("fail_on", VIPS_FAIL_ON_WARNING)->set("access", VIPS_ACCESS_SEQUENTIAL)));
        std::size_t size = 0;
        // Writing to memory pulls every pixel through the loader; the buffer is freed at once
        // because only success matters.
        g_free(image.write_to_memory(&size));
        return !watch.failed();
    } catch (const vips::VError&) {
        // Clears libvips' error buffer so one variant's messages do not carry into the next.
        vips_error_clear();
        return false;
    }
}

// Reports whether the engine produced a PNG. A refusal must be of kind invalidImageSource and
// leave no output, and a success removes its output so the next call starts from nothing.
bool converts(const fs::path& source, const fs::path& output, std::optional<int> maxDimension) {
    try {
        quilconvert::NativeImageEngine().convert(
            source, output,
            quilconvert::ConversionOptions{.targetFormat = quilconvert::TargetFormat::png,
                                           .quality = 0.8,
                                           .maxDimension = maxDimension,
                                           .stripMetadata = true,
                                           .audioBitrateKbps = 192,
                                           .gifFPS = 12,
                                           .overwriteExisting = true});
        fs::remove(output);
        return true;
    } catch (const ConversionError& error) {
        EXPECT_EQ(error.kind(), ConversionError::Kind::invalidImageSource) << error.what();
        EXPECT_FALSE(fs::exists(output));
        return false;
    }
}

} // namespace

TEST(StillImageDifferential, ConvertedExactlyWhenTheReferenceDecodesThemWhole) {
    // libvips is started before detailed() builds the picture with it.
    quilconvert::VipsRuntime::ensureStarted();
    quiltest::TempDir dir;
    const VImage picture = detailed(160, 120);
    for (const Kind& kind : kinds()) {
        const fs::path intact = dir / (kind.name + "." + kind.extension);
        kind.save(picture, intact);
        // The intact JPEG is decoded once per kind to supply the pixels that warned variants are
        // compared against; for other kinds it stays empty and unused.
        const JpegDecode intactJpeg = kind.extension == "jpg" ? decodeJpeg(intact) : JpegDecode{};
        for (const Variant& variant : variantsOf(quiltest::readFile(intact), kind.closingMarker)) {
            const fs::path source = dir / (kind.name + "-" + variant.name + "." + kind.extension);
            quiltest::writeFile(source, variant.bytes);
            // JPEG kinds are judged by libjpeg alone, and every other kind by strict libvips.
            const bool whole = kind.extension == "jpg" ? jpegDecodesWhole(source, intactJpeg) : vipsDecodesWhole(source);
            SCOPED_TRACE(source.filename().string() + (whole ? " (the reference decodes it whole)" : " (it does not)"));
            // Each variant is converted twice, at full size and with a longest side of 48, and
            // both results must match the reference's verdict.
            EXPECT_EQ(converts(source, dir / "out.png", std::nullopt), whole) << "at full size";
            EXPECT_EQ(converts(source, dir / "out.png", 48), whole) << "shrunk on load";
        }
    }
}
