#pragma once

#include "QuilConvertCore/Engines/ProgressCallback.hpp"
#include "QuilConvertCore/Models/ConversionOptions.hpp"
#include "QuilConvertCore/Utilities/HDRLight.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace quilconvert {

// Writes MKV, WebM, MP3 and WebP (the targets whose requiresFFmpeg() is true) by running an
// ffmpeg executable the user installs separately, found through `executableProvider` on every
// use. The arguments are a fixed list built from the options and passed without a shell.
//
// A plain record holding its provider: copies are independent, and one adapter may run any
// number of conversions at once, from any threads (each has its own child process), provided
// the provider may be called from any thread.
struct FFmpegEngineAdapter {
    // The executable to run, or absent when there is none. Called anew on every use.
    using ExecutableProvider = std::function<std::optional<std::filesystem::path>()>;

    // Asks QuilBinaryLocator for "ffmpeg" with the main bundle and no extra folders.
    static ExecutableProvider defaultExecutableProvider();

    explicit FFmpegEngineAdapter(ExecutableProvider executableProvider = defaultExecutableProvider());

    ExecutableProvider executableProvider;

    // How long a cancelled ffmpeg may take to end after SIGTERM before it is killed. Short: what
    // a cancelled run wrote is thrown away, and an encoder told to stop may spend seconds
    // flushing the frames it holds while the user waits for the stop.
    static constexpr std::chrono::milliseconds terminationGrace{250};

    // The provider's answer.
    std::optional<std::filesystem::path> executableURL() const;
    bool isAvailable() const { return executableURL().has_value(); }

    // Converts `source` into `output` and returns `output`. ffmpeg writes a hidden temporary
    // file in the output's folder that takes the final name only when ffmpeg succeeds, so a
    // failed or cancelled run leaves no partial file and keeps a file already at `output` until
    // then. Size mode (options.targetSize) needs `durationSeconds` above 0.1.
    //
    // A still image (any image but an animated GIF) is not given to ffmpeg as it is: it is
    // decoded as NativeImageEngine sees it (upright, the primary picture of a HEIF, raw files
    // developed, colours converted to sRGB through its ICC profile or from CMYK), shrunk while it
    // is decoded to the size the scale filter would give it, and fed to ffmpeg as raw pixels
    // (StillImageFeed) while ffmpeg starts. A cut-off or damaged picture is refused, whatever
    // ffmpeg made of it. Without options.stripMetadata, a WebP made from a still image gets the
    // source's EXIF (orientation 1) and XMP. An animated GIF whose header states a screen
    // beyond ffmpeg's frame budget around frames libvips decodes within it is read by ffmpeg from
    // a private copy stating libvips' screen.
    //
    // ffmpeg's run is judged by its exit status and by the file it wrote, not by the lines it
    // printed: the file must read back (a picture to its last pixel; audio and video with a
    // decodable stream of the kind asked for, and each video and audio stream written lasting as
    // long as the same stream of the source, measured from its packets, within
    // OutputVerifier's tolerance).
    //
    // Progress: 0.05 before ffmpeg starts, then the "time=" statistics over the duration
    // (clamped into 0.05...0.97, never decreasing, only with a duration above 0.1), and 1.0 on
    // success; nothing after a failure. `onProgress` is called on the calling thread, the
    // statistics of a still image's run on the thread that runs ffmpeg.
    //
    // Throws quilkit::CancellationError when `stop` is already requested (nothing is run) or is
    // requested while the source is measured after ffmpeg has run;
    // ConversionError::ffmpegNotInstalled(options.targetFormat) without an executable (the
    // callback is never called); SourceFile::requireRegularFile's error for a source that is a
    // named pipe, a device or a folder (nothing is run); ConversionError::outputWriteFailed when `output` is the source
    // itself, when its folder takes no new file or its name is longer than the folder takes
    // (before ffmpeg starts), or when the finished file cannot take its name, with the reason; ConversionError::outputFolderFailed when
    // the output's folder cannot be created; ConversionError::ffmpegFailed with the exit status
    // and the last three non-empty lines of ffmpeg's error output joined by blanks (after a
    // status of 0, what is wrong with the written file, then those lines);
    // ConversionError::ffmpegKilled with the signal and those lines when a signal from outside
    // ended ffmpeg (the out-of-memory killer, a crash); and,
    // unchanged, the process runner's errors: quilkit::QuilProcessError::cancelled() when `stop`
    // is requested while ffmpeg runs (ffmpeg is terminated, and killed with what it started
    // after terminationGrace), std::system_error when it cannot be
    // started. For a still image also ConversionError::invalidImageSource (source name, with the
    // damage when it is cut off or damaged) when it is no readable image (before ffmpeg starts)
    // and imageEncodeFailed (output name), and outputCannotHold when the picture is wider or
    // taller than WebP stores.
    std::filesystem::path convert(const std::filesystem::path& source, const std::filesystem::path& output,
                                  const ConversionOptions& options, std::optional<double> durationSeconds,
                                  const ProgressCallback& onProgress = {}, std::stop_token stop = {}) const;

