#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace quilconvert {

// What a fragmented MP4 or QuickTime file's own boxes state of its tracks' samples. libav gives
// a track that no fragment holds the file's span, as exactly as it gives one an MP4 track whose
// sample table was lost: only the boxes tell a track written empty (ffmpeg writes one where a
// sound ended before the clip began) from one that states samples nobody can read.
// Stateless; any thread.
struct FragmentedMP4 {
    // The IDs (as each track's header states them, libav's AVStream::id) of the tracks that a
    // fragmented file (its movie box holds an mvex box) lists no sample of anywhere: none in the
    // movie box's sample table, none in the runs of any fragment. Empty for a file that is not
    // fragmented, or whose movie or fragment boxes do not read whole (a damaged file states nothing
    // here).
    static std::vector<std::uint32_t> tracksWithoutSamples(const std::filesystem::path& file);
};

} // namespace quilconvert
