#pragma once

// Small media files generated at test time: images drawn with libvips (EXIF written with exiv2),
// a phone-style HEIC written with libheif, and short clips made by the installed ffmpeg program
// from its lavfi test sources. Everything is tiny and written where the caller says, normally
// into a quiltest::TempDir.

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <vips/vips8>

namespace quiltest {

// Runs a program found on PATH with `arguments` (arguments[0] is the program), standard input,
// output and error on /dev/null; returns its exit status, or -1 when it could not be started.
int runProgram(const std::vector<std::string>& arguments);

// One colour of the test picture, 0-255 per channel; alpha 255 is opaque.
struct Rgba {
    int r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

// The upright test picture is split into four quadrants of these colours. With alpha, the
// bottom-right quadrant is black and fully transparent instead of white.
enum class Quadrant { topLeft, topRight, bottomLeft, bottomRight };
Rgba quadrantColour(Quadrant quadrant, bool alpha);

struct ImageSpec {
    int width = 64; // as displayed, after the orientation is applied
    int height = 48;
    bool alpha = false;
    // EXIF orientation 1, 3, 6 or 8: the pixels are stored turned so that a viewer applying the tag
    // sees the upright picture. Anything but 1 writes an EXIF block.
    int orientation = 1;
    bool cameraExif = false; // Make, Model, Software and DateTimeOriginal
    bool gps = false;        // latitude and longitude
    // Exact EXIF tags ("Exif.Photo.DateTimeOriginal" -> "2024:05:01 12:00:00"), written with
    // exiv2 into a file saved without any other metadata (JPEG and TIFF only). Replaces the
    // three options above.
    std::vector<std::pair<std::string, std::string>> exifTags = {};
    // Exact XMP properties ("Xmp.exif.GPSLatitude" -> "41,1.0N"), written with exiv2 like
    // exifTags (any format exiv2 writes) and alongside them.
    std::vector<std::pair<std::string, std::string>> xmpTags = {};
    // A libvips built-in profile name ("p3"): the picture is converted into that space and the
    // profile embedded, so it looks the same as without it.
    std::string iccProfile = {};
};

// Writes the test picture in the format of the path's extension (jpg, jpeg, png, tif, tiff, gif,
// webp, heic, bmp). EXIF is supported for JPEG, PNG, WebP, HEIC and TIFF. BMP files are made by
// the ffmpeg program (libvips cannot write them). Throws std::runtime_error.
std::filesystem::path makeImage(const std::filesystem::path& path, const ImageSpec& spec = {});

// A colour picture of grain, 8 bits a band: three bands of noise about mid-grey, which no encoder
// compresses much and over which encoders and decoders toil where flat colour would cost nothing.
vips::VImage colourGrain(int width, int height);

// A HEIC as phones write it: pixels stored sideways, an irot box that turns them upright and an
// EXIF block that still says orientation 6 (with camera data and GPS). A reader that applies
// both turns the picture twice. `width` x `height` is the upright size.
std::filesystem::path makeHeicPhoto(const std::filesystem::path& path, int width, int height);

// A HEIC of one picture coded in one piece (no grid) that libheif takes long to decode and x265
// made quickly: grain at a high quality, encoded with x265's fastest preset. A decoder's work
// grows with the coded data, which grain makes plentiful.
std::filesystem::path makeSlowToDecodeHeic(const std::filesystem::path& path, int width, int height);

// A JPEG of the test picture (`spec` as for makeImage) whose header reads but whose Huffman
// tables are garbage, so its pixels cannot be decoded. Throws std::runtime_error.
std::filesystem::path makeDamagedJpeg(const std::filesystem::path& path, const ImageSpec& spec = {});

// How makeDamagedImage damages a picture.
enum class Damage {
    cutOff,  // the file ends at 40% of its bytes, as an interrupted download or copy leaves it
    corrupt, // data its decoder reports damaged (see makeDamagedImage)
};

// A photo-like still (noise, so its data fill the whole file) of `width` x `height` in the format
// of the path's extension (jpg, png, tif, heic, bmp, ico: an icon holds one BMP picture, so keep
// it within 256 px), damaged as asked. Corrupt: a JPEG has a stray marker and garbage in the
// middle of its scan, a PNG garbage inside its pixel data (the chunk's checksum no longer
// matches), a TIFF (deflate) garbage inside a strip, a HEIC its decoder configuration
// overwritten, a BMP or the icon's picture 7 bits per pixel. A cut-off TIFF keeps its directory at the front, as cameras and
// scanners write it, so that its strips are what is missing. Throws std::runtime_error.
std::filesystem::path makeDamagedImage(const std::filesystem::path& path, Damage damage, int width = 480,
                                       int height = 360);

// A JPEG of a photo-like still that holds a quirk its decoder only warns about and that leaves
// the picture whole: three stray bytes before its frame header.
std::filesystem::path makeQuirkyJpeg(const std::filesystem::path& path, int width = 480, int height = 360);

struct ClipSpec {
    double seconds = 0.4;
    int width = 64; // 0: no video track
    int height = 48;
    int fps = 10;
    std::string videoCodec = "libx264";
    int audioChannels = 2; // 0: no audio track; 1, 2 or 6
    std::string audioCodec = "aac";
    int rotation = 0;       // display matrix rotation in degrees (90, 180, 270)
    bool coverArt = false;  // an attached picture (for audio files)
    std::vector<std::pair<std::string, std::string>> tags = {}; // container metadata
};

// Writes a clip with ffmpeg in the container of the path's extension. Throws std::runtime_error
// when ffmpeg fails.
std::filesystem::path makeClip(const std::filesystem::path& path, const ClipSpec& spec = {});

// A clip whose picture and sound differ in length, made by ffmpeg: a small moving picture that
// lasts `videoSeconds` from `videoStart` on, and a tone that lasts `audioSeconds` from 0. The
// picture is cheap to encode, so a clip long enough for a tenth of its length to matter stays
// quick.
struct UnevenClipSpec {
    double videoSeconds = 2;
    double audioSeconds = 2;
    double videoStart = 0;
    int width = 32;
    int height = 24;
    int fps = 5;
    std::string videoCodec = "libx264";
    std::string audioCodec = "aac";
    // The tone's sampling rate and bit rate; 0 leaves each to ffmpeg (44.1 kHz, the encoder's own
    // bit rate).
    int sampleRate = 22050;
    int audioKbps = 32;
    // Frames keep their own times; without, ffmpeg fills a late start with copies of the first.
    bool keepFrameTimes = true;
};

// Writes the clip in the container of the path's extension. Throws std::runtime_error when ffmpeg
// fails.
std::filesystem::path makeUnevenClip(const std::filesystem::path& path, const UnevenClipSpec& spec);

// An MP3 of a tone lasting `seconds`, with or without the header (Xing) that states its length.
// Throws std::runtime_error when ffmpeg fails.
std::filesystem::path makeSong(const std::filesystem::path& path, double seconds, bool header = true);

// The colour of the pixel at (x, y) of an image file read with libvips, alpha 255 when it has none.
Rgba pixelAt(const std::filesystem::path& path, int x, int y);

// The EXIF tags of an image file by exiv2 key ("Exif.Image.Orientation" -> "1"): from libvips'
// "exif-data" where the loader provides it, otherwise from the file through exiv2. Empty when
// the file has none.
std::map<std::string, std::string> readExif(const std::filesystem::path& path);

// The XMP properties of an image file by exiv2 key, read from the file through exiv2.
std::map<std::string, std::string> readXmp(const std::filesystem::path& path);

// Colours are compared with a tolerance because lossy formats move them a little.
bool nearColour(const Rgba& actual, const Rgba& expected, int tolerance = 40);

// The bytes of a GIF of three one-pixel frames, each placed at (x, y) on a 16x16 screen: libvips
// draws what falls on the screen, ffmpeg's decoder refuses a frame beyond it.
std::string gifWithFramesAt(int x, int y);

// The bytes of an AVI whose picture track's header counts 2^32 - 1 frames (429 million seconds at
// ten frames a second) while its index still lists the frames it holds. Throws
// std::runtime_error when the AVI's first stream header is not its picture's.
std::string aviCountingFramesItNeverHad(std::string avi);

} // namespace quiltest
