/*
 * Reads media files back for the tests: probeMedia and decodePictures open a file through openAny,
 * which starts the libav runtime first and throws when the file cannot be opened or its streams
 * cannot be read. probeMedia fills a MediaProbe from the container and passes the first video
 * stream and the first audio stream to probeStream. decodePictures decodes the best video stream
 * and converts each frame to packed RGB24, up to a limit. topLevelBoxes and parseGif read the
 * file's bytes directly, walking ISO box headers and GIF blocks, and folderEntries lists a
 * directory's names in sorted order.
 */
#include "Support/MediaProbe.hpp"

#include "QuilConvertCore/Utilities/LibavHandles.hpp"
#include "QuilConvertCore/Utilities/LibavRuntime.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

namespace quiltest {
namespace {

using quilconvert::FormatInputPtr;

// The "file:" prefix makes libav use its file protocol, so a path containing a colon is not read
// as some other protocol's URL. A failed open leaves no context to wrap.
FormatInputPtr openAny(const std::filesystem::path& path) {
    quilconvert::LibavRuntime::ensureStarted();
    AVFormatContext* raw = nullptr;
    const std::string url = "file:" + path.string();
    if (avformat_open_input(&raw, url.c_str(), nullptr, nullptr) < 0) {
        throw std::runtime_error("cannot open " + path.string());
    }
    // The context is wrapped before the stream-info step, so the handle releases it when that step
    // throws.
    FormatInputPtr input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return input;
}

// Each character goes through unsigned char, so bytes above 0x7F never reach tolower as negative
// values.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Only fields that libav names are turned into strings. A null name from libav leaves the field
// empty, except for the two colour fields below.
StreamProbe probeStream(const AVStream& stream) {
    const AVCodecParameters& parameters = *stream.codecpar;
    StreamProbe probe;
    probe.codec = avcodec_get_name(parameters.codec_id);
    // The tag packs its first character into the lowest byte, so "hvc1" is stored as 0x31637668
    // and is read back low byte first. A zero tag leaves codecTag empty.
    if (parameters.codec_tag) {
        for (int i = 0; i < 4; ++i) {
            probe.codecTag += char((parameters.codec_tag >> (8 * i)) & 0xff);
        }
    }
    if (const char* profile = avcodec_profile_name(parameters.codec_id, parameters.profile)) {
        probe.profile = profile;
    }
    probe.width = parameters.width;
    probe.height = parameters.height;
    probe.sampleRate = parameters.sample_rate;
    probe.channels = parameters.ch_layout.nb_channels;
    probe.bitRate = parameters.bit_rate;
    // The shared format field holds a pixel format for video and a sample format for every other
    // stream type, so an audio stream's sample format also ends up in pixelFormat.
    if (parameters.codec_type == AVMEDIA_TYPE_VIDEO) {
        if (const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(parameters.format))) {
            probe.pixelFormat = name;
        }
        // libav has no name for reserved values.
        const char* primaries = av_color_primaries_name(parameters.color_primaries);
        const char* chroma = av_chroma_location_name(parameters.chroma_location);
        probe.colorPrimaries = primaries ? primaries : "reserved";
        probe.chromaLocation = chroma ? chroma : "reserved";
    } else if (const char* name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(parameters.format))) {
        probe.pixelFormat = name;
    }
    // A display matrix is nine int32 values (36 bytes). Shorter side data is ignored, and rotation
    // then stays unset, as it does when there is no matrix at all.
    std::size_t size = 0;
    if (const std::uint8_t* matrix = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
        matrix && size >= 36) {
        const double angle = av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
        // A degenerate matrix yields a non-finite angle, which is recorded as 0.
        probe.rotation = std::isfinite(angle) ? angle : 0.0;
    }
    return probe;
}

} // namespace

