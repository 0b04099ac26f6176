#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

struct AVFormatContext;

namespace quilconvert {

// The last look at a finished audio, video or animated-picture file before it takes its final
// name: opened again with libav, it must hold a stream of the promised kind whose first frame
// decodes, and each video and audio stream it holds must last about as long as the same stream
// of the source (streams of one file often differ in length: a recording whose sound runs on
// after the picture, a picture that starts late). An encoder that reported
// success over a cut-off, empty or undecodable file (a full disk, a damaged source) is caught here,
// so its result never replaces an earlier output. Stateless; any thread.
struct OutputVerifier {
    enum class StreamKind { video, audio };

    // A written stream may run longer than its source's by encoder delay and a picture held a
    // frame more; anything longer than the source divided by this share, and half a second and
    // a frame more, was spread out or held past the end.
    static constexpr double minimumDurationShare = 0.98;

    // Nor may it fall short of the source's by more than encoders and containers round away (a
    // last sound packet trimmed, a last picture stated no length, a frame a decoder dropped over
    // damage it concealed): healthy clips and sounds of every container read here fell short by
    // at most 46 ms (11 kHz Vorbis into MOV), so anything shorter than this share of the source,
    // less this much and one and a half of its frames, lost a stretch (a quarter second of a
    // 4 s clip; two percent and half a second had let half a second of it go unsaid).
    static constexpr double shortestShare = 0.99;
    static constexpr double shortfallSeconds = 0.15;
    // The shortest a stream written from `sourceSeconds` may last, frames of `frameSeconds`
    // (0 for sound).
    static double shortestAllowed(double sourceSeconds, double frameSeconds);

    // The longest step of a sound's clock taken for a pause rather than lost sound, where no
    // byte is missing over it; ffmpeg fills such a step beside a picture with silence.
    static constexpr double longestPauseSeconds = 3600;

    // How long the streams of a written file must last, by kind; absent: not checked.
    struct ExpectedLengths {
        std::optional<double> video;
        std::optional<double> audio;
        // The shortest the sound may last where its clock jumps with nothing missing (the
        // source's sound less those jumps): a writer that counts samples closes them.
        std::optional<double> audioHeld = std::nullopt;
        friend bool operator==(const ExpectedLengths&, const ExpectedLengths&) = default;
    };

    // Absent when `file` is fine; otherwise a short English text that says what is wrong ("no
    // audio stream", "its first frame does not decode", "it lasts 1.2 s of 10.0 s"). The `kind`
    // stream must be there and decode; the file's first video and first audio stream, where
    // there is one, must each last as long as `expected` says for its kind. Reads the whole
    // file's packets (no decoding beyond the first frame) to measure what it really holds.
    static std::optional<std::string> problem(const std::filesystem::path& file, StreamKind kind,
                                              const ExpectedLengths& expected);
    // The same with a length for the `kind` stream alone.
    static std::optional<std::string> problem(const std::filesystem::path& file, StreamKind kind,
                                              std::optional<double> expectedSeconds);

    // The same for a still or animated picture (WebP), read back with libvips: every page must
    // decode to its end. A stop asked for while it reads throws quilkit::CancellationError: an
    // animation of many thousand frames takes minutes to read back.
    static std::optional<std::string> pictureProblem(const std::filesystem::path& file, std::stop_token stop = {});

    // A quicker look for stills that libvips wrote in-process: not empty, the header reads back,
    // and a JPEG or PNG ends in its closing marker (EOI, IEND), which a cut-off file lacks.
    // Decoding every pixel again would double the cost of a JPEG batch for a failure that libvips
    // already reports when the write itself fails.
    static std::optional<std::string> writtenStillProblem(const std::filesystem::path& file);

    // Where a stream lies on its file's clock, in seconds: from its first packet's time to the
    // end of its last packet.
    struct Span {
        double start = 0;
        double end = 0;
        // Of that, steps of a sound's clock of more than a second over which no byte of the file
        // is missing (a recording's clock that jumped): no sound is lost there.
        double pausedSeconds = 0;
        double seconds() const { return end - start; }
        friend bool operator==(const Span&, const Span&) = default;
    };

    // What the packets of a local audio or video source say about its streams.
    struct SourceTimeline {
        // By stream index; absent for a stream without timed packets.
        std::vector<std::optional<Span>> streams;
        // How much of the length the file states lies after the end of its last packet: a file
        // cut short. 0 when the file states no length, or only libav's guess from the bit rate
        // (an MP3 without its header, whose guess for a cut-off copy is the cut length).
        double missingSeconds = 0;
        // Where the stream that lost its end stops, when one stream of the file did while the
        // others reach theirs (an MP4 whose last sound samples lie past the file's end); absent
        // where the file as a whole ends short.
        std::optional<double> cutStreamEnd;
        // The longest time one packet of a sound or picture stream covers, or lies after the one
        // before it: the last frame of a file may end this much before the file's stated length
        // (a Matroska block states no length of its own), and a phone's clip pauses as long.
        double longestStep = 0;
        // The file's bytes, and those past the end of the last packet read (where libav tells
        // where packets lie): a file cut short ends near its last packet, one whose index leads
        // the reader astray holds most of its data past it.
        std::int64_t fileBytes = 0;
        std::int64_t unreadBytes = 0;
        // The streams ffmpeg picks (its best video and audio stream, no cover picture; a sound
        // track that holds packets before one that holds none); -1: none.
        int video = -1;
        int audio = -1;
        // How much longer than one frame the `video` stream's last picture stays on screen (a
        // slide held to the end); 0 where it is shown no longer than a frame and a half.
        double heldPictureSeconds = 0;
        // No stream holds a packet and a sound container (WAV, AIFF, CAF) states no data: a
        // recording stopped before its first sample, whole, with nothing in it to convert.
        bool holdsNothing = false;
        // The sound and picture streams an MP4's index places a sample of past the file's end,
        // with samples the file does hold after it (a chunk lost in the middle of a copy): its
        // bytes are gone. libav's reader passes over it; ffmpeg reports a "partial file", or,
        // reading that stream alone, stops there. A stream that takes it is damaged.
        std::vector<int> streamsPastEnd;
        // An MP4's index places the last samples of a stream past the file's end: the copy was
        // cut short, by however little (a cut inside the last sample loses that sample).
        bool endPastFile = false;
        // How much of that the file's header alone states, past the end of the last picture's
        // packet (a Matroska block carries only the track's frame length).
        double heldPastPacketsSeconds = 0;

