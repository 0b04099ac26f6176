#include "QuilConvertCore/Utilities/SoundTrack.hpp"

#include "QuilConvertCore/Utilities/LibavHandles.hpp"
#include "QuilConvertCore/Utilities/LibavRuntime.hpp"
#include "QuilConvertCore/Utilities/PacketReader.hpp"
#include "QuilKit/Utilities/CancellationError.hpp"

#include <algorithm>
#include <filesystem>
#include <new>
#include <string_view>
#include <vector>

namespace quilconvert {
namespace {

std::vector<int> soundTracks(const AVFormatContext& input) {
    std::vector<int> tracks;
    for (unsigned index = 0; index < input.nb_streams; ++index) {
        const AVStream& stream = *input.streams[index];
        if (stream.codecpar->codec_type == AVMEDIA_TYPE_AUDIO && !(stream.disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            tracks.push_back(int(index));
        }
    }
    return tracks;
}

int preferredOf(const std::vector<int>& tracks, int preferred) {
    return std::find(tracks.begin(), tracks.end(), preferred) != tracks.end() ? preferred : tracks.front();
}

} // namespace

int SoundTrack::chosen(const AVFormatContext& input, int preferred, const std::function<bool(int)>& holdsPackets) {
    const std::vector<int> tracks = soundTracks(input);
    if (tracks.empty()) {
        return -1;
    }
    preferred = preferredOf(tracks, preferred);
    if (holdsPackets(preferred)) {
        return preferred;
    }
    const auto holding = std::find_if(tracks.begin(), tracks.end(), holdsPackets);
    return holding != tracks.end() ? *holding : preferred;
}

int SoundTrack::chosen(AVFormatContext& input, int preferred, std::stop_token stop) {
    const std::vector<int> tracks = soundTracks(input);
    if (tracks.empty()) {
        return -1;
    }
    preferred = preferredOf(tracks, preferred);
    // Reading the stream information marks each track it met a packet of. Where it met one of
    // the preferred track, or of none at all, there is nothing to choose between.
    const auto marked = [&](int index) {
        return (input.streams[index]->event_flags & AVSTREAM_EVENT_FLAG_NEW_PACKETS) != 0;
    };
    if (tracks.size() == 1 || marked(preferred) || std::none_of(tracks.begin(), tracks.end(), marked)) {
        return preferred;
    }
    // Another track was met first: whether the preferred one holds anything at all is in its
    // packets, read from an opening of their own so that `input` still starts at the start.
    const std::optional<std::filesystem::path> file = LibavRuntime::openedFile(input);
    if (!file) {
        return preferred;
    }
    FormatInputPtr second;
    try {
        second = LibavRuntime::openLocalInput(*file, stop);
    } catch (const quilkit::CancellationError&) {
        throw;
    } catch (const std::exception&) {
        return preferred; // the caller's reading meets the same trouble and names it
    }
    if (second->nb_streams != input.nb_streams) {
        return preferred;
    }
    for (unsigned index = 0; index < second->nb_streams; ++index) {
        if (std::find(tracks.begin(), tracks.end(), int(index)) == tracks.end()) {
            second->streams[index]->discard = AVDISCARD_ALL;
        }
    }
    std::vector<bool> held(second->nb_streams, false);
    const PacketPtr packet(av_packet_alloc());
    if (!packet) {
        throw std::bad_alloc();
    }
    PacketReader reader(*second);
    for (std::uint64_t count = 0; reader.read(*packet) >= 0; ++count) {
        const int index = packet->stream_index;
        const bool sound = packet->size > 0 && index >= 0 && unsigned(index) < held.size();
        av_packet_unref(packet.get());
        if (sound) {
            held[std::size_t(index)] = true;
            if (index == preferred) {
                return preferred;
            }
        }
        if (count % 256 == 0) {
            quilkit::checkCancellation(stop);
        }
    }
    return chosen(input, preferred, [&](int index) { return bool(held[std::size_t(index)]); });
}

} // namespace quilconvert
