#include "QuilConvertCore/Engines/NativeGIFExporter.hpp"

#include "QuilConvertCore/Engines/AnimatedGIFWriter.hpp"
#include "QuilConvertCore/Engines/NativeAVEngine.hpp"
#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Utilities/ExitCleanup.hpp"
#include "QuilConvertCore/Utilities/HDRToneMapper.hpp"
#include "QuilConvertCore/Utilities/ImageFileWriter.hpp"
#include "QuilConvertCore/Utilities/LibavError.hpp"
#include "QuilConvertCore/Utilities/LibavRuntime.hpp"
#include "QuilConvertCore/Utilities/MediaDiagnostics.hpp"
#include "QuilConvertCore/Utilities/MemoryRoom.hpp"
#include "QuilConvertCore/Utilities/OutputPathResolver.hpp"
#include "QuilConvertCore/Utilities/OutputVerifier.hpp"
#include "QuilConvertCore/Utilities/PacketReader.hpp"
#include "QuilConvertCore/Utilities/TemporaryOutputFile.hpp"
#include "QuilConvertCore/Utilities/UnstoppableCall.hpp"
#include "QuilKit/Utilities/CancellationError.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

namespace quilconvert {
namespace {

constexpr const char* tooShortText = "Video duration is too short for GIF export.";
constexpr const char* noFramesText = "No video frames could be extracted for GIF.";
constexpr const char* finalizeFailedText = "Failed to finalize GIF image destination.";

// Throws ConversionError::notEnoughMemory naming `fileName` when the writer failed for the memory
// bound: an allocation it could not have (bad_alloc), or a thread whose stack could not be mapped
// ("Resource temporarily unavailable"), judged as libav's ENOMEM and EAGAIN are.
void refuseForMemory(const std::exception& error, const std::string& fileName) {
    if (dynamic_cast<const std::bad_alloc*>(&error)) {
        LibavRuntime::refuseForMemory(AVERROR(ENOMEM), fileName);
    } else if (const auto* system = dynamic_cast<const std::system_error*>(&error);
               system && system->code().category() == std::generic_category()) {
        LibavRuntime::refuseForMemory(AVERROR(system->code().value()), fileName);
    }
}

// The writer failed: not enough memory where that is why (see refuseForMemory); else the fixed
// text, followed by the system's reason when there is one ("No space left on device"), since
// that is what the user can act on.
ConversionError finalizeFailure(const std::exception& error, const std::string& fileName) {
    MediaDiagnostics::report(MediaDiagnostics::Level::warning, "gif", error.what());
    refuseForMemory(error, fileName);
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        return ConversionError::exportFailed(std::string(finalizeFailedText) + " " + system->code().message() + ".");
    }
    return ConversionError::exportFailed(finalizeFailedText);
}

// Frame times and the tolerance live on a grid of 1/600 s, a common multiple of the usual
// frame rates (24, 25, 30, 50, 60).
double onGrid(double seconds) { return double(std::llround(seconds * 600.0)) / 600.0; }

// Seeking pays off only when the next frame wanted is further ahead than this.
constexpr double seekThresholdSeconds = 2.0;

const AVStream* firstVideoStream(const AVFormatContext& input) {
    for (unsigned i = 0; i < input.nb_streams; ++i) {
        const AVStream* stream = input.streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            return stream;
        }
    }
    return nullptr;
}

// How a stored picture is shown, from the stream's display matrix: the picture's axes swapped or
// not, and each reversed or not. A display position (x', y') shows the stored pixel
// (a x' + b y', c x' + d y'), each sign standing for a mirror: as the ffmpeg program shows it, so a
// clip a phone or editor stored mirrored (a selfie camera's) comes out as it plays, not turned
// half round. An angle between the quarter turns goes to the nearest one.
struct Orientation {
    bool swapsAxes = false;
    // Whether the shown picture's x and y run against the stored picture's axis they come from.
    bool firstReversed = false, secondReversed = false;

