#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quilconvert {

// The last look at a finished audio, video or animated-picture file before it takes its final
// name: opened again with libav, it must hold a stream of the promised kind whose first frame
// decodes and, when the source's duration is known, last about as long. An encoder that reported
// success over a cut-off, empty or undecodable file (a full disk, a damaged source) is caught here,
// so its result never replaces an earlier output. Stateless; any thread.
struct OutputVerifier {
    enum class StreamKind { video, audio };

    // A file's played length may differ from its source's by encoder delay, the last frame's
    // length and a frame or two a decoder dropped over damage it concealed; anything shorter
    // than this share of the source, less half a second, was cut off.
    static constexpr double minimumDurationShare = 0.98;

    // Absent when `file` is fine; otherwise a short English text that says what is wrong ("no
    // audio stream", "its first frame does not decode", "it lasts 1.2 s of 10.0 s"). Reads the
    // whole file's packets (no decoding beyond the first frame) to measure what it really holds.
    static std::optional<std::string> problem(const std::filesystem::path& file, StreamKind kind,
                                              std::optional<double> expectedSeconds);

    // The same for a still or animated picture (WebP), read back with libvips: every page must
    // decode to its end.
    static std::optional<std::string> pictureProblem(const std::filesystem::path& file);

    // A quicker look for stills that libvips wrote in-process: not empty, the header reads back,
    // and a JPEG or PNG ends in its closing marker (EOI, IEND), which a cut-off file lacks.
    // Decoding every pixel again would double the cost of a JPEG batch for a failure that libvips
    // already reports when the write itself fails.
    static std::optional<std::string> writtenStillProblem(const std::filesystem::path& file);

    // How long the `kind` stream of a local audio or video source lasts: that stream's own
    // duration, else the file's, when libav reads one above zero from the file's timestamps or
    // headers. Absent for pictures, unreadable files, sources without such a stream and durations
    // libav only guessed from the bit rate (a cut-off MP3 without a header, say, whose guess is
    // its cut length).
    static std::optional<double> sourceDuration(const std::filesystem::path& source, StreamKind kind);
};

} // namespace quilconvert
