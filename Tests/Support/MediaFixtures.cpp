/*
 * Builds test media and reads it back. It makes pictures of four coloured quadrants, stored for an
 * EXIF orientation and carrying chosen metadata, as well as HEIC photos, deliberately damaged
 * pictures, clips, songs, and small GIF and AVI byte strings. libvips renders the pixels and Exiv2
 * and libheif write metadata and HEIC; runProgram runs ffmpeg for BMP and icon pictures (fed a
 * temporary PNG) and for clips and songs. Failures found here throw std::runtime_error. pixelAt,
 * readExif, readXmp and nearColour let a test check what a conversion produced.
 */
#include "Support/MediaFixtures.hpp"

#include "QuilConvertCore/Utilities/VipsRuntime.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include <exiv2/exiv2.hpp>
#include <fcntl.h>
#include <libheif/heif.h>
#include <spawn.h>
#include <tiffio.h>
#include <sys/wait.h>
#include <vips/vips8>

extern char** environ;

namespace quiltest {
namespace {

using vips::VImage;

// Lowercases byte by byte through unsigned char, so ".JPG" and ".Jpg" both compare as ".jpg".
std::string lowerExtension(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// A black image with 3 or 4 bands plus one ink value per band gives a flat colour; the cast brings
// the sum back to 8 bits per band.
VImage solid(int width, int height, const Rgba& colour, bool alpha) {
    std::vector<double> ink = {double(colour.r), double(colour.g), double(colour.b)};
    if (alpha) {
        ink.push_back(colour.a);
    }
    return (VImage::black(width, height, VImage::option()->set("bands", alpha ? 4 : 3)) + ink)
        .cast(VIPS_FORMAT_UCHAR);
}

// The upright picture: four coloured quadrants.
VImage uprightPicture(int width, int height, bool alpha) {
    // Each quadrant needs at least one pixel in each direction.
    if (width < 2 || height < 2) {
        throw std::runtime_error("test pictures are at least 2x2");
    }
    // The left and top halves take the floor: a width of 5 gives 2 columns on the left and 3 on
    // the right.
    const int left = width / 2, right = width - left, top = height / 2, bottom = height - top;
    VImage upper = solid(left, top, quadrantColour(Quadrant::topLeft, alpha), alpha)
                       .join(solid(right, top, quadrantColour(Quadrant::topRight, alpha), alpha),
                             VIPS_DIRECTION_HORIZONTAL);
    VImage lower = solid(left, bottom, quadrantColour(Quadrant::bottomLeft, alpha), alpha)
                       .join(solid(right, bottom, quadrantColour(Quadrant::bottomRight, alpha), alpha),
                             VIPS_DIRECTION_HORIZONTAL);
    return upper.join(lower, VIPS_DIRECTION_VERTICAL)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// How the pixels must be stored so that applying EXIF `orientation` shows `upright`.
VImage storedFor(const VImage& upright, int orientation) {
    // Orientations 6 and 8 turn the picture a quarter, so a 4x2 upright picture is stored 2x4. For
    // 6 it is stored turned 270 degrees clockwise, so a viewer's 90-degree clockwise turn undoes
    // it.
    switch (orientation) {
    case 1: return upright;
    case 3: return upright.rot(VIPS_ANGLE_D180);
    case 6: return upright.rot(VIPS_ANGLE_D270);
    case 8: return upright.rot(VIPS_ANGLE_D90);
    default: throw std::runtime_error("test pictures support orientations 1, 3, 6 and 8");
    }
}

Exiv2::ExifData exifFor(int orientation, bool camera, bool gps) {
    Exiv2::ExifData exif;
    // The orientation is always written; the camera and GPS groups only on request.
    exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(orientation);
    if (camera) {
        exif["Exif.Image.Make"] = std::string("QuilCam");
        exif["Exif.Image.Model"] = std::string("Q1");
        exif["Exif.Image.Software"] = std::string("quiltest");
        exif["Exif.Photo.DateTimeOriginal"] = std::string("2024:05:01 12:00:00");
    }
    if (gps) {
        exif["Exif.GPSInfo.GPSVersionID"] = std::string("2 2 0 0");
        exif["Exif.GPSInfo.GPSLatitudeRef"] = std::string("N");
        exif["Exif.GPSInfo.GPSLatitude"] = std::string("41/1 1/1 0/1");
        exif["Exif.GPSInfo.GPSLongitudeRef"] = std::string("E");
        exif["Exif.GPSInfo.GPSLongitude"] = std::string("28/1 58/1 0/1");
    }
    return exif;
}

// The EXIF block as libvips keeps it in "exif-data": an APP1-style "Exif\0\0" header, then TIFF.
std::vector<unsigned char> exifBlob(const Exiv2::ExifData& exif) {
    Exiv2::Blob blob;
    // Exiv2 encodes the tags as a little-endian TIFF structure, and the six header bytes are put
    // in front of it.
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    static constexpr unsigned char header[] = {'E', 'x', 'i', 'f', 0, 0};
    std::vector<unsigned char> data(sizeof header + blob.size());
    std::memcpy(data.data(), header, sizeof header);
    std::memcpy(data.data() + sizeof header, blob.data(), blob.size());
    return data;
}

// Deleters for unique_ptr, so each libheif object is released on every path, including when
// checkHeif throws part-way.
struct HeifContextCloser {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifImageCloser {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct HeifEncoderCloser {
    void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};
struct HeifHandleCloser {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct HeifOptionsCloser {
    void operator()(heif_encoding_options* o) const { heif_encoding_options_free(o); }
};

// Turns a libheif error into an exception that names the step, with generic text when libheif
// gives no message.
void checkHeif(const heif_error& error, const char* what) {
    if (error.code != heif_error_Ok) {
        throw std::runtime_error(std::string(what) + ": " + (error.message ? error.message : "libheif error"));
    }
}

} // namespace

// Answers the exit status. An empty argument list, a failed spawn, a failed wait or a death by
// signal answers -1.
int runProgram(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // All three standard streams go to /dev/null, so a program reading input sees end of file and
    // its output stays out of the test log.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH, so "ffmpeg" is found as a shell would find it.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    // A wait interrupted by a signal is retried; any other failure gives up with -1.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Rgba quadrantColour(Quadrant quadrant, bool alpha) {
    switch (quadrant) {
    case Quadrant::topLeft: return {255, 0, 0, 255};
    case Quadrant::topRight: return {0, 255, 0, 255};
    case Quadrant::bottomLeft: return {0, 0, 255, 255};
    // With alpha the bottom-right quadrant is fully transparent; without it, white.
    case Quadrant::bottomRight: return alpha ? Rgba{0, 0, 0, 0} : Rgba{255, 255, 255, 255};
    }
    return {};
}

// Order matters. The pixels are stored for the orientation first, and BMP leaves early through
// ffmpeg with no ICC profile or metadata. Explicit EXIF or XMP tags then replace all other
// metadata, so on that path cameraExif, gps and the orientation tag are not written.
std::filesystem::path makeImage(const std::filesystem::path& path, const ImageSpec& spec) {
    quilconvert::VipsRuntime::ensureStarted();
    std::filesystem::create_directories(path.parent_path());
    VImage image = storedFor(uprightPicture(spec.width, spec.height, spec.alpha), spec.orientation);
    const std::string extension = lowerExtension(path);
    if (extension == ".bmp") {
        const std::filesystem::path png = path.parent_path() / (".bmp-source-" + path.stem().string() + ".png");
        image.pngsave(png.c_str());
        // A temporary PNG beside the output is converted by ffmpeg; bgra keeps the alpha band and
        // bgr24 drops it.
        const int status = runProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i",
                                       png.string(), "-pix_fmt", spec.alpha ? "bgra" : "bgr24", path.string()});
        // The PNG is removed before the status is checked, so a failed run leaves no temporary
        // file behind.
        std::filesystem::remove(png);
        if (status != 0) {
            throw std::runtime_error("ffmpeg could not make " + path.string());
        }
        return path;
    }
    if (!spec.iccProfile.empty()) {
        image = image.icc_transform(spec.iccProfile.c_str(), VImage::option()->set("input_profile", "srgb"));
    }
    if (!spec.exifTags.empty() || !spec.xmpTags.empty()) {
        // The file is first written with its metadata stripped; Exiv2 then replaces its EXIF and
        // XMP with exactly the spec's tags.
        image.write_to_file(path.c_str(), VImage::option()->set("strip", true));
        auto file = Exiv2::ImageFactory::open(path.string());
        file->readMetadata();
        Exiv2::ExifData exif;
        for (const auto& [key, value] : spec.exifTags) {
            exif[key] = value;
        }
        file->setExifData(exif);
        Exiv2::XmpData xmp;
        for (const auto& [key, value] : spec.xmpTags) {
            xmp[key] = value;
        }
        file->setXmpData(xmp);
        file->writeMetadata();
        return path;
    }
    // EXIF is needed for a turned picture or for camera or GPS tags; an upright plain picture is
    // written without any.
    const bool wantsExif = spec.orientation != 1 || spec.cameraExif || spec.gps;
    const bool tiff = extension == ".tif" || extension == ".tiff";
    if (wantsExif && (extension == ".gif")) {
        throw std::runtime_error("GIF test pictures carry no EXIF");
    }
    const Exiv2::ExifData exif = exifFor(spec.orientation, spec.cameraExif, spec.gps);
    if (wantsExif && !tiff) {
        const std::vector<unsigned char> blob = exifBlob(exif);
        image = image.copy();
        vips_image_set_blob_copy(image.get_image(), VIPS_META_EXIF_NAME, blob.data(), blob.size());
        // libvips keeps the orientation as its own field beside the blob, so both are set to
        // agree.
        image.set(VIPS_META_ORIENTATION, spec.orientation);
    }
    image.write_to_file(path.c_str());
    if (wantsExif && tiff) {
        // libvips 8.14 does not write EXIF into TIFF files.
        auto file = Exiv2::ImageFactory::open(path.string());
        file->readMetadata();
        file->setExifData(exif);
        file->writeMetadata();
    }
    return path;
}

std::filesystem::path makeHeicPhoto(const std::filesystem::path& path, int width, int height) {
    quilconvert::VipsRuntime::ensureStarted();
    std::filesystem::create_directories(path.parent_path());
    // Stored for orientation 6, so the stored width is the upright height; everything below uses
    // stored's sizes.
    VImage stored = storedFor(uprightPicture(width, height, false), 6);
    std::size_t size = 0;
    // write_to_memory returns a g_malloc'd buffer of packed rows, 3 bytes per pixel for these
    // 8-bit RGB bands, which g_free releases.
    std::unique_ptr<void, decltype(&g_free)> memory(stored.write_to_memory(&size), &g_free);
    const auto* pixels = static_cast<const std::uint8_t*>(memory.get());

    std::unique_ptr<heif_context, HeifContextCloser> context(heif_context_alloc());
    heif_image* rawImage = nullptr;
    checkHeif(heif_image_create(stored.width(), stored.height(), heif_colorspace_RGB,
                                heif_chroma_interleaved_RGB, &rawImage),
              "create image");
    std::unique_ptr<heif_image, HeifImageCloser> image(rawImage);
    checkHeif(heif_image_add_plane(image.get(), heif_channel_interleaved, stored.width(), stored.height(), 8),
              "add plane");
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    // Rows are copied one by one because libheif's plane stride may be wider than the packed width
    // times 3.
    for (int y = 0; y < stored.height(); ++y) {
        std::memcpy(plane + static_cast<std::ptrdiff_t>(y) * stride, pixels + static_cast<std::size_t>(y) * stored.width() * 3,
                    static_cast<std::size_t>(stored.width()) * 3);
    }
    heif_encoder* rawEncoder = nullptr;
    checkHeif(heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder), "encoder");
    std::unique_ptr<heif_encoder, HeifEncoderCloser> encoder(rawEncoder);
    heif_encoder_set_logging_level(encoder.get(), 0);
    heif_encoder_set_lossy_quality(encoder.get(), 90);
    std::unique_ptr<heif_encoding_options, HeifOptionsCloser> options(heif_encoding_options_alloc());
    // The orientation is recorded twice: as libheif's transform here, and below as EXIF
    // orientation 6 together with camera and GPS tags.
    options->image_orientation = heif_orientation_rotate_90_cw;
    heif_image_handle* rawHandle = nullptr;
    checkHeif(heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), &rawHandle),
              "encode");
    std::unique_ptr<heif_image_handle, HeifHandleCloser> handle(rawHandle);
    const std::vector<unsigned char> blob = exifBlob(exifFor(6, true, true));
    checkHeif(heif_context_add_exif_metadata(context.get(), handle.get(), blob.data(), static_cast<int>(blob.size())),
              "add EXIF");
    checkHeif(heif_context_write_to_file(context.get(), path.c_str()), "write");
    return path;
}

VImage colourGrain(int width, int height) {
    quilconvert::VipsRuntime::ensureStarted();
    // Three independent noise bands around 128 with a wide spread give colour noise in every
    // pixel.
    const auto band = [&] {
        return VImage::gaussnoise(width, height, VImage::option()->set("mean", 128.0)->set("sigma", 60.0));
    };
    // The static join of a list: called on a picture, a join of two would leave that picture out.
    return VImage::bandjoin(std::vector<VImage>{band(), band(), band()}).cast(VIPS_FORMAT_UCHAR);
}

// Unlike makeHeicPhoto there is no orientation and no EXIF, and it encodes at quality 95 with the
// "ultrafast" preset. colourGrain starts libvips before the pixels are read.
std::filesystem::path makeSlowToDecodeHeic(const std::filesystem::path& path, int width, int height) {
    std::filesystem::create_directories(path.parent_path());
    const VImage stored = colourGrain(width, height);
    std::size_t size = 0;
    std::unique_ptr<void, decltype(&g_free)> memory(stored.write_to_memory(&size), &g_free);
    const auto* pixels = static_cast<const std::uint8_t*>(memory.get());

    std::unique_ptr<heif_context, HeifContextCloser> context(heif_context_alloc());
    heif_image* rawImage = nullptr;
    checkHeif(heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &rawImage),
              "create image");
    std::unique_ptr<heif_image, HeifImageCloser> image(rawImage);
    checkHeif(heif_image_add_plane(image.get(), heif_channel_interleaved, width, height, 8), "add plane");
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    for (int y = 0; y < height; ++y) {
        std::memcpy(plane + static_cast<std::ptrdiff_t>(y) * stride, pixels + static_cast<std::size_t>(y) * width * 3,
                    static_cast<std::size_t>(width) * 3);
    }
    heif_encoder* rawEncoder = nullptr;
    checkHeif(heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder), "encoder");
    std::unique_ptr<heif_encoder, HeifEncoderCloser> encoder(rawEncoder);
    heif_encoder_set_logging_level(encoder.get(), 0);
    heif_encoder_set_lossy_quality(encoder.get(), 95);
    checkHeif(heif_encoder_set_parameter_string(encoder.get(), "preset", "ultrafast"), "preset");
    // No handle is requested, as nothing is attached to the image afterwards.
    checkHeif(heif_context_encode_image(context.get(), image.get(), encoder.get(), nullptr, nullptr), "encode");
    checkHeif(heif_context_write_to_file(context.get(), path.c_str()), "write");
    return path;
}

