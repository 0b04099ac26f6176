#include "QuilConvertCore/Utilities/LibavRuntime.hpp"

#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Utilities/LibavError.hpp"
#include "QuilConvertCore/Utilities/MediaDiagnostics.hpp"
#include "QuilConvertCore/Utilities/MediaLimits.hpp"
#include "QuilConvertCore/Utilities/MemoryRoom.hpp"
#include "QuilConvertCore/Utilities/UnstoppableCall.hpp"
#include "QuilKit/Utilities/CancellationError.hpp"
#include "QuilKit/Utilities/QuilPaths.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilconvert {

void LibavRuntime::ensureStarted() { MediaDiagnostics::install(); }

const char* LibavRuntime::allowedDemuxers() {
    // mp4/m4v/m4a/mov/3gp, mkv/webm, avi, ts/mts/m2ts, flv, wmv/wma, mpg/mpeg, mp3, aac, wav,
    // flac, aif/aiff, caf, ogg/opus; then the plain single-file formats of the other names that
    // MediaKind takes for sound or video (ac3, dts, wv, amr, au/snd, ape, tta, mpc, dv, a
    // telephone's gsm, voc, RealMedia's ra/rv, mjpeg, and the tracker modules games ship as
    // mod/s3m/xm/it, which libopenmpt plays), which the ffmpeg targets already read: refusing
    // them only here would turn the same file away from WAV and take it for MP3.
    return "mov,matroska,webm,avi,mpegts,flv,asf,mpeg,mpegvideo,mp3,aac,wav,w64,flac,aiff,caf,ogg,"
           "ac3,eac3,dts,wv,amr,amrnb,amrwb,au,ape,tta,mpc,mpc8,dv,gsm,voc,rm,mjpeg,libopenmpt";
}

namespace {

// Whether `head`, a file's first bytes, starts as a sound or video format the allowed demuxers
// read. The signatures stand even where the rest is missing (a file cut after 16 bytes is a
// damaged one of its kind); beyond them libav's own probes, which know the formats without a
// fixed signature (tracker modules), decide from the whole head.
bool startsAsMedia(std::string_view head) {
    const auto at = [&](std::size_t offset, std::string_view text) {
        return head.size() >= offset + text.size() && head.substr(offset, text.size()) == text;
    };
    const auto byte = [&](std::size_t offset) {
        return offset < head.size() ? static_cast<unsigned char>(head[offset]) : 0x100u;
    };
    // QuickTime and ISO files (MP4, MOV, M4A, 3GP) open with one of these boxes.
    for (const std::string_view box : {"ftyp", "moov", "mdat", "wide", "free", "skip", "pnot"}) {
        if (at(4, box)) {
            return true;
        }
    }
    for (const std::string_view signature :
         {std::string_view("\x1A\x45\xDF\xA3"), std::string_view("RIFF"), std::string_view("RIFX"),
          std::string_view("RF64"), std::string_view("BW64"), std::string_view("riff"), std::string_view("FORM"),
          std::string_view("caff"), std::string_view("OggS"), std::string_view("fLaC"), std::string_view("ID3"),
          std::string_view("wvpk"), std::string_view("MAC "), std::string_view("TTA1"), std::string_view("MP+"),
          std::string_view("MPCK"), std::string_view("#!AMR"), std::string_view(".snd"),
          std::string_view("Creative Voice File"), std::string_view(".RMF"), std::string_view("FLV"),
          std::string_view("\x30\x26\xB2\x75\x8E\x66\xCF\x11"), std::string_view("\x0B\x77"),
          std::string_view("\x7F\xFE\x80\x01"), std::string_view("\xFE\x7F\x01\x80"),
          std::string_view("\x1F\xFF\xE8\x00", 4), std::string_view("\xFF\x1F\x00\xE8", 4),
          std::string_view("\x1F\x07\x00", 3)}) {
        if (at(0, signature)) {
            return true;
        }
    }
    // MPEG audio and ADTS frames start with 11 set bits; MPEG program and video streams with a
    // start code; a transport stream repeats its sync byte every 188 bytes (192 in M2TS).
    if (byte(0) == 0xFF && (byte(1) & 0xE0) == 0xE0) {
        return true;
    }
    if (at(0, std::string_view("\0\0\1", 3)) && (byte(3) == 0xBA || byte(3) == 0xB3 || (byte(3) & 0xE0) == 0xC0 ||
                                                   (byte(3) & 0xF0) == 0xE0)) {
        return true;
    }
    if ((byte(0) == 0x47 && byte(188) == 0x47) || (byte(4) == 0x47 && byte(196) == 0x47)) {
        return true;
    }
    std::vector<unsigned char> padded(head.size() + AVPROBE_PADDING_SIZE, 0);
    std::memcpy(padded.data(), head.data(), head.size());
    AVProbeData probe{};
    probe.filename = "";
    probe.buf = padded.data();
    probe.buf_size = static_cast<int>(head.size());
    int score = 0;
    const AVInputFormat* format = av_probe_input_format3(&probe, 1, &score);
    if (!format || score <= AVPROBE_SCORE_RETRY) {
        return false;
    }
    const std::string_view allowed = LibavRuntime::allowedDemuxers();
    for (std::size_t start = 0; start <= allowed.size();) {
        const std::size_t end = std::min(allowed.find(',', start), allowed.size());
        if (allowed.substr(start, end - start) == format->name) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// The first bytes of `path` that libav's probes look at first; empty when it cannot be read.
std::string headOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string head(4096, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
    return head;
}

// Whether the whole of `path` reads without an error from the system. Matroska's reader says
// "Input/output error" of an element cut off at the file's end, as the system says it of a
// failing disk; a file whose bytes all read is the one at fault.
bool readsWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()))) {
    }
    return in.eof() && !in.bad();
}

