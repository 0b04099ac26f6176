#pragma once

#include "QuilConvertCore/Utilities/LibavHandles.hpp"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace quilconvert {

// The FFmpeg-side counterpart of VipsRuntime: libav's messages routed into MediaDiagnostics, and
// the one safe way to open an untrusted local media file and its decoders.
// All functions are thread-safe; the returned handles belong to the caller's thread.
class LibavRuntime {
public:
    // Routes libav's log into MediaDiagnostics the first time; cheap afterwards.
    static void ensureStarted();

    // The demuxers our supported audio and video formats need, as libav's format_whitelist.
    static const char* allowedDemuxers();

    // Opens `path` for demuxing and reads its stream information. Only the local file protocol
    // and allowedDemuxers() are accepted, so a crafted file cannot make libav open URLs, devices
    // or playlists of other files. Throws ConversionError::damagedMedia for a file whose bytes
    // libav cannot make sense of (damaged, cut short, a header stating absurd sizes), otherwise
    // LibavError (for example AVERROR(ENOENT) for a missing file, AVERROR(EINVAL) for something
    // that is not a regular file). A stop requested through `stop` while the file opens ends the
    // open: quilkit::CancellationError.
    static FormatInputPtr openLocalInput(const std::filesystem::path& path, std::stop_token stop = {});

    // The file `input` reads where openLocalInput opened it, from the address it gave libav;
    // absent for an input opened any other way.
    static std::optional<std::filesystem::path> openedFile(const AVFormatContext& input);

    // The name of the reader libav chose for `input` ("mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm",
    // "wav", ...); empty where it has none.
    static std::string_view readerName(const AVFormatContext& input);

    // Whether libav's MOV/MP4 reader reads `input` (an MP4, MOV, M4A or 3GP file): the one reader
    // that walks an index of where each sample lies, and reads on past a sample it cannot reach.
    static bool readsAsMovie(const AVFormatContext& input);

    // A decoder for `stream`, opened, with frames larger than MediaLimits::maxVideoFramePixels
    // (video) or MediaLimits::maxPixels (anything else) refused and `threadCount` threads (0
    // lets libav choose); `decoder` in place of libav's default one for the codec when given.
    // Throws ConversionError::exportFailed, before anything is decoded, for a video stream whose
    // frames exceed the limit; LibavError (AVERROR_DECODER_NOT_FOUND when no decoder exists for
    // the stream's codec).
    static CodecContextPtr openDecoder(const AVStream& stream, int threadCount = 0, const AVCodec* decoder = nullptr);

    // Whether no decoder here reads `stream` although its file names the codec: libav knows the
    // codec and this build lacks its decoder, or the container gives a tag libav has no codec for
    // (a WAV's format tag for Vorbis). Such a file is whole, of a kind not converted here; a
    // stream that names no codec at all is damage instead.
    static bool codecNotReadHere(const AVStream& stream);

    // What a decoder of `stream`, in the file named `fileName`, that failed to open with the
    // libav failure `code` says of the file. Throws ConversionError::unsupportedInput for a codec
    // the file names that no decoder here reads (codecNotReadHere), and
    // ConversionError::damagedMedia where a decoder there is refuses the stream's parameters (a
    // sample rate or channel count of 0, a size of billions) or the stream names no codec at all.
    // Returns where the failure says nothing of the file.
    static void refuseForDecoderFailure(int code, const AVStream& stream, const std::string& fileName);

    // The decoder that gives `stream`'s transparency where libav's own passes over it: a WebM
    // keeps a VP8 or VP9 picture's alpha beside it, which only libvpx's decoders read. Null for
    // a stream without such alpha, or when this libav was built without them.
    static const AVCodec* transparencyDecoder(const AVStream& stream);

    // Throws ConversionError::notEnoughMemory naming `fileName` when the libav failure `code` is
    // an allocation this process could not have for its memory bound: AVERROR(ENOMEM), or
    // AVERROR(EAGAIN) from a call that should not ask to be called again (a decoder whose
    // threads could not start), while less is left than libav's largest single allocation.
    // With more left, or no bound, ENOMEM means the file asked for more than libav gives any
    // file (a header stating billions of entries): the file's fault, and nothing is thrown.
    static void refuseForMemory(int code, const std::string& fileName);
    // The same for a failure while reading `input`, an input openLocalInput opened, named by its
    // file's name.
    static void refuseForMemory(int code, const AVFormatContext& input);

    // Whether the stream's frames, as its parameters state them, exceed
    // MediaLimits::maxVideoFramePixels.
    static bool exceedsVideoFrameLimit(const AVStream& stream);

    // Adds what keeps `codec` from writing its own log to standard error: libx265 prints
    // through stdio rather than libav's log, so it gets "log-level=none" in its x265-params.
    // Other encoders log through libav and need nothing.
    static void addQuietEncoderOptions(const AVCodec& codec, LibavDictionary& options);
};

} // namespace quilconvert