// Throws unless the JPEG has a Huffman table segment before its scan.
std::filesystem::path makeDamagedJpeg(const std::filesystem::path& path, const ImageSpec& spec) {
    makeImage(path, spec);
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Walk the segments up to the scan; every Huffman table keeps its class and counts but gets
    // symbol values no decoder accepts.
    std::size_t at = 2;
    bool damaged = false;
    // The first two bytes are skipped. Each segment is a two-byte marker, then a big-endian length
    // that counts its own two bytes, then the body, so the next segment starts at at + 2 + length.
    while (at + 4 <= bytes.size() && static_cast<unsigned char>(bytes[at]) == 0xFF) {
        const auto marker = static_cast<unsigned char>(bytes[at + 1]);
        const std::size_t length =
            static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 | static_cast<unsigned char>(bytes[at + 3]);
        if (marker == 0xDA) {
            break;
        }
        // The body's first 17 bytes (one class byte and 16 counts) are kept and the rest is
        // filled. A table of length 31 at offset 20 is filled from byte 41 up to 53; a length
        // above 19 guarantees at least one byte to fill.
        if (marker == 0xC4 && length > 19) {
            std::fill(bytes.begin() + std::ptrdiff_t(at + 4 + 17), bytes.begin() + std::ptrdiff_t(at + 2 + length), '\xff');
            damaged = true;
        }
        at += 2 + length;
    }
    if (!damaged) {
        throw std::runtime_error("no Huffman table in " + path.string());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
    return path;
}

namespace {

std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates before writing; a failed flush throws, so a short write is not passed over.
void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// Grain over a gradient: compresses like a photograph, so every part of the file holds pixels.
VImage photoLike(int width, int height) {
    // The same grain every run, so a damaged copy is damaged the same way every run.
    const VImage grain =
        VImage::gaussnoise(width, height, VImage::option()->set("sigma", 40.0)->set("mean", 0.0)->set("seed", 46));
    // The x band is scaled by 255 / width, so it climbs from 0 to just under 255 across the
    // picture; a width of 510 adds 0.5 per column.
    const VImage ramp = VImage::xyz(width, height)[0] * (255.0 / width);
    const VImage band = (ramp + grain).cast(VIPS_FORMAT_UCHAR);
    // The three bands differ (the band, the band turned 180 degrees, and its inverse), so no
    // channel copies another. The inverse is cast back to 8 bits like the others.
    return VImage::bandjoin({band, band.rot(VIPS_ANGLE_D180), (255 - band).cast(VIPS_FORMAT_UCHAR)})
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Writes the low `size` bytes of `value`, least significant first, over bytes already there:
// 0x0102 with size 2 gives 0x02 then 0x01. The string must already reach at + size.
void putLE(std::string& bytes, std::size_t at, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes[at + std::size_t(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// An uncompressed RGB TIFF written the way cameras and scanners lay it out: header, directory,
// then the strips, so that cutting it off loses picture data, not the directory.
void writeTiffWithDirectoryFirst(const std::filesystem::path& path, const VImage& picture) {
    std::size_t size = 0;
    std::unique_ptr<void, decltype(&g_free)> memory(picture.write_to_memory(&size), &g_free);
    const auto width = std::uint32_t(picture.width());
    const auto height = std::uint32_t(picture.height());
    constexpr std::uint32_t rowsPerStrip = 16;
    // Rounds up: a height of 100 gives 7 strips, the last holding 4 rows.
    const std::uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    constexpr std::uint16_t shortType = 3, longType = 4;
    const std::uint32_t entries = 10;
    const std::uint32_t directory = 8;
    // With 10 entries, the directory at 8 takes 2 + 120 + 4 bytes, so the three shorts at `bits`
    // start at 134 and the strip offsets at 140. For 7 strips, the counts then start at 168 and
    // the pixels at 196.
    const std::uint32_t bits = directory + 2 + entries * 12 + 4;
    const std::uint32_t offsets = bits + 6;
    const std::uint32_t counts = offsets + 4 * strips;
    const std::uint32_t data = counts + 4 * strips;
    const std::vector<Entry> table = {
        {256, longType, 1, width},          {257, longType, 1, height},
        {258, shortType, 3, bits},          {259, shortType, 1, 1},
        {262, shortType, 1, 2},             {273, longType, strips, offsets},
        {277, shortType, 1, 3},             {278, longType, 1, rowsPerStrip},
        {279, longType, strips, counts},    {284, shortType, 1, 1},
    };
    // The string is zero-filled, so the four bytes after the entries read as no further directory.
    std::string bytes(data, '\0');
    bytes.replace(0, 4, std::string("II*\0", 4));
    putLE(bytes, 4, directory, 4);
    putLE(bytes, directory, entries, 2);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::size_t at = directory + 2 + i * 12;
        putLE(bytes, at, table[i].tag, 2);
        putLE(bytes, at + 2, table[i].type, 2);
        putLE(bytes, at + 4, table[i].count, 4);
        // A single short fills the first two bytes of the value field; every other value is
        // written as four bytes, and is an offset where count is above one.
        putLE(bytes, at + 8, table[i].value, table[i].type == shortType && table[i].count == 1 ? 2 : 4);
    }
    for (int i = 0; i < 3; ++i) {
        putLE(bytes, bits + std::size_t(i) * 2, 8, 2);
    }
    const std::uint32_t rowBytes = width * 3;
    for (std::uint32_t strip = 0; strip < strips; ++strip) {
        // Full strips have 16 rows; the last one takes what is left.
        const std::uint32_t rows = std::min(rowsPerStrip, height - strip * rowsPerStrip);
        putLE(bytes, offsets + strip * 4, data + strip * rowsPerStrip * rowBytes, 4);
        putLE(bytes, counts + strip * 4, rows * rowBytes, 4);
    }
    // The pixels are appended raw, so they must be packed 8-bit RGB rows, as photoLike gives, for
    // the strip counts above to match.
    bytes.append(static_cast<const char*>(memory.get()), size);
    writeBytes(path, bytes);
}

// Where the middle strip of a TIFF file starts.
std::size_t middleStripOffset(const std::filesystem::path& path) {
    std::unique_ptr<TIFF, decltype(&TIFFClose)> tiff(TIFFOpen(path.c_str(), "r"), &TIFFClose);
    toff_t* offsets = nullptr;
    if (!tiff || TIFFGetField(tiff.get(), TIFFTAG_STRIPOFFSETS, &offsets) != 1 || !offsets) {
        throw std::runtime_error("no strips in " + path.string());
    }
    // With 7 strips this picks strip 3. The offsets are read back from the written file, so they
    // match wherever libtiff put the compressed strips.
    return static_cast<std::size_t>(offsets[TIFFNumberOfStrips(tiff.get()) / 2]);
}

// Overwrites `count` bytes from `at` with a pattern no decoder reads as valid data.
void garble(std::string& bytes, std::size_t at, std::size_t count) {
    if (at + count > bytes.size()) {
        throw std::runtime_error("too little data to garble");
    }
    for (std::size_t i = 0; i < count; ++i) {
        // A repeating pattern whose bytes run 13, 110, 207, 48 and on.
        bytes[at + i] = static_cast<char>((i * 97 + 13) & 0xFF);
    }
}

} // namespace

// Writes the grain picture in the format named by the extension, then either cuts it short or
// garbles a part that depends on the format.
std::filesystem::path makeDamagedImage(const std::filesystem::path& path, Damage damage, int width, int height) {
    quilconvert::VipsRuntime::ensureStarted();
    std::filesystem::create_directories(path.parent_path());
    const VImage picture = photoLike(width, height);
    const std::string extension = lowerExtension(path);
    const bool tiff = extension == ".tif" || extension == ".tiff";
    // The directory-first layout means the cut below costs picture data and keeps the directory.
    if (tiff && damage == Damage::cutOff) {
        writeTiffWithDirectoryFirst(path, picture);
    } else if (tiff) {
        // Deflate keeps each strip a compressed stream, which the TIFF garbling below aims at.
        picture.tiffsave(path.c_str(), VImage::option()->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE));
    } else if (extension == ".jpg" || extension == ".png" || extension == ".heic") {
        picture.write_to_file(path.c_str());
    } else if (extension == ".bmp" || extension == ".ico") {
        // libvips writes neither; ffmpeg writes both (an icon holding one BMP picture)
        const std::filesystem::path png = path.parent_path() / (".damaged-source-" + path.stem().string() + ".png");
        picture.pngsave(png.c_str());
        const int status = runProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i",
                                       png.string(), "-c:v", "bmp", "-pix_fmt", "bgra", path.string()});
        std::filesystem::remove(png);
        if (status != 0) {
            throw std::runtime_error("ffmpeg could not make " + path.string());
        }
    } else {
        throw std::runtime_error("no damaged " + extension + " pictures");
    }
    std::string bytes = fileBytes(path);
    if (damage == Damage::cutOff) {
        // Keeps the first two fifths: a 10,000-byte file is cut to 4,000.
        bytes.resize(bytes.size() * 2 / 5);
    } else if (extension == ".jpg") {
        // A marker inside the entropy-coded data ends it early: libjpeg fills the rest with grey
        // and only warns.
        const std::size_t at = bytes.size() / 2;
        // 48 bytes from the middle are garbled, and then their first two become the marker.
        garble(bytes, at, 48);
        bytes[at] = '\xFF';
        bytes[at + 1] = '\xD4';
    } else if (extension == ".heic") {
        const std::size_t config = bytes.find("hvcC");
        if (config == std::string::npos) {
            throw std::runtime_error("no hvcC box in " + path.string());
        }
        // The 24 bytes right after the box's four-letter type are garbled; a file with no such box
        // throws.
        garble(bytes, config + 4, 24);
    } else if (extension == ".bmp" || extension == ".ico") {
        // Rows of raw pixels decode whatever they hold; a picture's bits per pixel of 7 does not.
        const std::size_t info = extension == ".bmp" ? 14
                                                     : static_cast<unsigned char>(bytes[18]) |
                                                           static_cast<std::size_t>(static_cast<unsigned char>(bytes[19])) << 8;
        // For a .bmp the info header follows a 14-byte file header. For an icon its position is
        // read from bytes 18 and 19, little-endian. Byte 14 of that header is then set to 7.
        bytes[info + 14] = 7;
    } else if (tiff) {
        // Inside a deflate stream garbage may well inflate to pixels without a complaint (libtiff
        // stops before the checksum); the stream header of the middle strip cannot.
        garble(bytes, middleStripOffset(path), 16);
    } else {
        // Any other extension reaching here, such as .png, gets 64 bytes garbled from its middle.
        garble(bytes, bytes.size() / 2, 64);
    }
    writeBytes(path, bytes);
    return path;
}

std::filesystem::path makeQuirkyJpeg(const std::filesystem::path& path, int width, int height) {
    quilconvert::VipsRuntime::ensureStarted();
    std::filesystem::create_directories(path.parent_path());
    photoLike(width, height).jpegsave(path.c_str());
    std::string bytes = fileBytes(path);
    // The first such byte pair is taken as the frame header, and the three bytes go right before
    // it.
    const std::size_t frame = bytes.find("\xFF\xC0");
    if (frame == std::string::npos) {
        throw std::runtime_error("no frame header in " + path.string());
    }
    bytes.insert(frame, std::string("\x00\x11\x22", 3));
    writeBytes(path, bytes);
    return path;
}

// Inputs are numbered in the order they are added (video, audio, cover), and the maps below refer
// to them by those numbers.
std::filesystem::path makeClip(const std::filesystem::path& path, const ClipSpec& spec) {
    std::filesystem::create_directories(path.parent_path());
    const std::string seconds = std::to_string(spec.seconds);
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    int inputs = 0;
    int videoInput = -1, audioInput = -1, coverInput = -1;
    // A width of 0 means no video stream; likewise, 0 audio channels means no sound and no sine
    // input.
    if (spec.width > 0) {
        args.insert(args.end(), {"-f", "lavfi", "-i",
                                 "testsrc=size=" + std::to_string(spec.width) + "x" + std::to_string(spec.height) +
                                     ":rate=" + std::to_string(spec.fps) + ":duration=" + seconds});
        videoInput = inputs++;
    }
    if (spec.audioChannels > 0) {
        args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + seconds});
        audioInput = inputs++;
    }
    if (spec.coverArt) {
        args.insert(args.end(), {"-f", "lavfi", "-i", "color=c=red:size=32x32:duration=0.1"});
        coverInput = inputs++;
    }
    if (videoInput >= 0) {
        args.insert(args.end(), {"-map", std::to_string(videoInput) + ":v", "-c:v", spec.videoCodec});
        // The two x26x encoders are given yuv420p pixels.
        if (spec.videoCodec == "libx264" || spec.videoCodec == "libx265") {
            args.insert(args.end(), {"-pix_fmt", "yuv420p"});
        }
        if (spec.videoCodec == "libx265") {
            // x265's own log is silenced, and the HEVC track is tagged hvc1.
            args.insert(args.end(), {"-x265-params", "log-level=none", "-tag:v", "hvc1"});
        }
    }
    if (audioInput >= 0) {
        args.insert(args.end(), {"-map", std::to_string(audioInput) + ":a", "-c:a", spec.audioCodec, "-ac",
                                 std::to_string(spec.audioChannels)});
    }
    if (coverInput >= 0) {
        // The cover is output video stream 1 beside a clip's video, and stream 0 without one. With
        // video, audio and cover the inputs are 0, 1 and 2, and "2:v" becomes v:1: a single frame,
        // encoded as MJPEG and marked as an attached picture.
        const std::string index = videoInput >= 0 ? "1" : "0";
        args.insert(args.end(), {"-map", std::to_string(coverInput) + ":v", "-frames:v:" + index, "1",
                                 "-c:v:" + index, "mjpeg", "-disposition:v:" + index, "attached_pic"});
    }
    for (const auto& [key, value] : spec.tags) {
        args.insert(args.end(), {"-metadata", key + "=" + value});
    }
    // -t caps the output at `seconds`.
    args.insert(args.end(), {"-t", seconds});
    std::filesystem::path encoded = path;
    // A rotated clip is first encoded to an "unrotated-" file beside the output; the second pass
    // reads it and then deletes it.
    if (spec.rotation != 0) {
        encoded = path.parent_path() / ("unrotated-" + path.filename().string());
    }
    args.push_back(encoded.string());
    if (runProgram(args) != 0) {
        throw std::runtime_error("ffmpeg could not make " + path.string());
    }
    if (spec.rotation != 0) {
        // ffmpeg 5.1 writes a display matrix only when it copies streams, so the rotation is a
        // second, stream-copying pass.
        const int status = runProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i",
                                       encoded.string(), "-map", "0", "-c", "copy", "-metadata:s:v:0",
                                       "rotate=" + std::to_string(spec.rotation), path.string()});
        std::filesystem::remove(encoded);
        if (status != 0) {
            throw std::runtime_error("ffmpeg could not rotate " + path.string());
        }
    }
    return path;
}

