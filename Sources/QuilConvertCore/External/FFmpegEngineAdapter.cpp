#include "QuilConvertCore/External/FFmpegEngineAdapter.hpp"

#include "QuilConvertCore/External/StillImageFeed.hpp"
#include "QuilConvertCore/Metadata/ExifBlock.hpp"
#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Models/MediaKind.hpp"
#include "QuilConvertCore/Models/ModelSupport.hpp"
#include "QuilConvertCore/Utilities/ExitCleanup.hpp"
#include "QuilConvertCore/Utilities/HDRToneMapper.hpp"
#include "QuilConvertCore/Utilities/ImageFileWriter.hpp"
#include "QuilConvertCore/Utilities/ImageSource.hpp"
#include "QuilConvertCore/Utilities/LibavError.hpp"
#include "QuilConvertCore/Utilities/LibavRuntime.hpp"
#include "QuilConvertCore/Utilities/MediaLimits.hpp"
#include "QuilConvertCore/Utilities/OutputPathResolver.hpp"
#include "QuilConvertCore/Utilities/OutputVerifier.hpp"
#include "QuilConvertCore/Utilities/PrivateTemporaryFolder.hpp"
#include "QuilConvertCore/Utilities/SourceFile.hpp"
#include "QuilConvertCore/Utilities/TargetBitrateCalculator.hpp"
#include "QuilConvertCore/Utilities/TemporaryOutputFile.hpp"
#include "QuilKit/System/Process/QuilBinaryLocator.hpp"
#include "QuilKit/System/Process/QuilProcessCancellation.hpp"
#include "QuilKit/System/Process/QuilProcessRunner.hpp"
#include "QuilKit/System/Process/QuilUTF8.hpp"
#include "QuilKit/Utilities/CancellationError.hpp"
#include "QuilKit/Utilities/QuilBundle.hpp"
#include "QuilKit/Utilities/QuilPaths.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>