    static Orientation of(const AVStream& stream) {
        std::size_t size = 0;
        const std::uint8_t* data = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
        if (!data || size < 9 * sizeof(std::int32_t)) {
            return {};
        }
        std::int32_t matrix[9];
        std::memcpy(matrix, data, sizeof matrix);
        const double a = matrix[0], b = matrix[1], c = matrix[3], d = matrix[4];
        if (a == 0 && b == 0 && c == 0 && d == 0) {
            return {};
        }
        if (std::fabs(a) + std::fabs(d) >= std::fabs(b) + std::fabs(c)) {
            return {.swapsAxes = false, .firstReversed = a < 0, .secondReversed = d < 0};
        }
        return {.swapsAxes = true, .firstReversed = c < 0, .secondReversed = b < 0};
    }
};

// Frame threads each hold pictures of their own: a second thread costs about 40 MB at 4K.
// Palettes, not decoding, set the pace of a GIF (a 4K frame decodes while the frame before it
// is quantised), so large pictures decode on one thread.
int decoderThreads(const AVCodecParameters& parameters) {
    const std::int64_t pixels = std::int64_t(parameters.width) * parameters.height;
    return pixels > 1920 * 1088 ? 1 : 0;
}

// Decodes one video stream forward and answers "which frame is on screen at time t" for
// increasing times, seeking ahead over long gaps when the file has an index.
class FrameSampler {
public:
    // Times are answered on the clock of `startSeconds`, the stream's first picture.
    FrameSampler(AVFormatContext& input, AVStream& stream, double startSeconds)
        : input_(input), stream_(stream), offset_(startSeconds) {
        for (unsigned i = 0; i < input.nb_streams; ++i) {
            if (input.streams[i] != &stream) {
                input.streams[i]->discard = AVDISCARD_ALL;
            }
        }
        // A see-through WebM's alpha is read by libvpx alone; the GIF keeps what is fully clear.
        decoder_ = LibavRuntime::openDecoder(stream, decoderThreads(*stream.codecpar),
                                             LibavRuntime::transparencyDecoder(stream));
        timeBase_ = av_q2d(stream.time_base);
        const AVRational rate = av_guess_frame_rate(&input, &stream, nullptr);
        if (rate.num > 0 && rate.den > 0) {
            frameSeconds_ = av_q2d(av_inv_q(rate));
        }
    }

    // The last frame that starts at or before `seconds`, or the first frame when it starts no
    // more than `tolerance` after it; null when nothing is on screen then.
    // A stop request through `stop` is heard between packets: the frames between two of the
    // GIF's may take many packets to decode (a 60 fps clip sampled at 12, a 4K one).
    const AVFrame* frameAt(double seconds, double tolerance, const std::stop_token& stop) {
        maybeSeek(seconds);
        while (true) {
            if (!haveNext_ && !decodeNext(stop)) {
                break;
            }
            if (nextTime_ > seconds + 1e-9) {
                break;
            }
            std::swap(held_, next_);
            heldTime_ = nextTime_;
            heldDuration_ = nextDuration_;
            haveHeld_ = true;
            haveNext_ = false;
        }
        if (haveHeld_) {
            // A following frame ends this one; at the end of the stream its own duration does,
            // or the stream's end where only the file's header states it.
            if (haveNext_ || seconds <= std::max(heldTime_ + heldDuration_, lastShownUntil_) + tolerance) {
                return held_.get();
            }
            return nullptr;
        }
        if (haveNext_ && nextTime_ - seconds <= tolerance) {
            return next_.get();
        }
        return nullptr;
    }

    // Where the stream's last picture stays on screen to (on the clock of frameAt), when its
    // last packet states less (a Matroska block carries only the track's frame length).
    void holdLastPictureUntil(double seconds) { lastShownUntil_ = seconds; }

