#include "QuilConvertCore/Utilities/PacketReader.hpp"

#include "QuilConvertCore/Utilities/LibavRuntime.hpp"

namespace quilconvert {

PacketReader::PacketReader(AVFormatContext& input)
    : input_(input),
      // Only the MOV/MP4 reader walks an index that tells where each sample lies and moves past
      // a sample it could not read; other readers answer the end of their file for good.
      indexed_(LibavRuntime::readsAsMovie(input)),
      delivered_(input.nb_streams, 0) {}

std::int64_t PacketReader::samplesLeft() const {
    std::int64_t left = 0;
    for (unsigned index = 0; index < input_.nb_streams && index < delivered_.size(); ++index) {
        AVStream* stream = input_.streams[index];
        if (stream->discard == AVDISCARD_ALL) {
            continue; // the reader skips these samples without reading them
        }
        const std::int64_t listed = avformat_index_get_entries_count(stream);
        if (listed > delivered_[index]) {
            left += listed - delivered_[index];
        }
    }
    return left - skipped_;
}

int PacketReader::read(AVPacket& packet) {
    while (true) {
        const int read = av_read_frame(&input_, &packet);
        if (read >= 0) {
            if (packet.stream_index >= 0 && unsigned(packet.stream_index) < delivered_.size()) {
                ++delivered_[unsigned(packet.stream_index)];
            }
            return read;
        }
        if (read != AVERROR_EOF || !indexed_ || samplesLeft() <= 0) {
            return read;
        }
        // The sample the reader stopped at was passed over; each asking moves it on by one, so
        // the samples the index lists bound how often this goes round.
        ++skipped_;
    }
}

} // namespace quilconvert