// Throws ConversionError::damagedMedia for a failure that says the file's own bytes are wrong
// (libav's words for those, "Invalid data found", "End of file", "Invalid argument", "Cannot
// allocate memory" for a header that asks for billions of table entries, tell the person
// converting nothing), ConversionError::unsupportedInput for a reader that does not implement
// what the file holds, ConversionError::notEnoughMemory when the memory bound is why, otherwise
// LibavError.
int checkSource(int result, std::string_view operation, const std::filesystem::path& path) {
    if (result >= 0) {
        return result;
    }
    LibavRuntime::refuseForMemory(result, path.filename().string());
    // A reader that says it does not implement what the file holds (a big-endian WAV of float
    // samples) has met a whole file of a kind not read here, not damage.
    const bool unsupported = result == AVERROR_PATCHWELCOME;
    if (unsupported || result == AVERROR_INVALIDDATA || result == AVERROR_EOF || result == AVERROR(EINVAL) ||
        result == AVERROR(ENOMEM) || result == AVERROR(ERANGE) ||
        (result == AVERROR(EIO) && readsWhole(path))) {
        MediaDiagnostics::report(MediaDiagnostics::Level::warning, "libav",
                                 path.filename().string() + ": " + std::string(operation) + ": " +
                                     LibavError::message(result));
        if (unsupported) {
            throw ConversionError::unsupportedInput(path.filename().string());
        }
        throw ConversionError::damagedMedia(path.filename().string());
    }
    throw LibavError(result, operation);
}

// How much of a file the reading of its stream information may take. Real files are answered
// within libav's probe size of 5 MB and a packet or two, but where no packet can be found, as in
// a file of zeros named like an MP3 or a FLAC (a sparse file of 100 GB), a parser reads on to
// the file's end, at some 30 MB a second. The limit leaves room for two uncompressed frames of
// 8 bytes a pixel of each video stream the header states.
std::int64_t streamInformationReadLimit(const AVFormatContext& input) {
    std::int64_t limit = std::int64_t{32} << 20;
    for (unsigned i = 0; i < input.nb_streams; ++i) {
        const AVCodecParameters& parameters = *input.streams[i]->codecpar;
        if (parameters.codec_type == AVMEDIA_TYPE_VIDEO && parameters.width > 0 && parameters.height > 0) {
            limit += 2 * 8 * std::min<std::int64_t>(std::int64_t{parameters.width} * parameters.height,
                                                    MediaLimits::maxVideoFramePixels);
        }
    }
    return limit;
}