    // The decoder's frame threads may still be decoding into buffers these frames share:
    // they end with it, before the frames and the packet are let go.
    ~FrameSampler() { decoder_.reset(); }
    FrameSampler(const FrameSampler&) = delete;
    FrameSampler& operator=(const FrameSampler&) = delete;

private:
    bool decodeNext(const std::stop_token& stop) {
        if (ended_) {
            return false;
        }
        int failures = 0;
        while (true) {
            quilkit::checkCancellation(stop);
            const int received = avcodec_receive_frame(decoder_.get(), next_.get());
            if (received == 0) {
                const std::int64_t timestamp = next_->best_effort_timestamp;
                double time = timestamp == AV_NOPTS_VALUE ? std::numeric_limits<double>::quiet_NaN()
                                                          : double(timestamp) * timeBase_ - offset_;
                if (!std::isfinite(time)) {
                    time = lastTime_ == -std::numeric_limits<double>::infinity() ? 0 : lastTime_ + frameSeconds_;
                }
                lastTime_ = time;
                nextTime_ = time;
                nextDuration_ = next_->pkt_duration > 0 ? double(next_->pkt_duration) * timeBase_ : frameSeconds_;
                haveNext_ = true;
                return true;
            }
            if (received == AVERROR_EOF) {
                ended_ = true;
                return false;
            }
            if (received != AVERROR(EAGAIN)) {
                // A damaged frame is skipped; a stream that only fails ends. Memory that ran
                // out ends the GIF in those words, rather than as a GIF of the frames before.
                LibavRuntime::refuseForMemory(received, input_);
                if (++failures > 1000) {
                    ended_ = true;
                    return false;
                }
                continue;
            }
            if (flushing_) {
                ended_ = true;
                return false;
            }
            const int read = reader_.read(*packet_);
            LibavRuntime::refuseForMemory(read, input_);
            if (read < 0) {
                flushing_ = true;
                avcodec_send_packet(decoder_.get(), nullptr);
                continue;
            }
            // An empty packet holds nothing to decode and is no failure, though libav refuses it.
            if (packet_->stream_index == stream_.index && packet_->size > 0) {
                const int sent = avcodec_send_packet(decoder_.get(), packet_.get());
                LibavRuntime::refuseForMemory(sent, input_);
                if (sent < 0 && ++failures > 1000) {
                    ended_ = true;
                    av_packet_unref(packet_.get());
                    return false;
                }
            }
            av_packet_unref(packet_.get());
        }
    }

    void maybeSeek(double seconds) {
        const double position = haveNext_ ? nextTime_ : haveHeld_ ? heldTime_ : std::isfinite(lastTime_) ? lastTime_ : 0;
        if (!(seconds - position > seekThresholdSeconds) || timeBase_ <= 0) {
            return;
        }
        const auto target = static_cast<std::int64_t>(std::llround((seconds + offset_) / timeBase_));
        const AVIndexEntry* entry = avformat_index_get_entry_from_timestamp(&stream_, target, AVSEEK_FLAG_BACKWARD);
        if (!entry || double(entry->timestamp) * timeBase_ - offset_ <= position + frameSeconds_) {
            return; // no key frame between here and there: decoding on is as quick
        }
        if (av_seek_frame(&input_, stream_.index, entry->timestamp, AVSEEK_FLAG_BACKWARD) < 0) {
            return;
        }
        avcodec_flush_buffers(decoder_.get());
        haveHeld_ = haveNext_ = ended_ = flushing_ = false;
        lastTime_ = -std::numeric_limits<double>::infinity();
    }

    AVFormatContext& input_;
    AVStream& stream_;
    double offset_ = 0;
    CodecContextPtr decoder_;
    PacketPtr packet_ = makePacket();
    PacketReader reader_{input_};
    FramePtr held_ = makeFrame();
    FramePtr next_ = makeFrame();
    double timeBase_ = 0;
    double frameSeconds_ = 1.0 / 30;
    double heldTime_ = 0, heldDuration_ = 0;
    double nextTime_ = 0, nextDuration_ = 0;
    double lastTime_ = -std::numeric_limits<double>::infinity();
    double lastShownUntil_ = -std::numeric_limits<double>::infinity();
    bool haveHeld_ = false, haveNext_ = false, ended_ = false, flushing_ = false;
};

// Turns decoded frames into packed RGBA pictures of the GIF's size, upright.
class FramePainter {
public:
    FramePainter(NativeGIFExporter::Size size, Orientation orientation) : size_(size), orientation_(orientation) {
        const bool sideways = orientation.swapsAxes;
        scaledWidth_ = sideways ? size.height : size.width;
        scaledHeight_ = sideways ? size.width : size.height;
        // The scaler writes whole blocks of 16 pixels, past the end of a row whose width is not a
        // multiple of 16: into the next row, and after the last one into whatever follows the
        // picture (a 568-pixel wide clip corrupted the heap). It writes into rows aligned to 64
        // bytes, and the picture is copied (or turned) out of them.
        stride_ = (scaledWidth_ * 4 + 63) & ~63;
        scaled_.reset(static_cast<std::uint8_t*>(av_malloc(std::size_t(stride_) * scaledHeight_)));
        if (!scaled_) {
            throw std::bad_alloc();
        }
    }
    ~FramePainter() {
        sws_freeContext(converter_);
        sws_freeContext(scaler_);
    }
    FramePainter(const FramePainter&) = delete;
    FramePainter& operator=(const FramePainter&) = delete;

