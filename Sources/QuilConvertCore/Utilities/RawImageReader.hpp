#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include <vips/vips8>

namespace quilconvert {

// Develops camera raw files (DNG and the cameras' own raw formats) with LibRaw: the camera's
// white balance and colour matrix, sRGB, 8 bits per channel, the picture turned upright.
// libvips has no raw loader (it opens a DNG as its small preview or as undeveloped sensor data),
// so every raw file goes through here.
//
// LibRaw is loaded on first use, so a program that never opens a raw file never loads it.
// Stateless; any thread (each call uses its own LibRaw instance of the thread-safe library).
class RawImageReader {
public:
    // The developed picture's size as displayed (after the file's orientation).
    struct Size {
        int width;
        int height;
        friend bool operator==(const Size&, const Size&) = default;
    };

    // Whether a file with this extension (without the dot, any letter case) is read here.
    static bool handlesExtension(std::string_view extension);

    // Whether LibRaw can be loaded on this machine.
    static bool isAvailable();

    // Reads the file's header alone. Throws ConversionError::invalidImageSource (file name) when
    // LibRaw is missing, cannot read the file, or the sensor or the developed picture has more
    // than `maxPixels` pixels.
    static Size readSize(const std::filesystem::path& path, std::int64_t maxPixels);

    // The developed picture (3 bands, 8 bits, sRGB). With `halfSize` the sensor is read at half
    // resolution (2x2 photosites per pixel, no interpolation): four times less work when the
    // picture is to be shrunk by half or more anyway. Decodes the whole file; blocking. Same
    // errors as readSize, also when the raw data turn out damaged.
    static vips::VImage develop(const std::filesystem::path& path, std::int64_t maxPixels, bool halfSize = false);
};

} // namespace quilconvert