// What the reads of an opening file answer to: the caller's stop, and while the stream
// information is read, how far that reading may go.
struct OpenWatch {
    std::stop_token stop;
    std::optional<std::int64_t> readLimit;
    bool readTooFar = false;
};

// libav asks this between the reads and the frames of opening a file; a yes ends the open. The
// file's reader keeps its own copy of the callback for as long as it is open, so the callback
// reaches the watch through the context, whose user data holds it only while the file opens.
int openShouldEnd(void* context) {
    const auto* format = static_cast<AVFormatContext*>(context);
    auto* watch = static_cast<OpenWatch*>(format->opaque);
    if (watch == nullptr) {
        return 0;
    }
    if (watch->stop.stop_requested()) {
        return 1;
    }
    if (watch->readLimit && format->pb != nullptr && format->pb->bytes_read > *watch->readLimit) {
        watch->readTooFar = true;
        return 1;
    }
    return 0;
}

// A FLAC stream information block stating 0 Hz, which its format forbids: each frame states its
// own rate and decodes, but libav times the packets by the block's rate (the sound seems to last
// a fraction of its length), and ffmpeg's filters refuse it ("Sample rate 0 invalid").
bool flacStatesNoRate(const AVCodecParameters& codec) {
    constexpr int streamInfoBytes = 34;
    if (codec.codec_id != AV_CODEC_ID_FLAC || !codec.extradata || codec.extradata_size < streamInfoBytes) {
        return false;
    }
    const std::uint8_t* info = codec.extradata;
    // 20 bits after the block and frame sizes (2 + 2 + 3 + 3 bytes).
    return (info[10] << 12 | info[11] << 4 | info[12] >> 4) == 0;
}

} // namespace