    // Paints `frame` into `picture` (width x height x 4 bytes); false when it cannot be converted.
    bool paint(const AVFrame& frame, std::span<std::uint8_t> picture) {
        std::uint8_t* scaledPixels = scaled_.get();
        const int scaledStride = stride_;
        // A GIF has 8 bits and no HDR: HDR light is tone-mapped to SDR, not shown washed out.
        if (const auto hdr = hdrTransferOf(frame.color_trc)) {
            if (!hdr_) {
                hdr_ = std::make_unique<HDRFrameConverter>(*hdr, HDRToneMapper::peakNitsOf(frame, *hdr));
            }
            if (!hdr_->toRGBA(frame, scaledWidth_, scaledHeight_, scaledPixels, scaledStride)) {
                return false;
            }
            orient(picture);
            return true;
        }
        std::uint8_t* planes[4] = {scaledPixels, nullptr, nullptr, nullptr};
        int linesizes[4] = {scaledStride, 0, 0, 0};
        if (frame.width == scaledWidth_ && frame.height == scaledHeight_) {
            if (!convert(converter_, frame, AV_PIX_FMT_RGBA, planes, linesizes)) {
                return false;
            }
        } else {
            // Scaled in RGB, after the conversion at the source's size. Scaled first, the
            // luma and chroma filters' overshoot at sharp edges (text, lines) leaves the colour
            // range before the conversion clips it, and from 4:2:0 the scaler draws chroma at half
            // the GIF's width; both cost fidelity the palette cannot win back. A picture with
            // alpha keeps it through the planes.
            const AVPixFmtDescriptor* described = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
            const AVPixelFormat planar =
                described && (described->flags & AV_PIX_FMT_FLAG_ALPHA) ? AV_PIX_FMT_GBRAP : AV_PIX_FMT_GBRP;
            if (!ensureRGBPlanes(frame.width, frame.height, planar) ||
                !convert(converter_, frame, planar, rgbPlanes_.data, rgbPlanes_.linesize)) {
                return false;
            }
            scaler_ = sws_getCachedContext(scaler_, frame.width, frame.height, planar, scaledWidth_,
                                           scaledHeight_, AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr);
            if (!scaler_ || sws_scale(scaler_, rgbPlanes_.data, rgbPlanes_.linesize, 0, frame.height, planes,
                                      linesizes) <= 0) {
                return false;
            }
        }
        orient(picture);
        return true;
    }

private:
    struct AvFree {
        void operator()(std::uint8_t* data) const { av_free(data); }
    };
    // A planar RGB picture at the source's size.
    struct RGBPlanes {
        std::unique_ptr<std::uint8_t, AvFree> memory;
        std::uint8_t* data[4] = {};
        int linesize[4] = {};
        int width = 0, height = 0;
        AVPixelFormat format = AV_PIX_FMT_NONE;
    };