    // The argument list for writing `output`, without running anything:
    //   -y -hide_banner -loglevel error -stats -max_pixels <limit> -i <source> [-map_metadata -1]
    //   <target part> <output>
    // where the limit is MediaLimits::maxVideoFramePixels for video and GIF sources and
    // MediaLimits::maxPixels for other pictures;
    // with both paths made absolute (so neither can pass for an option). A source name that
    // ffmpeg would read as a numbered image sequence ("photo%03d.png") gets "-pattern_type none"
    // before "-i", so the named file itself is read. A VP8 or VP9 stream the source marks as
    // transparent is read with libvpx's decoder ("-c:N" before "-i") for WebM and WebP, which
    // hold that transparency. Pure apart from that name check and the look at the source's streams.
    // `sdrFrom`: the source's HDR light, when the output cannot carry it; the picture is then
    // tone-mapped to BT.709 SDR by hdrToSDRFilter after any scaling. `heldPictureSeconds`: how
    // much longer than a frame the source's last picture stays on screen (a slide held to the
    // end); when more than 0, MKV and WebM get that picture once more where the source ends.
    // `heldPastPacketsSeconds`: how much of that only the source's header states, past the end
    // its last packet gives (a Matroska block's frame length): MKV and WebM repeat the picture
    // at its rate through that time.
    static std::vector<std::string> buildArguments(const std::filesystem::path& source,
                                                   const std::filesystem::path& output,
                                                   const ConversionOptions& options,
                                                   std::optional<double> durationSeconds,
                                                   std::optional<HDRLight> sdrFrom = std::nullopt,
                                                   double heldPictureSeconds = 0,
                                                   double heldPastPacketsSeconds = 0);

    // ffmpeg's filters for HDR to BT.709 SDR: linear light with the 203 cd/m² reference white as
    // 1, BT.709 primaries, the Möbius curve from the source's peak (linear up to just under half
    // of reference white, where the in-process tone curve also starts to bend), BT.709 transfer
    // and matrix in limited range.
    static std::string hdrToSDRFilter(const HDRLight& light);

    // The HDR light of `source`'s first video stream when an output of `target` would carry it at
    // 8 bits (WebP always; MKV and WebM when the source itself has 8 bits, as ffmpeg then writes
    // 8); nullopt for SDR sources, other targets and files libav cannot open.
    static std::optional<HDRLight> lightToToneMap(const std::filesystem::path& source, TargetFormat target);

    // The seconds of the first "time=HH:MM:SS.ss" field in `text`; absent without one, for
    // "N/A", a negative time or anything but three parts.
    static std::optional<double> parseTimestampSeconds(std::string_view text);

    // The scale filter that fits the longer side into `maxDimension` (rounded down to even),
    // never enlarging and keeping both sides even; absent when the limit is absent or below 16.
    // Without `evenSides` (encoders that take odd sides), both sides are rounded to the nearest
    // pixel and the limit is kept as given.
    static std::optional<std::string> scaleFilter(std::optional<int> maxDimension, bool evenSides = true);

    // The last three non-empty lines of ffmpeg's error output joined by single blanks. Lines end
    // at "\n" or "\r" (the statistics line is rewritten in place with "\r"); a line of blanks
    // is not empty and counts. A line longer than summaryLineLimit bytes keeps that many (on a
    // whole UTF-8 character) and ends in "…".
    static std::string errorSummary(std::string_view standardError);
    static constexpr std::size_t summaryLineLimit = 512;

private:
    // buildArguments, reading one raw picture described by `rawInput` (the options that go before
    // "-i") when it is not empty: then no scale filter is added, the pixels having their size,
    // and "-frames:v 1" ends ffmpeg after that picture. `transparency`: the decoder options for
    // the source's transparent streams, where a look at the source already chose them; null:
    // the source is opened here to choose them. `fewSamples`: the source's sound lasts a few
    // samples (under a millisecond), fewer than one at the encoder's rate perhaps; the sound
    // written is then at least one sample long. `withoutPicture`: the source's picture track
    // holds no frame, and MKV and WebM are written from its sound alone.
    static std::vector<std::string> argumentList(const std::filesystem::path& source,
                                                 const std::filesystem::path& output,
                                                 const ConversionOptions& options,
                                                 std::optional<double> durationSeconds,
                                                 const std::vector<std::string>& rawInput,
                                                 const std::optional<HDRLight>& sdrFrom,
                                                 double heldPictureSeconds = 0,
                                                 double heldPastPacketsSeconds = 0,
                                                 const std::vector<std::string>* transparency = nullptr,
                                                 bool fewSamples = false, bool withoutPicture = false);
};

} // namespace quilconvert