FormatInputPtr LibavRuntime::openLocalInput(const std::filesystem::path& path, std::stop_token stop) {
    ensureStarted();
    // A pipe or device would block the first read forever (or never end); a missing file is left
    // to libav, which reports it as such.
    std::error_code error;
    if (std::filesystem::exists(path, error) && !std::filesystem::is_regular_file(path, error)) {
        throw LibavError(AVERROR(EINVAL), "open input");
    }
    LibavDictionary options;
    options.set("protocol_whitelist", "file");
    options.set("format_whitelist", allowedDemuxers());
    // The explicit protocol keeps a file named like "pipe:0" or "concat:..." a plain file name.
    const std::string url = "file:" + quilkit::QuilPaths::standardized(path).string();
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) {
        throw LibavError(AVERROR(ENOMEM), "open input");
    }
    // Reading the stream information decodes frames, a second and more of them for a large
    // video on a busy machine: a stop is heard between them.
    OpenWatch opening{.stop = stop, .readLimit = std::nullopt, .readTooFar = false};
    raw->opaque = &opening;
    raw->interrupt_callback = AVIOInterruptCB{openShouldEnd, raw};
    // libav frees the context when the open fails.
    const int opened = avformat_open_input(&raw, url.c_str(), nullptr, options.address());
    if (opened < 0) {
        quilkit::checkCancellation(stop);
        // No allowed reader took the file (or one took it on a guess from its name alone and
        // gave up): one that does not even start as audio or video (text, an archive, a program
        // named like a clip) is no media file rather than a damaged one.
        if (opened == AVERROR_INVALIDDATA || opened == AVERROR(EINVAL) || opened == AVERROR_EOF) {
            const std::string head = headOf(path);
            if (!head.empty() && !startsAsMedia(head)) {
                throw ConversionError::notMediaFile(path.filename().string());
            }
        }
        checkSource(opened, "open input", path);
    }
    // Reading the stream information decodes frames, each in one call that hears no stop (H.264
    // up to seven of them, to learn how far its frames are reordered; a 4K frame takes 0.3 s on
    // one thread of a busy machine). With a stop possible the reading runs on a thread of its own
    // that owns the context and the token the callback reads: a stop is answered at once, and the
    // abandoned reading ends at the callback's next look and frees the context.
    struct Probe {
        FormatInputPtr input;
        OpenWatch watch;
        std::vector<LibavDictionary> options;
        std::vector<AVDictionary*> pointers;
    };
    const auto probe = std::make_shared<Probe>();
    probe->input.reset(raw);
    probe->watch.stop = stop;
    probe->watch.readLimit = (raw->pb != nullptr ? raw->pb->bytes_read : 0) + streamInformationReadLimit(*raw);
    probe->input->opaque = &probe->watch;
    // The frame limit holds there too, so an enormous frame is refused before any of it is
    // decoded.
    probe->options = std::vector<LibavDictionary>(probe->input->nb_streams);
    const std::string framePixels = std::to_string(MediaLimits::maxVideoFramePixels);
    for (LibavDictionary& dictionary : probe->options) {
        dictionary.set("max_pixels", framePixels.c_str());
        probe->pointers.push_back(*dictionary.address());
    }
    const int found = UnstoppableCall::run(
        [probe] {
            const int read = avformat_find_stream_info(probe->input.get(),
                                                       probe->pointers.empty() ? nullptr : probe->pointers.data());
            // The watch is for this call only; the callers look for a stop themselves while they
            // read on, and a read broken off would look to them like the file's end.
            probe->input->opaque = nullptr;
            // libav may have replaced the dictionaries it was given; whatever it left is freed
            // with the probe.
            for (std::size_t i = 0; i < probe->options.size(); ++i) {
                *probe->options[i].address() = probe->pointers[i];
            }
            return read;
        },
        stop);
    FormatInputPtr input = std::move(probe->input);
    quilkit::checkCancellation(stop);
    if (probe->watch.readTooFar) {
        const std::string head = headOf(path);
        if (!head.empty() && !startsAsMedia(head)) {
            throw ConversionError::notMediaFile(path.filename().string());
        }
        throw ConversionError::damagedMedia(path.filename().string());
    }
    checkSource(found, "read stream information", path);
    for (unsigned index = 0; index < input->nb_streams; ++index) {
        if (flacStatesNoRate(*input->streams[index]->codecpar)) {
            throw ConversionError::damagedMedia(path.filename().string());
        }
    }
    return input;
}

std::string_view LibavRuntime::readerName(const AVFormatContext& input) {
    return input.iformat && input.iformat->name ? input.iformat->name : "";
}

bool LibavRuntime::readsAsMovie(const AVFormatContext& input) {
    // The reader's name lists the kinds of file it reads, its own first.
    return readerName(input).starts_with("mov,");
}

std::optional<std::filesystem::path> LibavRuntime::openedFile(const AVFormatContext& input) {
    // openLocalInput's address: the path behind an explicit protocol.
    const std::string_view url = input.url ? input.url : "";
    if (!url.starts_with("file:")) {
        return std::nullopt;
    }
    return std::filesystem::path(url.substr(5));
}

CodecContextPtr LibavRuntime::openDecoder(const AVStream& stream, int threadCount, const AVCodec* decoder) {
    ensureStarted();
    if (!decoder) {
        decoder = avcodec_find_decoder(stream.codecpar->codec_id);
    }
    if (!decoder) {
        throw LibavError(AVERROR_DECODER_NOT_FOUND, "find decoder");
    }
    if (stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO && exceedsVideoFrameLimit(stream)) {
        throw ConversionError::exportFailed("video frames of " + std::to_string(stream.codecpar->width) + "x" +
                                            std::to_string(stream.codecpar->height) + " are larger than " +
                                            std::to_string(MediaLimits::maxVideoFrameSide) + "x" +
                                            std::to_string(MediaLimits::maxVideoFrameSide));
    }
    CodecContextPtr context(avcodec_alloc_context3(decoder));
    if (!context) {
        throw std::bad_alloc();
    }
    LibavError::check(avcodec_parameters_to_context(context.get(), stream.codecpar), "copy codec parameters");
    context->pkt_timebase = stream.time_base;
    context->max_pixels =
        stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? MediaLimits::maxVideoFramePixels : MediaLimits::maxPixels;
    context->thread_count = threadCount;
    LibavError::check(avcodec_open2(context.get(), decoder, nullptr), "open decoder");
    return context;
}