MediaProbe probeMedia(const std::filesystem::path& path) {
    FormatInputPtr input = openAny(path);
    MediaProbe probe;
    probe.formatName = input->iformat->name;
    // The duration is counted in AV_TIME_BASE units, so 2500000 becomes 2.5 seconds. An unknown
    // duration becomes 0.
    probe.durationSeconds = input->duration == AV_NOPTS_VALUE ? 0 : double(input->duration) / AV_TIME_BASE;
    probe.streamCount = int(input->nb_streams);
    const AVDictionaryEntry* entry = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous entry
    // steps through them in turn. Keys that differ only in case collapse into one, and the later
    // value wins.
    while ((entry = av_dict_get(input->metadata, "", entry, AV_DICT_IGNORE_SUFFIX))) {
        probe.tags[lower(entry->key)] = entry->value;
    }
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream& stream = *input->streams[i];
        // Streams after the first of each kind only count towards streamCount.
        if (stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !probe.video) {
            probe.video = probeStream(stream);
        } else if (stream.codecpar->codec_type == AVMEDIA_TYPE_AUDIO && !probe.audio) {
            probe.audio = probeStream(stream);
        }
    }
    return probe;
}

std::vector<DecodedPicture> decodePictures(const std::filesystem::path& path, int limit) {
    FormatInputPtr input = openAny(path);
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        throw std::runtime_error("no video in " + path.string());
    }
    const AVStream& stream = *input->streams[index];
    const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
    quilconvert::CodecContextPtr decoder(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(decoder.get(), stream.codecpar);
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        throw std::runtime_error("cannot decode " + path.string());
    }
    std::vector<DecodedPicture> pictures;
    quilconvert::PacketPtr packet = quilconvert::makePacket();
    quilconvert::FramePtr frame = quilconvert::makeFrame();
    // Drains every frame the decoder has ready, stopping at the limit. A fresh scaler is built for
    // each frame, so a change of size or pixel format midway still converts correctly. The size
    // does not change, so SWS_POINT only converts the format.
    auto collect = [&] {
        while (int(pictures.size()) < limit && avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            DecodedPicture picture{frame->width, frame->height, {}, frame->best_effort_timestamp};
            // The rows are tightly packed (line size width * 3), which matches the indexing in
            // DecodedPicture::at.
            picture.rgb.resize(std::size_t(frame->width) * frame->height * 3);
            quilconvert::SwsContextPtr scaler(sws_getContext(frame->width, frame->height,
                                                             static_cast<AVPixelFormat>(frame->format), frame->width,
                                                             frame->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr,
                                                             nullptr, nullptr));
            std::uint8_t* planes[4] = {picture.rgb.data(), nullptr, nullptr, nullptr};
            int linesizes[4] = {frame->width * 3, 0, 0, 0};
            sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, linesizes);
            pictures.push_back(std::move(picture));
        }
    };
    // Packets from other streams are skipped, and each packet is unreferenced so it can be
    // refilled on the next read.
    while (int(pictures.size()) < limit && av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == index) {
            avcodec_send_packet(decoder.get(), packet.get());
            collect();
        }
        av_packet_unref(packet.get());
    }
    // A null packet puts the decoder into draining mode, and the collect after it picks up the
    // frames still held back, such as reordered ones.
    avcodec_send_packet(decoder.get(), nullptr);
    collect();
    return pictures;
}

// Each box starts with a 32-bit big-endian size followed by its four-character type. The type is
// recorded before the size is checked, so a box whose size is 0, or too small to advance, is still
// listed as the last one. For example, 00 00 00 20 "ftyp" moves the walk to offset 32.
std::vector<std::string> topLevelBoxes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<std::string> boxes;
    std::uint64_t offset = 0;
    const std::uint64_t end = std::filesystem::file_size(path);
    while (offset + 8 <= end) {
        unsigned char header[16];
        file.seekg(std::streamoff(offset));
        file.read(reinterpret_cast<char*>(header), 8);
        // The first byte is widened to 64 bits before shifting, so a size with its top bit set
        // does not overflow int.
        std::uint64_t size = (std::uint64_t(header[0]) << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
        boxes.emplace_back(reinterpret_cast<char*>(header + 4), 4);
        // A size of 1 means the real size is a 64-bit big-endian value that follows the type. A
        // size of 0 means the box runs to the end of the file, so the walk stops there.
        if (size == 1) {
            file.read(reinterpret_cast<char*>(header + 8), 8);
            size = 0;
            for (int i = 8; i < 16; ++i) size = (size << 8) | header[i];
        } else if (size == 0) {
            break;
        }
        // A size smaller than the 8-byte header cannot move the offset forward, so the walk stops
        // rather than looping.
        if (size < 8) break;
        offset += size;
    }
    return boxes;
}