    // `frame` at its own size in `format`, with the source's own colour matrix and range, not the
    // scaler's guess; chroma is interpolated up to the full size.
    static bool convert(SwsContext*& context, const AVFrame& frame, AVPixelFormat format, std::uint8_t* const planes[],
                        const int linesizes[]) {
        context = sws_getCachedContext(context, frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
                                       frame.width, frame.height, format, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!context) {
            return false;
        }
        const int colorspace = frame.colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : int(frame.colorspace);
        sws_setColorspaceDetails(context, sws_getCoefficients(colorspace), frame.color_range == AVCOL_RANGE_JPEG,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        return sws_scale(context, frame.data, frame.linesize, 0, frame.height, planes, linesizes) > 0;
    }

    // Made for the first frame: a stream's pictures keep their size.
    bool ensureRGBPlanes(int width, int height, AVPixelFormat format) {
        if (rgbPlanes_.memory && rgbPlanes_.width == width && rgbPlanes_.height == height &&
            rgbPlanes_.format == format) {
            return true;
        }
        rgbPlanes_ = {};
        if (av_image_alloc(rgbPlanes_.data, rgbPlanes_.linesize, width, height, format, 64) < 0) {
            return false;
        }
        rgbPlanes_.memory.reset(rgbPlanes_.data[0]);
        rgbPlanes_.width = width;
        rgbPlanes_.height = height;
        rgbPlanes_.format = format;
        return true;
    }

    // Copies the scaled picture into `picture` as it is shown (see Orientation).
    void orient(std::span<std::uint8_t> picture) {
        const int w = scaledWidth_;
        const int h = scaledHeight_;
        auto* out = reinterpret_cast<std::uint32_t*>(picture.data());
        const int outWidth = size_.width;
        const Orientation& o = orientation_;
        for (int y = 0; y < h; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(scaled_.get() + std::ptrdiff_t(y) * stride_);
            if (!o.swapsAxes) {
                std::uint32_t* target = out + std::ptrdiff_t(o.secondReversed ? h - 1 - y : y) * outWidth;
                if (!o.firstReversed) {
                    std::memcpy(target, row, std::size_t(w) * 4);
                } else {
                    std::reverse_copy(row, row + w, target);
                }
                continue;
            }
            // Stored row y becomes a column of the shown picture, stored column x its row.
            const int column = o.firstReversed ? h - 1 - y : y;
            for (int x = 0; x < w; ++x) {
                const int shownRow = o.secondReversed ? w - 1 - x : x;
                out[std::ptrdiff_t(shownRow) * outWidth + column] = row[x];
            }
        }
    }

    NativeGIFExporter::Size size_;
    Orientation orientation_;
    int scaledWidth_ = 0, scaledHeight_ = 0, stride_ = 0;
    std::unique_ptr<std::uint8_t, AvFree> scaled_;
    SwsContext* converter_ = nullptr; // to RGB at the source's size
    SwsContext* scaler_ = nullptr;    // from there to the GIF's size
    RGBPlanes rgbPlanes_;
    std::unique_ptr<HDRFrameConverter> hdr_;
};

// Where the video stream starts and how long it lasts, in seconds: the GIF covers what the
// picture covers, not the file, whose sound may start before it or run on after it. Its end is
// measured from the packets when the GIF may take all of it; a long film's GIF takes only its
// beginning, for which the file's length is as good and costs no reading.
// `heldPastPackets`: how long the last picture stays on screen past its last packet's end, where
// only the file's header states it.
std::pair<double, double> videoSpan(const std::filesystem::path& source, const AVFormatContext& input,
                                    const AVStream& stream, std::optional<double> maxSeconds,
                                    const std::stop_token& stop, double& heldPastPackets) {
    const double fileStart = input.start_time == AV_NOPTS_VALUE ? 0 : double(input.start_time) / AV_TIME_BASE;
    double start = fileStart;
    if (stream.start_time != AV_NOPTS_VALUE) {
        const double own = double(stream.start_time) * av_q2d(stream.time_base);
        start = std::isfinite(own) ? std::max(own, fileStart) : fileStart;
    }
    double duration = std::numeric_limits<double>::quiet_NaN();
    if (const std::optional<double> end = OutputVerifier::statedEnd(input)) {
        duration = *end - start;
    }
    // A stream that states its own length (an MP4's sample tables) lasts that long, whatever a
    // longer length in the file's header says.
    if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0) {
        const double own = double(stream.duration) * av_q2d(stream.time_base);
        if (std::isfinite(own) && own > 0 && !(duration <= own)) {
            duration = own;
        }
    }
    const bool takesAll = !maxSeconds || std::isnan(*maxSeconds) || !(duration > *maxSeconds + 1);
    if (takesAll) {
        const auto timeline = OutputVerifier::sourceTimeline(source, stop);
        // What is left of a file cut short would make a GIF that stops early, as a video would.
        if (const auto problem = timeline ? timeline->cutShortProblem() : std::nullopt) {
            throw ConversionError::exportFailed(*problem);
        }
        // Nor are a picture's frames whole where a chunk of them was lost in the middle.
        if (timeline && timeline->lostChunk(stream.index)) {
            throw ConversionError::damagedMedia(source.filename().string());
        }
        const auto index = std::size_t(stream.index);
        // A picture of one frame without a duration of its own lasts as long as the file.
        if (timeline && index < timeline->streams.size() && timeline->streams[index] &&
            timeline->streams[index]->seconds() > 0.05) {
            if (stream.index == timeline->video) {
                heldPastPackets = timeline->heldPastPacketsSeconds;
            }
            return {timeline->streams[index]->start, timeline->streams[index]->seconds()};
        }
        // ... and is held on screen that long, as a player shows it (a cover picture ffmpeg
        // copied into Matroska as a picture track of one frame, beside the sound).
        if (timeline && index < timeline->streams.size() && timeline->streams[index] && std::isfinite(duration) &&
            duration > timeline->streams[index]->seconds()) {
            heldPastPackets = duration - timeline->streams[index]->seconds();
        }
    }
    return {start, duration};
}

} // namespace