bool LibavRuntime::codecNotReadHere(const AVStream& stream) {
    const AVCodecParameters& codec = *stream.codecpar;
    return avcodec_find_decoder(codec.codec_id) == nullptr &&
           (codec.codec_id != AV_CODEC_ID_NONE || codec.codec_tag != 0);
}

void LibavRuntime::refuseForDecoderFailure(int code, const AVStream& stream, const std::string& fileName) {
    if (code == AVERROR_DECODER_NOT_FOUND && codecNotReadHere(stream)) {
        throw ConversionError::unsupportedInput(fileName);
    }
    if (code != AVERROR_DECODER_NOT_FOUND || stream.codecpar->codec_id == AV_CODEC_ID_NONE) {
        throw ConversionError::damagedMedia(fileName);
    }
}

const AVCodec* LibavRuntime::transparencyDecoder(const AVStream& stream) {
    const AVDictionaryEntry* alpha = av_dict_get(stream.metadata, "alpha_mode", nullptr, 0);
    if (!alpha || std::string_view(alpha->value) != "1") {
        return nullptr;
    }
    switch (stream.codecpar->codec_id) {
    case AV_CODEC_ID_VP8:
        return avcodec_find_decoder_by_name("libvpx");
    case AV_CODEC_ID_VP9:
        return avcodec_find_decoder_by_name("libvpx-vp9");
    default:
        return nullptr;
    }
}

void LibavRuntime::refuseForMemory(int code, const std::string& fileName) {
    // EAGAIN where a caller has drained what libav had to give is a thread libav could not
    // start: its stack is memory too.
    if (code != AVERROR(ENOMEM) && code != AVERROR(EAGAIN)) {
        return;
    }
    // libav refuses any one allocation above this size (av_max_alloc's default) whatever the
    // memory left, so with this much left the failed one asked for more.
    constexpr std::uint64_t largestAllocation = INT_MAX;
    const std::optional<std::uint64_t> room = MemoryRoom::left();
    if (room && *room < largestAllocation) {
        throw ConversionError::notEnoughMemory(fileName + ": converting it needs more memory than this program "
                                               "can still have (" + MemoryRoom::sizeText(*room) + " is left).");
    }
}

void LibavRuntime::refuseForMemory(int code, const AVFormatContext& input) {
    // Looked at first: the readers pass every packet's result, and the name is made for a
    // failure only.
    if (code != AVERROR(ENOMEM) && code != AVERROR(EAGAIN)) {
        return;
    }
    const std::optional<std::filesystem::path> file = openedFile(input);
    refuseForMemory(code, (file ? *file : std::filesystem::path(input.url ? input.url : "")).filename().string());
}

bool LibavRuntime::exceedsVideoFrameLimit(const AVStream& stream) {
    return static_cast<std::int64_t>(stream.codecpar->width) * stream.codecpar->height >
           MediaLimits::maxVideoFramePixels;
}

void LibavRuntime::addQuietEncoderOptions(const AVCodec& codec, LibavDictionary& options) {
    if (std::strcmp(codec.name, "libx265") != 0) {
        return;
    }
    const char* existing = options.get("x265-params");
    std::string params = existing && *existing ? std::string(existing) + ":log-level=none" : "log-level=none";
    options.set("x265-params", params.c_str());
}

} // namespace quilconvert
