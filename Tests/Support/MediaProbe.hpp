#pragma once

// Reads back what the audio/video engines wrote: stream facts through libavformat, the layout of
// an MP4 file's top-level boxes, and the structure of a GIF file parsed byte by byte.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quiltest {

struct StreamProbe {
    std::string codec;       // libav's codec name: "h264", "hevc", "prores", "aac", "pcm_s16le"
    std::string codecTag;    // the four characters of the container's tag ("hvc1", "avc1", ...)
    std::string profile;     // "High", "Main", "Standard", "LC" or empty
    std::string pixelFormat; // video: "yuv420p", ...; audio: the sample format
    int width = 0;
    int height = 0;
    int sampleRate = 0;
    int channels = 0;
    std::optional<double> rotation; // degrees of the display matrix, when there is one
    std::string colorPrimaries;     // video: libav's names ("bt709", "unknown", ...)
    std::string chromaLocation;     // video: "left", "topleft", "unspecified", ...
    std::int64_t bitRate = 0;
};

struct MediaProbe {
    std::string formatName;
    double durationSeconds = 0;
    std::map<std::string, std::string> tags; // container tags, keys in lower case
    std::optional<StreamProbe> video;        // the first video stream
    std::optional<StreamProbe> audio;        // the first audio stream
    int streamCount = 0;
};

// Throws std::runtime_error when libav cannot open the file.
MediaProbe probeMedia(const std::filesystem::path& path);

// The decoded pictures of the first video stream as packed RGB24, at most `limit` of them.
struct DecodedPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    std::int64_t time = 0; // when it is shown, on the stream's clock (libav's best guess)
    std::array<int, 3> at(int x, int y) const {
        const std::size_t i = (std::size_t(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};
std::vector<DecodedPicture> decodePictures(const std::filesystem::path& path, int limit = 1000);

// The four-character types of an ISO media file's top-level boxes, in file order.
std::vector<std::string> topLevelBoxes(const std::filesystem::path& path);

struct GifStructure {
    int width = 0;
    int height = 0;
    int frames = 0;
    std::optional<int> loopCount;  // from the NETSCAPE2.0 block
    std::vector<int> delays;       // centiseconds, one per frame that has a control block
    // Each frame's local colour table as 0xRRGGBB values (empty where the frame has none).
    std::vector<std::vector<std::uint32_t>> localTables;
};
// Throws std::runtime_error when the file is not a well-formed GIF.
GifStructure parseGif(const std::filesystem::path& path);

// The names of the entries of a folder, sorted.
std::vector<std::string> folderEntries(const std::filesystem::path& folder);

} // namespace quiltest
