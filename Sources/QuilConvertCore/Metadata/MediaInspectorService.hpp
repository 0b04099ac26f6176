#pragma once

#include "QuilConvertCore/Models/MediaKind.hpp"
#include "QuilConvertCore/Models/MediaMetadata.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

namespace quilconvert {

// Reads the facts of one media file that the rest of the system shows and converts by: size,
// displayed dimensions, duration, frame rate, a short codec summary, alpha, and whether it
// carries identifying metadata. Images are read with libvips (and exiv2 for their EXIF block),
// audio and video with libavformat. Reads only; never writes.
// Stateless (a record without fields): any number of inspections may run at once, any thread.
class MediaInspectorService {
public:
    // The file's kind and facts. Blocking. The kind is the one its name gives, except that a file
    // named as sound which holds a moving picture (a video stream that is not cover art, as
    // Theora in .ogg) is video. Throws ConversionError::unsupportedInput
    // (file name) when no kind is detected; for audio and video, ConversionError::damagedMedia
    // when the file's bytes do not decode, LibavError when libav cannot open it otherwise; quilkit::CancellationError when `stop` was requested on entry or, for
    // an image, while its file was being judged.
    // An image never fails: what cannot be read stays absent or false, the size is still reported.
    std::pair<MediaKind, MediaMetadata> inspect(const std::filesystem::path& path, std::stop_token stop = {}) const;

    // The facts of an image file; never fails but for quilkit::CancellationError when `stop` is
    // requested. `fileSize` absent: measured (0 when unreadable).
    // Width and height are as displayed: swapped for the EXIF orientations that turn the picture
    // by a quarter; HEIF files are measured after their own rotation. The codec summary is the
    // type's preferred extension in upper case ("JPEG", "PNG", "HEIC", ...).
    MediaMetadata inspectImage(const std::filesystem::path& path, std::optional<std::int64_t> fileSize = {},
                               std::stop_token stop = {}) const;

    // The codec name of a four-character code, first character in the most significant byte:
    // "avc1" H.264, "hvc1"/"hev1" HEVC, the ProRes codes ProRes, "lpcm" PCM; any other code
    // trimmed and in upper case ("aac " gives AAC, "mp4v" MP4V); "MEDIA" when nothing is left or a
    // byte is not ASCII. Pure.
    static std::string fourCCString(std::uint32_t code);

    friend bool operator==(const MediaInspectorService&, const MediaInspectorService&) = default;
};

} // namespace quilconvert