namespace quilconvert {
namespace {

namespace fs = std::filesystem;


// Options can hold any value; the encoders get the clamped quality (a value that is not a number
// counts as the lowest).
double clampedQuality(double quality) {
    if (std::isnan(quality)) {
        return 0.1;
    }
    return std::clamp(quality, 0.1, 1.0);
}

long roundHalfAwayFromZero(double value) { return std::lround(value); }

std::string kilobits(std::int64_t bitsPerSecond) { return std::to_string(bitsPerSecond / 1000) + "k"; }

// ffmpeg's image-sequence reader claims a name such as "photo%03d.png" by its name alone and then
// reads photo000.png, photo001.png ... instead of the file itself. This asks libavformat, from
// the name alone as ffmpeg does first, whether that reader would be chosen.
bool readsAsImageSequence(const fs::path& source) {
    const std::string path = source.string();
    if (path.find('%') == std::string::npos || !av_filename_number_test(path.c_str())) {
        return false;
    }
    AVProbeData probe{};
    probe.filename = path.c_str();
    int score = 0;
    const AVInputFormat* format = av_probe_input_format3(&probe, 0, &score);
    return format != nullptr && std::string_view(format->name) == "image2";
}

std::int64_t inputPixelLimit(const fs::path& source) {
    if (MediaKind::detect(source) == MediaKind::image && detail::lowercased(source.extension().string()) != ".gif") {
        return MediaLimits::maxPixels;
    }
    return MediaLimits::maxVideoFramePixels;
}

// ffmpeg's error output without its "frame=..." / "size=..." statistics lines.
std::string withoutStatistics(std::string_view standardError) {
    std::string kept;
    std::size_t start = 0;
    while (start <= standardError.size()) {
        const std::size_t end = std::min(standardError.find_first_of("\r\n", start), standardError.size());
        std::string_view line = standardError.substr(start, end - start);
        const std::size_t text = line.find_first_not_of(' ');
        line = text == std::string_view::npos ? std::string_view() : line.substr(text);
        if (!line.empty() && !line.starts_with("frame=") && !line.starts_with("size=")) {
            kept.append(line);
            kept.push_back('\n');
        }
        start = end + 1;
    }
    return kept;
}

// Whether ffmpeg's error output says its decoder refused the source's data, rather than that it
// could not write (a full disk) or was stopped.
bool decoderRejected(std::string_view errors) {
    return errors.find("Error while decoding stream") != std::string_view::npos ||
           errors.find("Invalid data found when processing input") != std::string_view::npos;
}

// Whether ffmpeg's error output says the disk refused what it wrote (full, over its quota, or a
// file larger than it takes). Reading never fails so: that failure is the news whatever the
// source holds, and decoding the source whole to look for damage in it, which takes about as
// long as converting it, would only keep the person waiting for it.
bool writingRefused(std::string_view errors) {
    for (const std::string_view words : {"No space left on device", "Disk quota exceeded", "File too large"}) {
        if (errors.find(words) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

// Whether `source` holds a stream of `type`; true too when libav cannot tell (ffmpeg then says
// what is wrong with the file).
bool holdsStream(const fs::path& source, AVMediaType type) {
    try {
        const FormatInputPtr input = LibavRuntime::openLocalInput(source);
        return av_find_best_stream(input.get(), type, -1, -1, nullptr, 0) >= 0;
    } catch (const std::exception&) {
        return true;
    }
}

// What is wrong with the file ffmpeg wrote, if anything: a picture must read back whole, audio
// and video must hold a decodable stream of the kind asked for, and each stream written must
// last about as long as the same stream of the source, measured from the source's packets. (Not
// as long as the caller's duration: that is the whole file's, and may be libav's guess from the
// bit rate, which a variable-rate MP3 without a header misses by far.)
// `holdsVideo`: holdsStream's answer for video, where a look at the source before ffmpeg ran gave it.
std::optional<std::string> verifiedOutputProblem(const fs::path& source, const fs::path& written,
                                                 TargetFormat target,
                                                 const std::optional<OutputVerifier::SourceTimeline>& timeline,
                                                 std::optional<bool> holdsVideo, std::stop_token stop) {
    if (target == TargetFormat::webpFFmpeg) {
        return OutputVerifier::pictureProblem(written, stop);
    }
    // A clip whose file holds only sound (a .mov or .webm of a recording) goes into MKV or WebM
    // as sound, as a WAV does: its name says video, its streams decide.
    const bool audioOnly = target == TargetFormat::mp3FFmpeg || MediaKind::detect(source) == MediaKind::audio ||
                           !(holdsVideo ? *holdsVideo : holdsStream(source, AVMEDIA_TYPE_VIDEO));
    const auto kind = audioOnly ? OutputVerifier::StreamKind::audio : OutputVerifier::StreamKind::video;
    return OutputVerifier::problem(written, kind,
                                   timeline ? OutputVerifier::lengthsOf(*timeline) : OutputVerifier::ExpectedLengths{});
}

// Longer than any frame a camera, screen recorder or slide show writes: a year.
constexpr double longestFrameSeconds = 365.0 * 24 * 3600;

// The damage that keeps libav from opening `source` or a decoder of one of its streams, or the
// codec of one that no decoder here reads, when that is why ffmpeg failed on it: ffmpeg's own
// lines for it name demuxers and errno words.
std::optional<ConversionError> sourceDamage(const fs::path& source) {
    try {
        const FormatInputPtr input = LibavRuntime::openLocalInput(source);
        bool anyStream = false;
        for (unsigned index = 0; index < input->nb_streams; ++index) {
            const AVStream& stream = *input->streams[index];
            const AVMediaType type = stream.codecpar->codec_type;
            if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_VIDEO) {
                continue;
            }
            anyStream = true;
            // A damaged header's time scale can make each frame last years: no encoder's clock
            // reaches that far (VP9's refuses it outright), and the file is what to blame.
            if (type == AVMEDIA_TYPE_VIDEO && stream.avg_frame_rate.num > 0 && stream.avg_frame_rate.den > 0 &&
                av_q2d(stream.avg_frame_rate) * longestFrameSeconds < 1.0) {
                return ConversionError::damagedMedia(source.filename().string());
            }
            // Sound of no rate or no channels: none of its frames decoded (free-format MP3
            // frames holding nothing), and ffmpeg fails setting up its filters.
            if (type == AVMEDIA_TYPE_AUDIO &&
                (stream.codecpar->sample_rate <= 0 || stream.codecpar->ch_layout.nb_channels <= 0)) {
                return ConversionError::damagedMedia(source.filename().string());
            }
            try {
                LibavRuntime::openDecoder(stream, 1);
            } catch (const LibavError& error) {
                // Its verdict, if any, reaches the catch below.
                LibavRuntime::refuseForDecoderFailure(error.code(), stream, source.filename().string());
            }
        }
        // A sound or clip in which not even one stream of either was found has lost its headers.
        if (!anyStream) {
            return ConversionError::damagedMedia(source.filename().string());
        }
    } catch (const ConversionError& error) {
        if (error.kind() == ConversionError::Kind::damagedMedia ||
            error.kind() == ConversionError::Kind::unsupportedInput) {
            return error;
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// Turns the runner's output chunks into progress. Chunks may end inside a statistics line, so
// only complete lines (ended by "\r" or "\n") are read, and the fraction never goes back.
class ProgressReader {
public:
    ProgressReader(double duration, const ProgressCallback& onProgress)
        : duration_(duration), onProgress_(onProgress) {}

    void consume(std::string_view text) {
        std::lock_guard lock(mutex_);
        pending_.append(text);
        std::size_t start = 0;
        for (std::size_t end; (end = pending_.find_first_of("\r\n", start)) != std::string::npos; start = end + 1) {
            report(std::string_view(pending_).substr(start, end - start));
        }
        pending_.erase(0, start);
    }

private:
    void report(std::string_view line) {
        const std::optional<double> seconds = FFmpegEngineAdapter::parseTimestampSeconds(line);
        if (!seconds) {
            return;
        }
        const double fraction = std::clamp(*seconds / duration_, 0.05, 0.97);
        last_ = std::max(last_, fraction);
        onProgress_(last_);
    }

    const double duration_;
    const ProgressCallback& onProgress_;
    std::mutex mutex_;
    std::string pending_;
    double last_ = 0.05;
};

// ffmpeg decodes still images its own way: a HEIF is a QuickTime file to it (and fails), ICC
// profiles and CMYK are ignored (wrong colours), an ICO gives another entry than libvips, a raw
// file its preview, and a cut-off JPEG becomes a picture with a grey band. A still image is
// therefore decoded as the native engine sees it and fed to ffmpeg (StillImageFeed), which only
// encodes it. An animated GIF keeps its frames: ffmpeg reads it itself.
bool isAnimatedGIF(const ImageSource& image) {
    return image.fileType() == ImageFileType::gif && image.header().get_typeof(VIPS_META_N_PAGES) &&
           image.header().get_int(VIPS_META_N_PAGES) > 1;
}

// ffmpeg draws a GIF's frames on the screen its header states. libvips, like the decoders of
// web browsers, takes a screen far larger than the frames (16000x16000 around frames of 1x1) for
// a mistake and decodes the frames' own extent; ffmpeg's frame budget refuses such a screen
// ("video_size 0x0") although the picture is tiny. ffmpeg then reads a copy whose header states
// the screen libvips decodes, in `folder`. Absent when ffmpeg may read the file as it is.
std::optional<fs::path> gifWithDecodedScreen(const fs::path& source, const ImageSource& image,
                                             std::optional<PrivateTemporaryFolder>& folder) {
    unsigned char header[10] = {};
    std::ifstream in(source, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) {
        return std::nullopt;
    }
    const std::int64_t statedWidth = header[6] | (header[7] << 8);
    const std::int64_t statedHeight = header[8] | (header[9] << 8);
    const std::int64_t width = image.storedWidth();
    const std::int64_t height = image.storedHeight(); // one frame: the header holds the first page
    if (statedWidth * statedHeight <= MediaLimits::maxVideoFramePixels || width * height > MediaLimits::maxVideoFramePixels ||
        width > 0xFFFF || height > 0xFFFF) {
        return std::nullopt;
    }
    folder.emplace();
    const fs::path copy = *folder / "screen.gif";
    fs::copy_file(source, copy);
    std::fstream out(copy, std::ios::binary | std::ios::in | std::ios::out);
    const char screen[4] = {char(width & 0xFF), char(width >> 8), char(height & 0xFF), char(height >> 8)};
    out.seekp(6);
    if (!out.write(screen, sizeof screen).flush()) {
        throw std::system_error(errno, std::generic_category(), "cannot write a copy of the GIF for ffmpeg");
    }
    return copy;
}

// A WebM keeps a VP8 or VP9 picture's transparency beside it, in data libav's own decoders of
// those codecs pass over: they give the picture opaque. libvpx's decoders read it. The options
// choose them for each such stream of `source`, for the targets that hold transparency.
std::vector<std::string> transparencyDecoders(const AVFormatContext& input, TargetFormat target) {
    if (target != TargetFormat::webmFFmpeg && target != TargetFormat::webpFFmpeg) {
        return {};
    }
    std::vector<std::string> options;
    for (unsigned i = 0; i < input.nb_streams; ++i) {
        const AVStream& stream = *input.streams[i];
        const AVDictionaryEntry* alpha = av_dict_get(stream.metadata, "alpha_mode", nullptr, 0);
        if (!alpha || std::string_view(alpha->value) != "1") {
            continue;
        }
        if (stream.codecpar->codec_id == AV_CODEC_ID_VP9) {
            options.insert(options.end(), {"-c:" + std::to_string(i), "libvpx-vp9"});
        } else if (stream.codecpar->codec_id == AV_CODEC_ID_VP8) {
            options.insert(options.end(), {"-c:" + std::to_string(i), "libvpx"});
        }
    }
    return options;
}

std::vector<std::string> transparencyDecoders(const fs::path& source, TargetFormat target) {
    if (target != TargetFormat::webmFFmpeg && target != TargetFormat::webpFFmpeg) {
        return {};
    }
    try {
        return transparencyDecoders(*LibavRuntime::openLocalInput(source), target);
    } catch (const std::exception&) {
        return {}; // ffmpeg itself says what is wrong with such a file
    }
}

} // namespace

FFmpegEngineAdapter::ExecutableProvider FFmpegEngineAdapter::defaultExecutableProvider() {
    return [] { return quilkit::QuilBinaryLocator::locate("ffmpeg", quilkit::QuilBundle::main(), {}); };
}

FFmpegEngineAdapter::FFmpegEngineAdapter(ExecutableProvider provider) : executableProvider(std::move(provider)) {}

std::optional<fs::path> FFmpegEngineAdapter::executableURL() const {
    return executableProvider ? executableProvider() : std::nullopt;
}

namespace {
// Whether `path` begins with an Ogg page, whatever its name.
bool startsAsOgg(const fs::path& path) {
    char head[4] = {};
    std::ifstream in(path, std::ios::binary);
    return in.read(head, sizeof head) && std::string_view(head, sizeof head) == "OggS";
}

// The resampler for sound whose rate the encoder does not take (44.1 kHz for Opus, 96 kHz and
// above for MP3). ffmpeg's own gives nothing for a sound shorter than its filter (fewer than 25
// samples at 44.1 kHz into 48 kHz, about 100 at 192 kHz) and loses the end of one a little
// longer: the encoder got no sample, and ffmpeg wrote a file it cannot read back. SoX's
// resampler hands out all that it was given.
constexpr std::string_view soundResampler = "resampler=soxr";
// A step between packets (an hour) past which a file is checked to decode whole before ffmpeg runs.
constexpr double longestFilledGapSeconds = 3600;

// An odd side loses its last row or column: ffmpeg's scaler would instead stretch the picture
// that pixel and make its pixels a hair wider or taller to keep its shape (a 399x113 GIF came out
// 398x112 with a pixel aspect of 22344:22487, shown 395 wide where every other output shows 398).
// A picture with a side of three pixels or less would lose a third of that side or all of it
// (65x3 cut to 64x2 showed 32:1): it is scaled to even sides instead, at least two, and its
// pixels take the shape that shows the source's, as under a pixel limit. The scale changes
// nothing where both sides are even already.
constexpr std::string_view evenSidesFilter =
    "crop='if(lt(min(iw,ih),4),iw,trunc(iw/2)*2)':'if(lt(min(iw,ih),4),ih,trunc(ih/2)*2)',"
    "scale='max(2,trunc(iw/2)*2)':'max(2,trunc(ih/2)*2)'";
} // namespace

std::optional<std::string> FFmpegEngineAdapter::scaleFilter(std::optional<int> maxDimension, bool evenSides) {
    if (!maxDimension || *maxDimension < 16) {
        return std::nullopt;
    }
    if (!evenSides) {
        // The same fit, each side rounded to the nearest pixel (at least one), in square pixels.
        const std::string limit = std::to_string(*maxDimension);
        const std::string wide = "gte(iw*sar,ih)";
        return "scale='if(" + wide + ",max(1,trunc(min(" + limit + ",iw*sar)+0.5)),max(1,trunc(oh*iw*sar/ih+0.5)))':'if(" +
               wide + ",max(1,trunc(ow*ih/(iw*sar)+0.5)),max(1,min(" + limit + ",ih)))',setsar=1";
    }
    const std::string even = std::to_string(*maxDimension - *maxDimension % 2);
    // The longer side as shown (the stored width times the pixel aspect) is the smaller of the
    // limit and its own length, rounded down to even: an odd side that needs no scaling would
    // otherwise stay odd, which the 4:2:0 encoders refuse. The other side keeps the shape,
    // rounded to the nearest even length, and the pixels are square: ffmpeg's own "-2" fitted
    // the stored size and stretched the pixels to hide its rounding (320x240 at 100 came out
    // 100x76 with pixels of 76:75; with pixels twice as wide, 100x76 shown 203 wide).
    const std::string shownWidth = "iw*sar";
    // (At least 2: a side of one pixel rounded down to even would be none.)
    const std::string longer = "max(2,trunc(min(" + even + "," + shownWidth + ")/2)*2)";
    const std::string longerHeight = "max(2,trunc(min(" + even + ",ih)/2)*2)";
    const std::string width = "max(2,trunc(oh*" + shownWidth + "/ih/2+0.5)*2)";
    const std::string height = "max(2,trunc(ow*ih/(" + shownWidth + ")/2+0.5)*2)";
    const std::string wide = "gte(" + shownWidth + ",ih)";
    // A side of two pixels is no rounding of the source's but a floor (a clip 64x1 becomes
    // 64x2, a 3x1 one 2x2): square pixels would show it 32:1 or square, so such a picture keeps
    // the pixel shape the scale gave it, which shows the source's shape.
    return "scale='if(" + wide + "," + longer + "," + width + ")':'if(" + wide + "," + height + "," + longerHeight +
           ")',setsar='if(lt(min(w,h),3),sar,1)'";
}

std::vector<std::string> FFmpegEngineAdapter::buildArguments(const fs::path& source, const fs::path& output,
                                                             const ConversionOptions& options,
                                                             std::optional<double> durationSeconds,
                                                             std::optional<HDRLight> sdrFrom,
                                                             double heldPictureSeconds,
                                                             double heldPastPacketsSeconds) {
    return argumentList(source, output, options, durationSeconds, {}, sdrFrom, heldPictureSeconds,
                        heldPastPacketsSeconds);
}

std::string FFmpegEngineAdapter::hdrToSDRFilter(const HDRLight& light) {
    constexpr double referenceWhiteNits = 203.0;
    const double peak = std::max(1.0, (light.transfer == HDRTransfer::hlg ? 1000.0 : light.peakNits) / referenceWhiteNits);
    char peakText[32];
    const auto written = std::to_chars(peakText, peakText + sizeof peakText, peak, std::chars_format::fixed, 3);
    return "zscale=t=linear:npl=203,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=mobius:param=0.45:desat=0:peak=" +
           std::string(peakText, written.ptr) + ",zscale=t=bt709:m=bt709:r=tv,format=yuv420p";
}

namespace {

bool carriesHDR(TargetFormat target) {
    return target == TargetFormat::webpFFmpeg || target == TargetFormat::mkvFFmpeg || target == TargetFormat::webmFFmpeg;
}

// lightToToneMap's answer from the opened source.
std::optional<HDRLight> lightOf(AVFormatContext& input, TargetFormat target) {
    if (!carriesHDR(target)) {
        return std::nullopt;
    }
    try {
        const int index = av_find_best_stream(&input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (index < 0) {
            return std::nullopt;
        }
        const AVStream& stream = *input.streams[index];
        const auto transfer = hdrTransferOf(static_cast<AVColorTransferCharacteristic>(stream.codecpar->color_trc));
        if (!transfer) {
            return std::nullopt;
        }
        const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(stream.codecpar->format));
        const bool eightBit = format && format->comp[0].depth <= 8;
        if (target != TargetFormat::webpFFmpeg && !eightBit) {
            return std::nullopt; // ffmpeg writes MKV and WebM at the source's 10 bits, HDR tags and all
        }
        return HDRLight{.transfer = *transfer, .peakNits = HDRToneMapper::peakNitsOf(stream, *transfer)};
    } catch (const std::exception&) {
        return std::nullopt; // ffmpeg itself says what is wrong with such a file
    }
}

} // namespace

std::optional<HDRLight> FFmpegEngineAdapter::lightToToneMap(const fs::path& source, TargetFormat target) {
    if (!carriesHDR(target)) {
        return std::nullopt;
    }
    try {
        return lightOf(*LibavRuntime::openLocalInput(source), target);
    } catch (const std::exception&) {
        return std::nullopt; // ffmpeg itself says what is wrong with such a file
    }
}

namespace {

// What a clip or sound shows before ffmpeg reads it: its timeline, the decoders that keep its
// transparency, the light to tone-map and whether it holds a picture. Each is what the look of
// its own would give, from one open of the file: opening a short clip costs as much as a tenth
// of its conversion, and each look opened it anew. A file libav cannot open gives what those
// looks give for it (no timeline, decoders or light, a picture taken to be there).
struct SourceLook {
    std::optional<OutputVerifier::SourceTimeline> timeline;
    std::vector<std::string> transparency;
    std::optional<HDRLight> light;
    bool holdsVideo = true;
    // Whether no decoder here reads the sound or the picture ffmpeg would take, a codec the file
    // names all the same (a WAV's tag for Vorbis): its packets carry no times, as no reader
    // parses them, and it would seem a track whose content is lost.
    bool soundNotReadHere = false;
    bool pictureNotReadHere = false;
};

SourceLook lookAt(const fs::path& source, TargetFormat target, bool picture, std::stop_token stop) {
    SourceLook look;
    FormatInputPtr input;
    try {
        input = LibavRuntime::openLocalInput(source, stop);
    } catch (const LibavError&) {
        return look;
    } catch (const ConversionError& error) {
        // A source that is no media at all is given to ffmpeg only as a picture it reads itself:
        // it would read a sparse file of zeros named like a sound to its end looking for a frame.
        if (error.kind() != ConversionError::Kind::damagedMedia || (error.isNotMediaFile() && !picture)) {
            throw;
        }
        return look;
    }
    // The streams' descriptions first, as a fresh open gives them: reading the packets may
    // update them.
    look.transparency = transparencyDecoders(*input, target);
    look.light = lightOf(*input, target);
    look.holdsVideo = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) >= 0;
    look.timeline = OutputVerifier::sourceTimeline(*input, source, stop);
    if (look.timeline) {
        const auto notReadHere = [&](int index) {
            return index >= 0 && LibavRuntime::codecNotReadHere(*input->streams[index]);
        };
        look.soundNotReadHere = notReadHere(look.timeline->audio);
        look.pictureNotReadHere = notReadHere(look.timeline->video);
    }
    return look;
}

} // namespace

namespace {

// ffmpeg's exit status when more of the frames it read failed to decode than its error rate
// allows (two in three).
constexpr int decodeErrorRateExceeded = 69;

// ffmpeg's muxer for each target it writes; none for the others.
const char* containerOf(TargetFormat target) {
    switch (target.value()) {
    case TargetFormat::mkvFFmpeg: return "matroska";
    case TargetFormat::webmFFmpeg: return "webm";
    case TargetFormat::mp3FFmpeg: return "mp3";
    case TargetFormat::webpFFmpeg: return "webp";
    default: return nullptr;
    }
}

} // namespace

std::vector<std::string> FFmpegEngineAdapter::argumentList(const fs::path& source, const fs::path& output,
                                                           const ConversionOptions& options,
                                                           std::optional<double> durationSeconds,
                                                           const std::vector<std::string>& rawInput,
                                                           const std::optional<HDRLight>& sdrFrom,
                                                           double heldPictureSeconds,
                                                           double heldPastPacketsSeconds,
                                                           const std::vector<std::string>* transparency,
                                                           bool fewSamples, bool withoutPicture) {
    const fs::path sourcePath = quilkit::QuilPaths::standardized(source);
    std::vector<std::string> arguments{"-y", "-hide_banner", "-loglevel", "error", "-stats"};
    if (!rawInput.empty()) {
        arguments.insert(arguments.end(), rawInput.begin(), rawInput.end());
    } else if (readsAsImageSequence(sourcePath)) {
        arguments.insert(arguments.end(), {"-pattern_type", "none"});
    } else if (MediaKind::detect(sourcePath) == MediaKind::video) {
        const std::vector<std::string> decoders =
            transparency ? *transparency : transparencyDecoders(sourcePath, options.targetFormat);
        arguments.insert(arguments.end(), decoders.begin(), decoders.end());
    }
    // Frames beyond the limit are refused by ffmpeg's decoder before they are decoded. Still
    // pictures get the image budget; an animated picture is frames like a video's.
    arguments.insert(arguments.end(), {"-max_pixels", std::to_string(inputPixelLimit(sourcePath)), "-i",
                                       sourcePath.string()});
    if (options.stripMetadata) {
        arguments.insert(arguments.end(), {"-map_metadata", "-1"});
    }

    const double q = clampedQuality(options.quality);
    const std::string audioKbps = std::to_string(options.audioBitrateKbps) + "k";
    const bool sizeMode = options.targetSize.has_value() && durationSeconds.has_value() && *durationSeconds > 0.1;
    // Scaling first, so the tone mapping works on the smaller picture.
    // A last picture held longer than a frame (a slide to the end) is written one frame long:
    // ffmpeg 5 gives a filtered frame no length of its own, and the stream would end a frame
    // after that picture starts. tpad puts the same picture in again at the moment the filters
    // learn the source ends, its last picture's end, so it stays on screen as long as there
    // (and a frame more: the copy is a frame long).
    const bool holdsLastPicture = heldPictureSeconds > 0 && rawInput.empty() &&
                                  (options.targetFormat == TargetFormat::mkvFFmpeg ||
                                   options.targetFormat == TargetFormat::webmFFmpeg);
    const auto withLaterFilters = [&](std::optional<std::string> filter) -> std::optional<std::string> {
        if (sdrFrom) {
            filter = (filter ? *filter + "," : std::string()) + hdrToSDRFilter(*sdrFrom);
        }
        if (holdsLastPicture) {
            // Where the source's last packet ends before the picture does, the filters learn
            // only the packet's end: the picture is repeated at its rate from there.
            // A packet that states no length of its own (ASF) is given a frame by the filters,
            // which the hold past it already counts.
            const std::string hold = heldPastPacketsSeconds > 0
                                         ? "tpad=stop_mode=clone:stop_duration=" + std::to_string(heldPictureSeconds)
                                         : std::string("tpad=stop_mode=clone:stop=1");
            filter = (filter ? *filter + "," : std::string()) + hold;
        }
        return filter;
    };
    // VP9 and WebP take odd sides: their pictures are fitted to the nearest pixel. Even sides
    // would change a thin one's shape, which square pixels then show (3x1 as a square), and WebM
    // states another pixel shape only as a display size in whole pixels (1x300 showed 1:50).
    const bool evenSides = options.targetFormat == TargetFormat::mkvFFmpeg;
    const auto addScale = [&] {
        if (!rawInput.empty()) {
            return; // raw pixels come at their final size
        }
        if (const auto filter = withLaterFilters(scaleFilter(options.maxDimension, evenSides))) {
            arguments.insert(arguments.end(), {"-vf", *filter});
        }
    };

    std::vector<std::string> audioFilters;
    std::optional<std::string> soundLayouts;
    switch (options.targetFormat.value()) {
    case TargetFormat::mkvFFmpeg:
        if (scaleFilter(options.maxDimension)) {
            addScale();
        } else {
            // libx264's 4:2:0 output needs even sides; without a pixel limit an odd-sized source
            // (a screen recording, a cropped clip) would otherwise fail outright. VP9 takes odd
            // sides, so WebM needs no such filter. The pixels keep the source's shape.
            arguments.insert(arguments.end(), {"-vf", *withLaterFilters(std::string(evenSidesFilter))});
        }
        if (sizeMode) {
            const BitratePlan plan = TargetBitrateCalculator::calculate(*options.targetSize, *durationSeconds, true);
            arguments.insert(arguments.end(), {"-c:v", "libx264", "-b:v", kilobits(plan.videoBitrateBps), "-c:a", "aac",
                                               "-b:a", kilobits(plan.audioBitrateBps)});
        } else {
            const long crf = q <= 0.1 ? 34 : roundHalfAwayFromZero(36.0 - 20.0 * q);
            arguments.insert(arguments.end(), {"-c:v", "libx264", "-crf", std::to_string(crf), "-preset", "medium",
                                               "-c:a", "aac", "-b:a", audioKbps});
        }
        break;
    case TargetFormat::webmFFmpeg:
        // Without row multithreading libvpx encodes VP9 on about one core; it changes nothing
        // in the picture.
        addScale();
        // Opus takes surround sound only in its own channel orders; the side-speaker 5.1 of
        // AC-3, DTS and most films would stop the encoder. The nearest of those layouts takes
        // the same speakers (side for back), and sound beyond 7.1 is mixed down to it.
        // (Last in the chain: a resampler after it would choose the layout anew.)
        soundLayouts = "aformat=channel_layouts=mono|stereo|3.0|quad|5.0|5.1|6.1|7.1";
        if (sizeMode) {
            const BitratePlan plan = TargetBitrateCalculator::calculate(*options.targetSize, *durationSeconds, true);
            arguments.insert(arguments.end(), {"-c:v", "libvpx-vp9", "-row-mt", "1", "-b:v",
                                               kilobits(plan.videoBitrateBps), "-c:a", "libopus", "-b:a",
                                               kilobits(plan.audioBitrateBps)});
        } else {
            const long crf = q <= 0.1 ? 42 : roundHalfAwayFromZero(45.0 - 27.0 * q);
            arguments.insert(arguments.end(), {"-c:v", "libvpx-vp9", "-row-mt", "1", "-crf", std::to_string(crf),
                                               "-b:v", "0", "-c:a", "libopus", "-b:a", audioKbps});
        }
        break;
    case TargetFormat::mp3FFmpeg:
        arguments.insert(arguments.end(), {"-vn", "-c:a", "libmp3lame", "-b:a", audioKbps});
        break;
    case TargetFormat::webpFFmpeg: {
        if (rawInput.empty()) {
            // WebP has no pixel aspect: a clip of wide pixels (a 128x96 phone clip shown at
            // 168x96) would come out squeezed, so its pixels are made square first, as the GIF
            // and MP4 outputs show it.
            const std::string square = "scale=trunc(iw*sar+0.5):ih,setsar=1";
            const auto fit = withLaterFilters(scaleFilter(options.maxDimension, evenSides));
            arguments.insert(arguments.end(), {"-vf", fit ? square + "," + *fit : square});
        }
        const long quality = std::clamp(roundHalfAwayFromZero(100.0 * q), 1L, 100L);
        arguments.insert(arguments.end(), {"-c:v", "libwebp", "-quality", std::to_string(quality)});
        break;
    }
    default:
        arguments.insert(arguments.end(), {"-c", "copy"});
        break;
    }

    const bool timedContainer =
        options.targetFormat == TargetFormat::mkvFFmpeg || options.targetFormat == TargetFormat::webmFFmpeg;
    const bool soundAlone = rawInput.empty() && MediaKind::detect(sourcePath) == MediaKind::audio;
    // (An .ogg may hold a picture: the name does not say.)
    const bool ogg = timedContainer && rawInput.empty() && startsAsOgg(sourcePath);
    if (ogg) {
        // ffmpeg takes each step back of the sound's times for a break in the file's clock and
        // moves every stream's clock on by it, the picture's too: the 2 s clip's frames spread
        // over 30 s. The times are kept as they are, the sound's then counted below.
        arguments.emplace_back("-copyts");
    }
    if (timedContainer && (soundAlone || ogg)) {
        // Sound alone is one run of samples: each frame's time is counted from the samples
        // before it, not taken from the source. A damaged FLAC or MP3 frame header states a
        // time that goes back, which ffmpeg would carry into the container. Ogg's sound is one
        // run beside a picture too: its pages state only where they end, and libavformat dates
        // their packets back from there, seconds before the stream where a page holds empty
        // packets (a 2 s clip came out of MKV lasting 30 s, its sound stretched by the gaps).
        audioFilters.emplace_back("asetpts=N/SR/TB");
    } else if (timedContainer && rawInput.empty()) {
        // Beside a picture, sound keeps the source's times, gaps included, but a stretch of
        // the file stored twice states times already past: the sound then overlaps itself,
        // and the overlap is trimmed so its times go forward. Times off by less than a tenth
        // of a second (a coarse clock's rounding) are left as they are.
        audioFilters.emplace_back("aresample=async=1:" + std::string(soundResampler));
    }
    if ((timedContainer || options.targetFormat == TargetFormat::mp3FFmpeg) && rawInput.empty()) {
        if (audioFilters.empty() || !audioFilters.back().starts_with("aresample=")) {
            audioFilters.emplace_back("aresample=" + std::string(soundResampler));
        }
        if (soundLayouts) {
            audioFilters.push_back(*soundLayouts);
        }
        // A sound shorter than one sample at the encoder's rate (one sample at 192 kHz, for
        // Opus' 48 kHz) leaves the encoder nothing as well: it gets that sample in silence.
        // (Only a sound of a few samples: one that decodes to nothing is refused as it is.)
        if (fewSamples) {
            audioFilters.emplace_back("apad=whole_len=1");
        }
    }
    // ffmpeg keeps only the last -af it is given, so the filters go in as one chain.
    if (!audioFilters.empty()) {
        std::string chain = audioFilters.front();
        for (std::size_t index = 1; index < audioFilters.size(); ++index) {
            chain += "," + audioFilters[index];
        }
        arguments.insert(arguments.end(), {"-af", chain});
    }
    if (timedContainer && soundAlone) {
        // A sound whose sample rate changes midway (a damaged MP3 frame header) restarts
        // ffmpeg's filters, and with them the sample count its times come from: ffmpeg would
        // then write the same times over again, which readers reject. A packet whose time is
        // not past the one before follows it instead; healthy sound never is, and keeps its
        // times as they were. (Only for sound alone: beside a picture, ffmpeg 5 shifts the
        // sound by its start when any packet filter is given.)
        arguments.insert(arguments.end(),
                         {"-bsf:a", "setts=ts=if(gt(TS\\,PREV_OUTPTS)\\,TS\\,PREV_OUTPTS+max(PREV_OUTDURATION\\,1))"});
    }
    if (!rawInput.empty()) {
        // One picture: ffmpeg ends once it is encoded, without waiting for its input to end.
        arguments.insert(arguments.end(), {"-frames:v", "1"});
    }
    if (withoutPicture && options.targetFormat != TargetFormat::mp3FFmpeg) {
        arguments.emplace_back("-vn");
    }
    // The container is the target's, whatever the output is named: ffmpeg would otherwise take
    // it from the name, and refuse a name it does not know in words about its own hidden file.
    if (const char* container = containerOf(options.targetFormat)) {
        arguments.insert(arguments.end(), {"-f", container});
    }
    arguments.push_back(quilkit::QuilPaths::standardized(output).string());
    return arguments;
}

std::optional<double> FFmpegEngineAdapter::parseTimestampSeconds(std::string_view text) {
    const std::size_t field = text.find("time=");
    if (field == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view rest = text.substr(field + 5);
    const std::size_t length = std::min(rest.find_first_not_of("0123456789:."), rest.size());
    const std::string_view run = rest.substr(0, length);

    std::vector<std::string_view> parts;
    for (std::size_t start = 0; start <= run.size();) {
        const std::size_t colon = std::min(run.find(':', start), run.size());
        if (colon > start) {
            parts.push_back(run.substr(start, colon - start));
        }
        start = colon + 1;
    }
    if (parts.size() != 3) {
        return std::nullopt;
    }
    double values[3] = {};
    for (std::size_t i = 0; i < 3; ++i) {
        const char* first = parts[i].data();
        const char* last = first + parts[i].size();
        const auto [end, error] = std::from_chars(first, last, values[i]);
        if (error != std::errc() || end != last) {
            return std::nullopt;
        }
    }
    return values[0] * 3600 + values[1] * 60 + values[2];
}

std::string FFmpegEngineAdapter::errorSummary(std::string_view standardError) {
    std::deque<std::string_view> lastLines;
    std::size_t start = 0;
    while (start <= standardError.size()) {
        const std::size_t end = std::min(standardError.find_first_of("\r\n", start), standardError.size());
        const std::string_view line = standardError.substr(start, end - start);
        if (!line.empty()) {
            lastLines.push_back(line);
            if (lastLines.size() > 3) {
                lastLines.pop_front();
            }
        }
        start = end + 1;
    }
    std::string summary;
    for (std::string_view line : lastLines) {
        if (!summary.empty()) {
            summary += ' ';
        }
        // An executable that pours out one endless line (50 MB without a line break) would
        // otherwise become an error message of the whole captured tail.
        const bool cut = line.size() > summaryLineLimit;
        if (cut) {
            line = line.substr(0, quilkit::QuilUTF8::boundedPrefixLength(line, summaryLineLimit));
        }
        summary += line;
        if (cut) {
            summary += "\u2026";
        }
    }
    return summary;
}

fs::path FFmpegEngineAdapter::convert(const fs::path& source, const fs::path& output,
                                      const ConversionOptions& options, std::optional<double> durationSeconds,
                                      const ProgressCallback& onProgress, std::stop_token stop) const {
    quilkit::checkCancellation(stop);

    const std::optional<fs::path> executable = executableURL();
    if (!executable) {
        throw ConversionError::ffmpegNotInstalled(options.targetFormat);
    }
    const fs::path outputPath = quilkit::QuilPaths::standardized(output);
    TemporaryOutputFile::refuseOverwritingSource(source, outputPath);
    // ffmpeg would wait forever on a named pipe nobody writes, or read a device without end.
    SourceFile::requireRegularFile(source);
    // Opened first, so a source that is no readable image fails before anything is created.
    std::optional<ImageSource> picture;
    if (MediaKind::detect(source) == MediaKind::image) {
        picture = ImageSource::open(source, stop);
    }
    // An animated GIF keeps its frames: ffmpeg reads it itself.
    const bool animated = picture && isAnimatedGIF(*picture);
    const std::optional<ImageSource> still = animated ? std::nullopt : picture;
    if (still && options.targetFormat == TargetFormat::webpFFmpeg) {
        const NativeImageEngine::Size size = StillImageFeed::outputSize(*still, options.maxDimension);
        if (const auto problem = ImageFileWriter::sizeProblem(ImageFileType::webp, size.width, size.height)) {
            throw ConversionError::outputCannotHold(*problem);
        }
        // ffmpeg's image size check takes no picture whose rows of 8 bytes a pixel, with a margin
        // of 128 pixels on each side, span INT_MAX bytes or more; it would say only "Picture size
        // ... is invalid".
        const std::int64_t span = 8 * (std::int64_t{size.width} + 128) * (std::int64_t{size.height} + 128);
        if (span >= std::numeric_limits<int>::max()) {
            throw ConversionError::outputCannotHold(
                "WebP is written here by ffmpeg, which takes no picture this large; this one is " +
                std::to_string(size.width) + " x " + std::to_string(size.height) + " px.");
        }
    }
    // A source cut short is refused as on every other path, an animated WebP's too, however
    // whole what ffmpeg would make of the rest; its packets, read without decoding them, say so
    // before anything is encoded, in a fraction of the conversion's time.
    // A still picture reaches ffmpeg decoded, as one frame: the length libav reads in its file
    // (an AVIF's one sample of a second) is none the output owes.
    std::optional<SourceLook> look;
    if (!still && (!picture || options.targetFormat != TargetFormat::webpFFmpeg)) {
        look = lookAt(source, options.targetFormat, picture.has_value(), stop);
    }
    const std::optional<OutputVerifier::SourceTimeline> timeline = look ? look->timeline : std::nullopt;
    if (const auto cut = timeline && !picture ? timeline->cutShortProblem() : std::nullopt) {
        throw ConversionError::exportFailed(*cut);
    }
    // A codec no decoder here reads, in a stream the target takes: a kind of file not converted
    // here, which ffmpeg gives up on for want of a decoder.
    if (look && !picture &&
        ((options.targetFormat != TargetFormat::webpFFmpeg && look->soundNotReadHere) ||
         (options.targetFormat != TargetFormat::mp3FFmpeg && look->pictureNotReadHere))) {
        throw ConversionError::unsupportedInput(source.filename().string());
    }
    // A track whose header states sound or pictures that no packet holds: ffmpeg maps it and
    // writes nothing of it, exiting with 0 over the rest. Where the target holds that kind, the
    // source is damaged, as on the in-process paths.
    if (timeline && !picture &&
        ((options.targetFormat != TargetFormat::webpFFmpeg && timeline->isUnreadable(timeline->audio)) ||
         (options.targetFormat != TargetFormat::mp3FFmpeg && timeline->isUnreadable(timeline->video)))) {
        throw ConversionError::damagedMedia(source.filename().string());
    }
    // Beside a picture the sound's gaps are filled with silence to keep the two together; one
    // damaged packet time (eighteen hours into a one-second clip) would have ffmpeg encode hours
    // of it. A gap that long in a file that does not decode whole is that file's damage, named as
    // the in-process paths name it; a recording really paused that long decodes whole.
    // A picture track written without a frame (a Matroska track entry beside a recording's
    // sound, no block of it) holds no picture, and ffmpeg, mapping it, cannot tell its format and
    // gives up in its own words. MKV and WebM take the sound alone, as from a file of sound;
    // WebP has nothing to show.
    const bool withoutPicture = timeline && !picture && timeline->video >= 0 &&
                                timeline->listsNoPacket(timeline->video) && !timeline->isUnreadable(timeline->video);
    if (withoutPicture && options.targetFormat == TargetFormat::webpFFmpeg) {
        throw ConversionError::noVideoTrack();
    }
    // A chunk of an MP4 lost in the middle, its index pointing past the file's end, in a stream
    // the target takes: ffmpeg reports the loss and reads on, or, reading that stream alone,
    // stops there and writes what came before (an animation of the frames before it reads back
    // whole). The source is damaged, as on the in-process paths.
    if (timeline && !picture &&
        ((options.targetFormat != TargetFormat::webpFFmpeg && timeline->lostChunk(timeline->audio)) ||
         (options.targetFormat != TargetFormat::mp3FFmpeg && timeline->lostChunk(timeline->video)))) {
        throw ConversionError::damagedMedia(source.filename().string());
    }
    if (timeline && !picture && timeline->longestStep > longestFilledGapSeconds &&
        !OutputVerifier::decodesWhole(source, stop)) {
        throw ConversionError::damagedMedia(source.filename().string());
    }
    std::optional<PrivateTemporaryFolder> screenFolder;
    const fs::path ffmpegSource = animated ? gifWithDecodedScreen(source, *picture, screenFolder).value_or(source) : source;
    OutputPathResolver::createFolder(outputPath.parent_path());

    // ffmpeg fills a hidden file next to the output ("-y" lets it replace that empty file); the
    // final name changes only when it succeeds. A folder that takes no file (read-only, not
    // ours, full) or a name it cannot hold is said as on the other writers, with the reason.
    std::optional<TemporaryOutputFile> made;
    try {
        made.emplace(outputPath);
    } catch (const std::system_error& error) {
        throw ConversionError::outputWriteFailed(ImageFileWriter::failedOutputDetail(outputPath, error.code()));
    }
    TemporaryOutputFile& temporary = *made;

    if (onProgress) {
        onProgress(0.05);
    }
    std::optional<ProgressReader> progress;
    if (onProgress && durationSeconds && *durationSeconds > 0.1) {
        progress.emplace(*durationSeconds, onProgress);
    }
    const quilkit::QuilProcessRunner::OutputHandler onOutput = [&](std::string_view text) {
        if (progress) {
            progress->consume(text);
        }
    };
    // Runner errors (cancelled, not startable) pass on unchanged; the temporary file goes with
    // the unwinding.
    // Each run gets a cancellation of its own: a still picture whose first decoding only warned
    // stops that run and is fed to a second one.
    const auto runFFmpeg = [&](const std::vector<std::string>& arguments, std::stop_token runStop) {
        return quilkit::QuilProcessRunner::run(*executable, arguments, std::nullopt, std::nullopt, false,
                                               std::make_shared<quilkit::QuilProcessCancellation>(), onOutput,
                                               runStop, terminationGrace);
    };
    // Sound whose packets span under a millisecond: a few samples.
    const std::optional<OutputVerifier::Span>* sound = timeline ? timeline->stream(timeline->audio) : nullptr;
    const bool fewSamples = sound && *sound && (*sound)->seconds() < 0.001;
    std::vector<std::string> arguments;
    if (!still) {
        arguments = argumentList(ffmpegSource, temporary.path(), options, durationSeconds, {},
                                 look ? look->light : lightToToneMap(source, options.targetFormat),
                                 timeline ? timeline->heldPictureSeconds : 0,
                                 timeline ? timeline->heldPastPacketsSeconds : 0,
                                 look && ffmpegSource == source ? &look->transparency : nullptr,
                                 fewSamples, withoutPicture);
    }
    quilkit::QuilProcessResult result =
        still ? StillImageFeed::run(
                    *still, StillImageFeed::outputSize(*still, options.maxDimension),
                    [&](const std::vector<std::string>& inputOptions, const fs::path& input, std::stop_token runStop) {
                        return runFFmpeg(
                            argumentList(input, temporary.path(), options, durationSeconds, inputOptions, {}), runStop);
                    },
                    detail::lastPathComponent(outputPath), stop)
              : runFFmpeg(arguments, stop);
    // An ffmpeg built without libvpx's decoders still reads the picture, only without its
    // transparency, as its own decoders give it.
    if (!still && result.exitCode != 0 &&
        withoutStatistics(result.stderrString()).find("Unknown decoder 'libvpx") != std::string::npos) {
        const auto input = std::find(arguments.begin(), arguments.end(), "-i");
        std::vector<std::string> plain;
        for (auto at = arguments.begin(); at != input; ++at) {
            if (at->starts_with("-c:") && std::next(at) != input && std::next(at)->starts_with("libvpx")) {
                ++at;
            } else {
                plain.push_back(*at);
            }
        }
        if (plain.size() != static_cast<std::size_t>(input - arguments.begin())) {
            plain.insert(plain.end(), input, arguments.end());
            result = runFFmpeg(plain, stop);
        }
    }

    // ffmpeg counts every packet its decoder refuses as a frame that failed, and gives up where
    // two in three did; libav refuses an empty packet, which holds nothing (an Ogg test movie
    // lists 5572 empty Vorbis packets among its 6216). Where the source decodes whole as read
    // here, empty packets passed over, ffmpeg is let run to the end; what it writes is checked
    // as always.
    if (!still && !picture && result.exitCode == decodeErrorRateExceeded && OutputVerifier::decodesWhole(source, stop)) {
        std::vector<std::string> tolerant{"-max_error_rate", "1"};
        tolerant.insert(tolerant.end(), arguments.begin(), arguments.end());
        result = runFFmpeg(tolerant, stop);
    }
    // A stream whose header lost its sample tables lists no packet: ffmpeg either passes over
    // it or, mapping it, cannot tell its format and gives up in its own words.
    const auto packetlessStream = [&] {
        if (timeline && options.targetFormat == TargetFormat::mp3FFmpeg && !timeline->isUnreadable(timeline->audio) &&
            timeline->listsNoPacket(timeline->audio)) {
            // A sound track written without a packet (its sound ended before the clip began)
            // states nothing and is whole: there is no sound to convert.
            throw ConversionError::noAudioTrack();
        }
        return timeline && (timeline->isUnreadable(timeline->audio) || timeline->isUnreadable(timeline->video));
    };
    if (result.exitCode != 0) {
        temporary.discard();
        // ffmpeg runs under this process's memory bound; short of memory it says so in libav's
        // words or in x264's and x265's, and is judged as libav's ENOMEM is here.
        const std::string stated = result.stderrString();
        if (stated.find("Cannot allocate memory") != std::string::npos ||
            stated.find("malloc of size") != std::string::npos) {
            LibavRuntime::refuseForMemory(AVERROR(ENOMEM), detail::lastPathComponent(source));
        }
        // Killed (by the out-of-memory killer) or crashed, ffmpeg said nothing about why: its
        // last lines, if any, are from before. The signal is the news, not the source.
        if (result.terminatingSignal) {
            throw ConversionError::ffmpegKilled(*result.terminatingSignal,
                                                errorSummary(withoutStatistics(result.stderrString())));
        }
        if (!picture) {
            if (packetlessStream()) {
                throw ConversionError::damagedMedia(detail::lastPathComponent(source));
            }
            if (std::optional<ConversionError> damage = sourceDamage(source)) {
                throw *damage;
            }
            // ffmpeg gives up with this status when most of the source's frames failed to decode.
            if (result.exitCode == decodeErrorRateExceeded) {
                throw ConversionError::damagedMedia(detail::lastPathComponent(source));
            }
            // A picture track none of whose packets gives a frame (its chunks placed back in the
            // file's header) leaves ffmpeg unable to set up its filters, and it gives up in its
            // own words; the in-process paths name the same file damaged.
            if (!writingRefused(stated) && !OutputVerifier::decodesWhole(source, stop)) {
                throw ConversionError::damagedMedia(detail::lastPathComponent(source));
            }
        }
        // ffmpeg's own words for a silent source are that the output holds no stream; the
        // in-process engine says what it lacks, and so does this one.
        // An animated picture, which ffmpeg reads itself, holds no sound either.
        if (options.targetFormat == TargetFormat::mp3FFmpeg && (picture || !holdsStream(source, AVMEDIA_TYPE_AUDIO))) {
            throw ConversionError::noAudioTrack();
        }
        if (options.targetFormat == TargetFormat::webpFFmpeg && !picture && !holdsStream(source, AVMEDIA_TYPE_VIDEO)) {
            throw ConversionError::noVideoTrack();
        }
        // An animated GIF whose frames ffmpeg's decoder rejects (a frame placed beyond the
        // screen) is a damaged picture, said as any other; its statistics line says nothing.
        const std::string said = withoutStatistics(result.stderrString());
        if (animated && decoderRejected(said)) {
            throw ConversionError::invalidImageSource(detail::lastPathComponent(source),
                                                      ConversionError::ImageDamage::corrupt);
        }
        throw ConversionError::ffmpegFailed(result.exitCode, errorSummary(said));
    }
    // An exit status of 0 is not the end of it: ffmpeg also exits with 0 over a source it read
    // only in part and over a file a full disk cut off. Nor do the lines it prints decide: it
    // reports damage it concealed (a missing MP3 frame header, one broken H.264 slice) just as
    // loudly while converting all of the file. What it wrote decides, and its lines explain.
    const std::optional<bool> holdsVideo =
        withoutPicture ? std::optional<bool>(false) : look ? std::optional<bool>(look->holdsVideo) : std::nullopt;
    if (const auto problem =
            verifiedOutputProblem(source, temporary.path(), options.targetFormat, timeline, holdsVideo, stop)) {
        temporary.discard();
        // ffmpeg passes over a stream whose header lost its sample tables, and exits with 0
        // having written nothing of it.
        if (!picture && packetlessStream()) {
            throw ConversionError::damagedMedia(source.filename().string());
        }
        // What ffmpeg wrote falls short because the source does not decode whole (an AAC frame
        // header in ruins, Ogg pages failing their checksums): the source is what to name.
        // ffmpeg exits with 0 over a file the disk cut off, saying so only of the file's end.
        const std::string stated = withoutStatistics(result.stderrString());
        if (!picture && !writingRefused(stated) && !OutputVerifier::decodesWhole(source, stop)) {
            throw ConversionError::damagedMedia(source.filename().string());
        }
        const std::string said = errorSummary(stated);
        throw ConversionError::ffmpegFailed(result.exitCode, said.empty() ? *problem : *problem + "; " + said);
    }
    if (still && !options.stripMetadata && options.targetFormat == TargetFormat::webpFFmpeg) {
        // The pixels ffmpeg was fed carry no metadata; WebP can hold the source's EXIF and XMP.
        if (const std::optional<ExifBlock> metadata = ExifBlock::read(*still)) {
            try {
                // exiv2 writes back by the file's name, which must not make the file again
                // after an interruption's clean-up removed it.
                ExitCleanup::whileListed([&] { metadata->writeUprightInto(temporary.path()); });
            } catch (const std::runtime_error&) {
                throw ConversionError::imageEncodeFailed(detail::lastPathComponent(outputPath));
            }
        }
    }
    try {
        temporary.commit();
    } catch (const std::system_error& error) {
        throw ConversionError::outputWriteFailed(ImageFileWriter::failedOutputDetail(outputPath, error.code()));
    }
    if (onProgress) {
        onProgress(1.0);
    }
    return output;
}

} // namespace quilconvert