// The whole file is held in memory and `at` walks through it, with need() throwing before any read
// past the end. Graphic control blocks, the NETSCAPE2.0 loop count and each image's local colour
// table are recorded. Any other extension is skipped.
GifStructure parseGif(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::size_t at = 0;
    auto need = [&](std::size_t count) {
        if (at + count > bytes.size()) throw std::runtime_error("truncated GIF " + path.string());
    };
    // Data sub-blocks each carry a length byte, and a zero length ends the chain.
    auto skipSubBlocks = [&] {
        while (true) {
            need(1);
            const std::size_t length = bytes[at++];
            if (length == 0) return;
            need(length);
            at += length;
        }
    };
    // The 13 bytes are the 6-byte signature plus the 7-byte logical screen descriptor. Width and
    // height are 16-bit little-endian values.
    need(13);
    if (std::string(bytes.begin(), bytes.begin() + 6) != "GIF89a" && std::string(bytes.begin(), bytes.begin() + 6) != "GIF87a") {
        throw std::runtime_error("not a GIF: " + path.string());
    }
    GifStructure gif;
    gif.width = bytes[6] | (bytes[7] << 8);
    gif.height = bytes[8] | (bytes[9] << 8);
    const unsigned char flags = bytes[10];
    at = 13;
    // When bit 0x80 is set, a global colour table of 3 * 2^(n+1) bytes follows, where n is the low
    // three bits. With n = 7 that is 768 bytes.
    if (flags & 0x80) at += 3u * (1u << ((flags & 7) + 1));
    while (true) {
        need(1);
        const unsigned char kind = bytes[at++];
        // In GIF, 0x3B is the trailer, 0x21 starts an extension and 0x2C starts an image
        // descriptor.
        if (kind == 0x3B) break;
        if (kind == 0x21) {
            need(1);
            const unsigned char label = bytes[at++];
            // `at` points at the block-size byte, and the delay sits two bytes further on.
            // Skipping 5 bytes leaves the terminator for skipSubBlocks. A frame without a control
            // block adds no delay.
            if (label == 0xF9) {
                need(6);
                gif.delays.push_back(bytes[at + 2] | (bytes[at + 3] << 8));
                at += 5;
                skipSubBlocks();
            } else if (label == 0xFF) {
                // The 11-byte identifier follows the block-size byte. In the NETSCAPE sub-block,
                // the loop count sits after its length byte and sub-block id. If the block appears
                // more than once, the last one wins.
                need(12);
                const std::string application(bytes.begin() + long(at) + 1, bytes.begin() + long(at) + 12);
                at += 12;
                if (application == "NETSCAPE2.0") {
                    need(4);
                    gif.loopCount = bytes[at + 2] | (bytes[at + 3] << 8);
                }
                skipSubBlocks();
            } else {
                skipSubBlocks();
            }
        } else if (kind == 0x2C) {
            // Bytes 0–7 of the descriptor are position and size, and byte 8 holds the flags. Each
            // local table entry is packed as 0xRRGGBB.
            need(9);
            const unsigned char imageFlags = bytes[at + 8];
            at += 9;
            std::vector<std::uint32_t> table;
            if (imageFlags & 0x80) {
                const std::size_t entries = std::size_t(1) << ((imageFlags & 7) + 1);
                need(entries * 3);
                for (std::size_t i = 0; i < entries; ++i, at += 3) {
                    table.push_back(std::uint32_t(bytes[at]) << 16 | std::uint32_t(bytes[at + 1]) << 8 | bytes[at + 2]);
                }
            }
            // An empty table is pushed for frames that have none, so the index of localTables
            // matches the frame number.
            gif.localTables.push_back(std::move(table));
            need(1);
            ++at; // LZW minimum code size
            skipSubBlocks();
            ++gif.frames;
        } else {
            // Any other introducer byte means the file is malformed, and the function throws.
            throw std::runtime_error("unexpected GIF block in " + path.string());
        }
    }
    return gif;
}

// Lists only the folder's direct entries, directories included. They are sorted bytewise because
// directory_iterator gives no fixed order.
std::vector<std::string> folderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace quiltest