double NativeGIFExporter::FramePlan::frameTime(int index) const {
    return onGrid(std::min(std::max(durationSeconds - 0.02, 0.0), std::max(step * index, 0.0)));
}

int NativeGIFExporter::FramePlan::displayCentiseconds(int index) const {
    return static_cast<int>(std::llround(step * index * 100));
}

int NativeGIFExporter::FramePlan::delayCentiseconds(int index) const {
    return std::max(1, displayCentiseconds(index + 1) - displayCentiseconds(index));
}

NativeGIFExporter::FramePlan NativeGIFExporter::framePlan(double durationSeconds, double gifFPS,
                                                          std::optional<double> gifMaxDurationSeconds) {
    if (!std::isfinite(durationSeconds) || durationSeconds <= 0.05) {
        throw ConversionError::exportFailed(tooShortText);
    }
    const double fps = std::isnan(gifFPS) ? 1.0 : gifFPS;
    FramePlan plan{};
    plan.durationSeconds = durationSeconds;
    plan.clipLength = gifMaxDurationSeconds && !std::isnan(*gifMaxDurationSeconds)
                          ? std::min(std::max(*gifMaxDurationSeconds, 0.2), durationSeconds)
                          : durationSeconds;
    plan.frameRate = std::clamp(fps, 1.0, 30.0);
    plan.frameCount = static_cast<int>(std::clamp(std::round(plan.clipLength * plan.frameRate), 2.0, 600.0));
    plan.step = plan.clipLength / plan.frameCount;
    plan.toleranceSeconds = onGrid(std::min(plan.step * 0.4, 0.05));
    return plan;
}

NativeGIFExporter::Size NativeGIFExporter::frameSize(int displayWidth, int displayHeight,
                                                     std::optional<int> maxDimension) {
    const double width = std::max(1, displayWidth);
    const double height = std::max(1, displayHeight);
    double limit = 65535;
    if (maxDimension && *maxDimension > 0) {
        limit = std::min(limit, double(*maxDimension));
    }
    const double scale = std::min(1.0, limit / std::max(width, height));
    auto side = [&](double value) { return std::clamp(static_cast<int>(std::lround(value * scale)), 1, 65535); };
    return Size{side(width), side(height)};
}