        // Sound and picture streams whose header states frames or a length of their own while
        // the file lists no packet of them (an MP4 track whose sample tables are broken): what
        // they hold cannot be read at all, and a conversion beside them would lose it unsaid.
        std::vector<int> unreadableStreams;

        // Whether stream `index` is among unreadableStreams.
        bool isUnreadable(int index) const;
        // Whether stream `index` is among streamsPastEnd.
        bool lostChunk(int index) const;

        // The entry of stream `index`: null when the file has no such stream, else its span,
        // empty for a stream without timed packets.
        const std::optional<Span>* stream(int index) const;
        // Whether the file has a stream `index` that lists no timed packet at all (a track whose
        // header lost its sample table).
        bool listsNoPacket(int index) const;

        // How long stream `index` must last in a file made from it: its own span, with what is
        // missing from the file counted against it; absent when it has no span.
        std::optional<double> expectedSeconds(int index) const;
        // The same less the stream's pausedSeconds: what a writer that closes those steps writes.
        std::optional<double> heldSeconds(int index) const;

        // Absent unless the source states a length its packets fall short of by more than its
        // last frame may, or its index places its last samples past its end: a file cut short,
        // which every output path refuses alike rather than convert what is left of it.
        // Otherwise a short English text ("the source is cut short: ...", or "the source is
        // damaged: ..." when most of the file lies past its last packet, or "the source holds
        // ..." when it holds nothing).
        std::optional<std::string> cutShortProblem() const;

        // Any less missing counts as the last frame's length.
        static constexpr double missingAllowance = 0.25;
    };

    // The words for a source whose packets end at `endSeconds` of the `statedSeconds` it states.
    static std::string cutShortText(double endSeconds, double statedSeconds);

    // Where an opened file's header says it ends, in seconds on its streams' clock; absent where
    // it states no length.
    static std::optional<double> statedEnd(const AVFormatContext& input);

    // How long an opened source lasts, in seconds, for the progress of its conversion and the
    // bit rates planned for a target size: libav's length from the file's header, except where
    // that header is known to overstate what the file holds. An AVI that holds its whole index
    // while its header counts more frames than the index lists (a count of all ones, 429 million
    // seconds at ten frames a second) lasts as far as its index's pictures go, or its sound where
    // that states a longer length of its own: ffmpeg reads only what the index lists. Absent
    // where the file states no length. `input` as LibavRuntime::openLocalInput opened `source`.
    static std::optional<double> lengthSeconds(const AVFormatContext& input, const std::filesystem::path& source);

    // Reads every packet of `source` (none is decoded), so a stream that starts late or ends
    // early is measured as it is. Absent for files libav cannot open. Throws
    // quilkit::CancellationError when `stop` is requested while it reads.
    static std::optional<SourceTimeline> sourceTimeline(const std::filesystem::path& source,
                                                        std::stop_token stop = {});
    // The same from `input`, `source` as LibavRuntime::openLocalInput opened it, before anything
    // read from it: a caller that looks at the streams first opens the file once for both.
    static std::optional<SourceTimeline> sourceTimeline(AVFormatContext& input, const std::filesystem::path& source,
                                                        std::stop_token stop = {});

    // The expected lengths of the streams ffmpeg picks from `source` (its best video and audio
    // stream), from sourceTimeline; throws as it does.
    static ExpectedLengths sourceLengths(const std::filesystem::path& source, std::stop_token stop = {});
    // The same from a timeline already read.
    static ExpectedLengths lengthsOf(const SourceTimeline& timeline);

    // Whether libav's decoders take the sound and picture streams ffmpeg picks from `source`
    // whole: every packet decodes, and the sound decoded lasts as long as its packets say (an
    // Ogg page that fails its checksum is passed over, its sound with it). For a conversion that
    // wrote a file the checks above refuse: false means the source is at fault. Decodes all of
    // the file; throws quilkit::CancellationError when `stop` is requested meanwhile. True for
    // a file libav cannot open (that says nothing about its streams).
    static bool decodesWhole(const std::filesystem::path& source, std::stop_token stop = {});

    // sourceLengths' length of the `kind` stream: absent for pictures, unreadable files and
    // sources without such a stream.
    static std::optional<double> sourceDuration(const std::filesystem::path& source, StreamKind kind);
};

} // namespace quilconvert
