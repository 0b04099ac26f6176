#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include <vips/vips8>

namespace quilimage {

// Develops camera raw files (DNG and the cameras' own raw formats) with LibRaw: the camera's
// white balance and colour matrix, sRGB, 8 bits per channel, the picture turned upright.
// libvips has no raw loader (it opens a DNG as its small preview or as undeveloped sensor data),
// so every raw file, in the image engines and the conversion core alike, goes through here.
//
// LibRaw is loaded on first use, so a program that never opens a raw file never loads it. What
// LibRaw reports about a file goes to VipsRuntime's message sink as category "libraw".
// Stateless; any thread (each call uses its own LibRaw instance of the thread-safe library).
class RawImageReader {
public:
    // The developed picture's size as displayed (after the file's orientation).
    struct Size {
        int width;
        int height;
        friend bool operator==(const Size&, const Size&) = default;
    };

    // Why a file was not developed. Immutable value; any thread.
    class Error : public std::exception {
    public:
        enum class Kind : std::uint8_t {
            // LibRaw is missing, or does not read this file (another reader may).
            unreadable,
            // The sensor or the developed picture is empty or larger than the pixel budget.
            tooLarge,
            // LibRaw reads the format but the raw data end early.
            truncated,
            // LibRaw reads the format but the raw data are damaged.
            corrupt,
        };

        Error(Kind kind, std::string fileName);
        Kind kind() const { return kind_; }
        // The file's name without its folder.
        const std::string& fileName() const { return fileName_; }
        // "Could not develop camera raw file: photo.cr3" and the like.
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        Kind kind_;
        std::string fileName_;
        std::string description_;
    };

    // Whether a file with this extension (without the dot, any letter case) is read here.
    static bool handlesExtension(std::string_view extension);

    // Whether LibRaw can be loaded on this machine.
    static bool isAvailable();

    // Reads the file's header alone. Throws Error when LibRaw is missing, cannot read the file, or
    // the sensor or the developed picture has more than `maxPixels` pixels.
    static Size readSize(const std::filesystem::path& path, std::int64_t maxPixels);

    // The developed picture (3 bands, 8 bits, sRGB; 1 band for a monochrome sensor). With
    // `halfSize` the sensor is read at half resolution (2x2 photosites per pixel, no
    // interpolation): four times less work when the picture is to be shrunk by half or more
    // anyway. Decodes the whole file; blocking. Same errors as readSize, and truncated or corrupt
    // when the raw data turn out damaged.
    static vips::VImage develop(const std::filesystem::path& path, std::int64_t maxPixels, bool halfSize = false);
};

} // namespace quilimage
