#pragma once

// Owners for the FFmpeg library objects: every handle is a unique_ptr whose deleter calls the
// matching free function, so an exception anywhere unwinds everything without manual clean-up.

#include <memory>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace quilconvert {

// A demuxer opened with avformat_open_input.
struct FormatInputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using FormatInputPtr = std::unique_ptr<AVFormatContext, FormatInputCloser>;

// A muxer from avformat_alloc_output_context2; closes the file it opened with avio_open, if any.
struct FormatOutputCloser {
    void operator()(AVFormatContext* context) const {
        if (context->pb && context->oformat && !(context->oformat->flags & AVFMT_NOFILE)) {
            avio_closep(&context->pb);
        }
        avformat_free_context(context);
    }
};
using FormatOutputPtr = std::unique_ptr<AVFormatContext, FormatOutputCloser>;

struct CodecContextCloser {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextCloser>;

struct FrameCloser {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameCloser>;

struct PacketCloser {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketCloser>;

struct SwsContextCloser {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextCloser>;

struct SwrContextCloser {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
using SwrContextPtr = std::unique_ptr<SwrContext, SwrContextCloser>;

// An I/O context opened on a file with avio_open/avio_open2.
struct IOContextCloser {
    void operator()(AVIOContext* context) const { avio_closep(&context); }
};
using IOContextPtr = std::unique_ptr<AVIOContext, IOContextCloser>;

// An I/O context made with avio_alloc_context over our own callbacks: frees its buffer too.
struct CustomIOContextCloser {
    void operator()(AVIOContext* context) const {
        av_freep(&context->buffer);
        avio_context_free(&context);
    }
};
using CustomIOContextPtr = std::unique_ptr<AVIOContext, CustomIOContextCloser>;

// An option dictionary. libav takes AVDictionary** and may replace or consume the dictionary,
// so this owner hands out the address of its pointer.
class LibavDictionary {
public:
    LibavDictionary() = default;
    ~LibavDictionary() { av_dict_free(&dictionary_); }
    LibavDictionary(const LibavDictionary&) = delete;
    LibavDictionary& operator=(const LibavDictionary&) = delete;

    // Throws std::bad_alloc when libav cannot store the entry.
    void set(const char* key, const char* value) {
        if (av_dict_set(&dictionary_, key, value, 0) < 0) {
            throw std::bad_alloc();
        }
    }
    const char* get(const char* key) const {
        const AVDictionaryEntry* entry = av_dict_get(dictionary_, key, nullptr, 0);
        return entry ? entry->value : nullptr;
    }
    AVDictionary** address() { return &dictionary_; }
    AVDictionary* get() const { return dictionary_; }

private:
    AVDictionary* dictionary_ = nullptr;
};

// Allocation helpers that turn a null result into std::bad_alloc.
inline FramePtr makeFrame() {
    FramePtr frame(av_frame_alloc());
    if (!frame) {
        throw std::bad_alloc();
    }
    return frame;
}

inline PacketPtr makePacket() {
    PacketPtr packet(av_packet_alloc());
    if (!packet) {
        throw std::bad_alloc();
    }
    return packet;
}

} // namespace quilconvert
