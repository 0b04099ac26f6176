#pragma once

#include "QuilConvertCore/Utilities/LibavHandles.hpp"

#include <cstdint>
#include <vector>

namespace quilconvert {

// Reads the packets of an opened input one after another, as av_read_frame does, except that an
// MP4 or MOV sample its index places where the file cannot be read (a chunk offset past the
// file's end) does not end the reading: libav's reader answers such a sample with the end of the
// file and, asked again, goes on with the next one. A clip that lost such a chunk is measured whole
// all the same (how long each stream lasts, whether the chunk is followed by samples the file
// holds), so that it is named damaged, not cut short a second in, and so that a target taking only
// its other, whole stream reads all of it. A file cut short still ends where its bytes do: every
// sample past the cut is unreadable, and the reader gives up once the index holds no more.
// One reader per pass over the input, made where the pass starts; confined to the input's thread.
class PacketReader {
public:
    explicit PacketReader(AVFormatContext& input);

    // av_read_frame's answer: >= 0 with a packet in `packet`, AVERROR_EOF at the end of the
    // file, another libav error where reading failed.
    int read(AVPacket& packet);

private:
    // Samples the index still lists for the streams being read, less those already passed over.
    std::int64_t samplesLeft() const;

    AVFormatContext& input_;
    bool indexed_ = false;
    std::vector<std::int64_t> delivered_;
    std::int64_t skipped_ = 0;
};

} // namespace quilconvert