std::filesystem::path makeUnevenClip(const std::filesystem::path& path, const UnevenClipSpec& spec) {
    std::vector<std::string> arguments{"ffmpeg", "-nostdin", "-y", "-loglevel", "error"};
    // -itsoffset shifts only the next input, the video, so the sound starts videoStart seconds
    // before the picture.
    if (spec.videoStart > 0) {
        arguments.insert(arguments.end(), {"-itsoffset", std::to_string(spec.videoStart)});
    }
    // A sample rate of 0 leaves the sine source at its default rate.
    const std::string rate = spec.sampleRate > 0 ? ":sample_rate=" + std::to_string(spec.sampleRate) : "";
    arguments.insert(arguments.end(),
                     {"-f", "lavfi", "-i",
                      "testsrc2=s=" + std::to_string(spec.width) + "x" + std::to_string(spec.height) +
                          ":r=" + std::to_string(spec.fps) + ":d=" + std::to_string(spec.videoSeconds),
                      "-f", "lavfi", "-i", "sine=f=440" + rate + ":d=" + std::to_string(spec.audioSeconds), "-c:v",
                      spec.videoCodec, "-c:a", spec.audioCodec});
    if (spec.audioKbps > 0) {
        arguments.insert(arguments.end(), {"-b:a", std::to_string(spec.audioKbps) + "k"});
    }
    // Frame timestamps pass through as they are, instead of frames being duplicated or dropped to
    // a constant rate.
    if (spec.keepFrameTimes) {
        arguments.insert(arguments.end(), {"-fps_mode", "passthrough"});
    }
    arguments.push_back(path.string());
    if (runProgram(arguments) != 0) {
        throw std::runtime_error("ffmpeg could not make " + path.string());
    }
    return path;
}