std::filesystem::path NativeGIFExporter::exportGIF(const std::filesystem::path& source,
                                                   const std::filesystem::path& output,
                                                   const ConversionOptions& options, const ProgressCallback& onProgress,
                                                   std::stop_token stop) const {
    quilkit::checkCancellation(stop);
    TemporaryOutputFile::refuseOverwritingSource(source, output);
    auto report = [&](double value) {
        if (onProgress) {
            onProgress(value);
        }
    };

    FormatInputPtr input = LibavRuntime::openLocalInput(source, stop);
    const AVStream* found = firstVideoStream(*input);
    if (!found) {
        throw ConversionError::noVideoTrack();
    }
    AVStream& stream = *input->streams[found->index];
    double heldPastPackets = 0;
    const auto [start, duration] =
        videoSpan(source, *input, stream, options.gifMaxDurationSeconds, stop, heldPastPackets);
    const FramePlan plan = framePlan(duration, options.gifFPS, options.gifMaxDurationSeconds);

    const Orientation orientation = Orientation::of(stream);
    double displayWidth = stream.codecpar->width;
    const AVRational aspect = av_guess_sample_aspect_ratio(input.get(), &stream, nullptr);
    if (aspect.num > 0 && aspect.den > 0) {
        displayWidth *= av_q2d(aspect);
    }
    const int storedWidth = static_cast<int>(std::lround(displayWidth));
    const int storedHeight = stream.codecpar->height;
    const Size size = orientation.swapsAxes ? frameSize(storedHeight, storedWidth, options.maxDimension)
                                : frameSize(storedWidth, storedHeight, options.maxDimension);

    // Held until the GIF is written, failed or cancelled (see NativeAVEngine::transcodeVideo).
    const MemoryRoom::Reservation room = MemoryRoom::reserve(
        NativeAVEngine::memoryNeeded(TargetFormat::gif, stream.codecpar,
                                     std::uint64_t(size.width) * std::uint64_t(size.height),
                                     std::thread::hardware_concurrency()),
        source.filename().string(),
        "converting its " + std::to_string(stream.codecpar->width) + " x " + std::to_string(stream.codecpar->height) +
            " px video to GIF",
        stop);
    std::unique_ptr<FrameSampler> sampler;
    try {
        sampler = std::make_unique<FrameSampler>(*input, stream, start);
        if (heldPastPackets > 0) {
            sampler->holdLastPictureUntil(duration);
        }
    } catch (const LibavError& error) {
        // Every frame request fails when the stream cannot be decoded at all.
        MediaDiagnostics::report(MediaDiagnostics::Level::warning, "libav", error.what());
        LibavRuntime::refuseForMemory(error.code(), source.filename().string());
    }
    // Made with the first decoded frame: a stream that only claims a huge picture and decodes
    // nothing must not cost a frame's worth of memory.
    std::unique_ptr<FramePainter> painter;
    std::unique_ptr<TemporaryOutputFile> temporary;
    std::unique_ptr<AnimatedGIFWriter> writer;
    // A frame stays on screen until the next one that decoded, so it is handed to the writer
    // only once that one is known: a frame that fails to decode lengthens the one before it
    // instead of shortening the GIF. One picture is held (33 MB at 4K): the writer takes its
    // buffer and gives back another one for the next frame to be painted into.
    std::vector<std::uint8_t> held;
    bool holding = false;
    int shownFrom = -1; // the index whose display time the held picture starts at
    auto writeHeld = [&](int endIndex) {
        if (!writer) {
            // The destination is made only once there is a frame to put in it.
            OutputPathResolver::createFolder(std::filesystem::absolute(output).parent_path());
            try {
                temporary = std::make_unique<TemporaryOutputFile>(output);
                // The GIF library opens the file by its name and would create it again after an
                // interruption's clean-up had removed it.
                ExitCleanup::whileListed([&] {
                    writer = std::make_unique<AnimatedGIFWriter>(temporary->path(), size.width, size.height);
                });
            } catch (const std::exception& error) {
                MediaDiagnostics::report(MediaDiagnostics::Level::warning, "gif", error.what());
                refuseForMemory(error, source.filename().string());
                const auto* system = dynamic_cast<const std::system_error*>(&error);
                throw ConversionError::outputWriteFailed(ImageFileWriter::failedOutputDetail(
                    output, system ? std::optional<std::error_code>(system->code()) : std::nullopt));
            }
        }
        const int delay = plan.displayCentiseconds(endIndex) - plan.displayCentiseconds(shownFrom);
        try {
            writer->addFrame(held, std::max(1, delay), stop);
        } catch (const quilkit::CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            throw finalizeFailure(error, source.filename().string());
        }
    };
    // The writer's threads finish the frame in their hands before they end (a 4K frame's
    // palette and dithering take a good part of a second on a busy machine), and the decoder's
    // the frames they are decoding; after a stop those frames are of no use, and they are
    // finished on a thread of their own while the stop is answered. The writer owns what its
    // threads work on (its file is removed with the hidden output). The decoder's threads share
    // buffers with the frames and the packet the sampler holds and with the file it reads, so
    // the whole sampler and the file go with the decoder and are let go only after it closed.
    const auto letTheWriterGo = [&writer, &sampler, &input] {
        std::shared_ptr<AnimatedGIFWriter> dropped = std::move(writer);
        std::shared_ptr<FrameSampler> decoding = std::move(sampler);
        if (!dropped && !decoding) {
            return;
        }
        std::shared_ptr<AVFormatContext> file(input.release(), FormatInputCloser{});
        UnstoppableCall::finishInBackground(
            [dropped = std::move(dropped), decoding = std::move(decoding), file = std::move(file)]() mutable {
                dropped.reset();
                decoding.reset();
                file.reset();
            });
    };

    int lastFound = -1;
    try {
        for (int i = 0; i < plan.frameCount; ++i) {
            quilkit::checkCancellation(stop);
            const AVFrame* frame = sampler ? sampler->frameAt(plan.frameTime(i), plan.toleranceSeconds, stop) : nullptr;
            if (frame) {
                lastFound = i;
                if (!painter) {
                    painter = std::make_unique<FramePainter>(size, orientation);
                    held.resize(std::size_t(size.width) * size.height * 4);
                }
                if (holding) {
                    writeHeld(i);
                    shownFrom = i;
                } else if (shownFrom < 0) {
                    shownFrom = i;
                }
                // A picture that does not convert leaves its time to the next one that does.
                holding = painter->paint(*frame, held);
            }
            report(0.05 + 0.75 * double(i + 1) / plan.frameCount);
        }
        // The beginning of a long film is taken at its stated length, unread: a copy cut off before
        // the GIF's end runs out of frames, and its last picture would stand still for the rest.
        int endIndex = plan.frameCount;
        if (lastFound >= 0 && plan.frameTime(plan.frameCount - 1) - plan.frameTime(lastFound) >
                                  std::max(OutputVerifier::SourceTimeline::missingAllowance, 1.5 * plan.step)) {
            // Unless its packets show the header alone to be wrong: a whole AVI whose header
            // counts frames it never had states a length that nothing is missing from, and ends
            // where its last picture does, as ffmpeg plays it.
            const auto timeline = OutputVerifier::sourceTimeline(source, stop);
            const std::optional<OutputVerifier::Span>* span = timeline ? timeline->stream(stream.index) : nullptr;
            if (!span || !*span || timeline->cutShortProblem()) {
                throw ConversionError::exportFailed(
                    OutputVerifier::cutShortText(start + plan.frameTime(lastFound) + plan.step, start + duration));
            }
            // Packets past the last picture decoded that gave none: a stretch of the file rewritten
            // (a lost chunk, data moved), whose frames fail to decode, is no picture held to the
            // end but one lost, which ffmpeg and the other paths refuse as well.
            if (!OutputVerifier::decodesWhole(source, stop)) {
                throw ConversionError::damagedMedia(source.filename().string());
            }
            endIndex = std::clamp(static_cast<int>(std::ceil(((*span)->end - start) / plan.step - 1e-6)), lastFound + 1,
                                  plan.frameCount);
        }
        if (holding) {
            writeHeld(endIndex);
        }
    } catch (const quilkit::CancellationError&) {
        letTheWriterGo();
        throw;
    }
    if (!writer) {
        // A picture track whose header lost its sample table lists no packet at all: the
        // file is damaged, not a clip without pictures. One whose header states nothing either
        // (a Matroska track entry without a block) was written without a frame: whole, with no
        // picture in it.
        const auto timeline = OutputVerifier::sourceTimeline(source, stop);
        if (timeline && timeline->isUnreadable(stream.index)) {
            throw ConversionError::damagedMedia(source.filename().string());
        }
        if (timeline && timeline->listsNoPacket(stream.index)) {
            throw ConversionError::noVideoTrack();
        }
        throw ConversionError::exportFailed(noFramesText);
    }
    quilkit::checkCancellation(stop);
    try {
        writer->finish();
    } catch (const std::exception& error) {
        throw finalizeFailure(error, source.filename().string());
    }
    // A file the disk cut off must not take the final name.
    if (const auto problem = OutputVerifier::problem(temporary->path(), OutputVerifier::StreamKind::video, std::nullopt)) {
        throw ConversionError::exportFailed(*problem);
    }
    try {
        report(0.98);
        temporary->commit();
    } catch (const std::system_error& error) {
        MediaDiagnostics::report(MediaDiagnostics::Level::warning, "gif", error.what());
        throw ConversionError::outputWriteFailed(ImageFileWriter::failedOutputDetail(output, error.code()));
    } catch (const std::exception& error) {
        MediaDiagnostics::report(MediaDiagnostics::Level::warning, "gif", error.what());
        throw ConversionError::exportFailed(finalizeFailedText);
    }
    report(1.0);
    return output;
}

} // namespace quilconvert
