#pragma once

#include <functional>
#include <stop_token>

extern "C" {
#include <libavformat/avformat.h>
}

namespace quilconvert {

// Which of a source's sound tracks a conversion takes, asked here by every path so that a clip
// gives the same sound whichever engine converts it and whichever check reads it back. A track
// that holds no packet at all (ffmpeg writes one into Matroska or a fragmented MP4 where the
// sound ended before the clip began) is never taken while another holds sound: libav's own
// choice goes by the track marked default, which the empty one often is. Stateless; any thread,
// one input per thread.
class SoundTrack {
public:
    // The sound track to convert: `preferred` (a sound track of `input`, or -1 for the first in
    // the file), unless it holds no packet and another track does; then the first that does. -1
    // when `input` has no sound track (a cover picture is none). Where the stream information
    // does not tell, the packets of a second opening of the same file are read (`input` is not
    // moved), as far as the first packet of `preferred` or the end: a whole read only where the
    // preferred track holds nothing. Throws quilkit::CancellationError on a stop.
    static int chosen(AVFormatContext& input, int preferred = -1, std::stop_token stop = {});

    // The same choice where the caller has read the packets itself: `holdsPackets(index)` says
    // whether any came for the stream.
    static int chosen(const AVFormatContext& input, int preferred, const std::function<bool(int)>& holdsPackets);
};

} // namespace quilconvert