// `header` decides whether the MP3 encoder writes its Xing header.
std::filesystem::path makeSong(const std::filesystem::path& path, double seconds, bool header) {
    if (runProgram({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                    "sine=f=440:d=" + std::to_string(seconds), "-c:a", "libmp3lame", "-b:a", "64k", "-write_xing",
                    header ? "1" : "0", path.string()}) != 0) {
        throw std::runtime_error("ffmpeg could not make " + path.string());
    }
    return path;
}

Rgba pixelAt(const std::filesystem::path& path, int x, int y) {
    quilconvert::VipsRuntime::ensureStarted();
    // Random access, as getpoint reads a single pixel anywhere in the picture.
    VImage image = VImage::new_from_file(path.c_str(), VImage::option()->set("access", VIPS_ACCESS_RANDOM));
    // Greyscale is converted to sRGB to get three bands; other sample formats are then cast to 8
    // bits, not rescaled.
    if (image.bands() < 3) {
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    if (image.format() != VIPS_FORMAT_UCHAR) {
        image = image.cast(VIPS_FORMAT_UCHAR);
    }
    const std::vector<double> values = image.getpoint(x, y);
    // Alpha defaults to 255 for a picture with three bands.
    Rgba colour{int(std::lround(values[0])), int(std::lround(values[1])), int(std::lround(values[2])), 255};
    if (values.size() >= 4) {
        colour.a = int(std::lround(values[3]));
    }
    return colour;
}

std::map<std::string, std::string> readExif(const std::filesystem::path& path) {
    quilconvert::VipsRuntime::ensureStarted();
    Exiv2::ExifData exif;
    VImage image = VImage::new_from_file(path.c_str());
    if (image.get_typeof(VIPS_META_EXIF_NAME)) {
        std::size_t length = 0;
        const auto* bytes = static_cast<const Exiv2::byte*>(image.get_blob(VIPS_META_EXIF_NAME, &length));
        // libvips' blob may start with the six-byte Exif header; it is skipped when present, so
        // Exiv2 decodes the TIFF part.
        if (length > 6 && std::memcmp(bytes, "Exif\0\0", 6) == 0) {
            bytes += 6;
            length -= 6;
        }
        Exiv2::ExifParser::decode(exif, bytes, static_cast<std::uint32_t>(length));
    } else {
        auto file = Exiv2::ImageFactory::open(path.string());
        file->readMetadata();
        exif = file->exifData();
    }
    std::map<std::string, std::string> tags;
    for (const Exiv2::Exifdatum& datum : exif) {
        // Keys such as "Exif.Image.Orientation" map to Exiv2's text form of the value; for a
        // repeated key the last one wins.
        tags[datum.key()] = datum.toString();
    }
    return tags;
}

std::map<std::string, std::string> readXmp(const std::filesystem::path& path) {
    auto file = Exiv2::ImageFactory::open(path.string());
    file->readMetadata();
    std::map<std::string, std::string> properties;
    for (const Exiv2::Xmpdatum& datum : file->xmpData()) {
        properties[datum.key()] = datum.toString();
    }
    return properties;
}

// Inclusive on each channel, alpha too: with a tolerance of 3, 252 matches 255 but 251 does not.
bool nearColour(const Rgba& actual, const Rgba& expected, int tolerance) {
    return std::abs(actual.r - expected.r) <= tolerance && std::abs(actual.g - expected.g) <= tolerance &&
           std::abs(actual.b - expected.b) <= tolerance && std::abs(actual.a - expected.a) <= tolerance;
}

// Builds a 16x16 animation of three frames, each a single pixel at (x, y) with a delay of 10. le16
// writes little-endian, so 300 becomes the bytes 0x2C 0x01.
std::string gifWithFramesAt(int x, int y) {
    const auto le16 = [](int value) { return std::string{char(value & 0xFF), char(value >> 8)}; };
    std::string gif = "GIF89a" + le16(16) + le16(16) + std::string("\x80\x00\x00\x00\x00\x00\xff\xff\xff", 9);
    gif += std::string("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (int frame = 0; frame < 3; ++frame) {
        gif += std::string("\x21\xf9\x04\x00", 4) + le16(10) + std::string("\x00\x00", 2);
        // one pixel of colour 1: clear (4), 1, end (5) in 3-bit codes
        gif += "\x2c" + le16(x) + le16(y) + le16(1) + le16(1) + std::string("\x00\x02\x02\x4c\x01\x00", 6);
    }
    return gif + "\x3b";
}

std::string aviCountingFramesItNeverHad(std::string avi) {
    const std::size_t header = avi.find("strh");
    // The first "strh" must belong to the picture stream; its type sits eight bytes past the chunk
    // name, after the four-byte name and the four-byte size.
    if (header == std::string::npos || avi.substr(header + 8, 4) != "vids") {
        throw std::runtime_error("the AVI's first stream header is not its picture's");
    }
    // The field 32 bytes into the header body is set to all one bits, the largest unsigned 32-bit
    // count.
    avi.replace(header + 8 + 32, 4, std::string(4, '\xFF')); // its length, in frames
    return avi;
}

} // namespace quiltest
