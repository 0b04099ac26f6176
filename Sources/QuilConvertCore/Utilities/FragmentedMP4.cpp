#include "QuilConvertCore/Utilities/FragmentedMP4.hpp"

#include "QuilConvertCore/Utilities/ByteOrder.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quilconvert {
namespace {

// A movie or fragment box read whole; larger ones are no fragmented file's header.
constexpr std::uint64_t largestHeaderBox = 64ull << 20;
// The top-level boxes walked before giving up: a fragment a frame is some thousands an hour.
constexpr int mostTopLevelBoxes = 1 << 20;

struct Box {
    std::string_view type;
    std::string_view payload;
};

// The boxes one after another in `bytes`; empty where one claims more bytes than are there.
std::optional<std::vector<Box>> childrenOf(std::string_view bytes) {
    std::vector<Box> boxes;
    while (!bytes.empty()) {
        if (bytes.size() < 8) {
            return std::nullopt;
        }
        const auto* head = reinterpret_cast<const unsigned char*>(bytes.data());
        std::uint64_t size = bigEndian(head, 4);
        std::size_t header = 8;
        if (size == 1) {
            if (bytes.size() < 16) {
                return std::nullopt;
            }
            size = bigEndian(head + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = bytes.size();
        }
        if (size < header || size > bytes.size()) {
            return std::nullopt;
        }
        boxes.push_back(Box{bytes.substr(4, 4), bytes.substr(header, std::size_t(size) - header)});
        bytes.remove_prefix(std::size_t(size));
    }
    return boxes;
}

std::optional<Box> childOf(std::string_view bytes, std::string_view type) {
    if (const auto boxes = childrenOf(bytes)) {
        for (const Box& box : *boxes) {
            if (box.type == type) {
                return box;
            }
        }
    }
    return std::nullopt;
}

// A full box's 32-bit field at `offset` past its version and flags.
std::optional<std::uint32_t> fieldOf(std::string_view payload, std::size_t offset) {
    if (payload.size() < 4 + offset + 4) {
        return std::nullopt;
    }
    return std::uint32_t(bigEndian(reinterpret_cast<const unsigned char*>(payload.data()) + 4 + offset, 4));
}

// A track's ID from its header box: after the creation and modification times, 4 bytes each
// in version 0 and 8 in version 1.
std::optional<std::uint32_t> trackID(std::string_view trak) {
    const std::optional<Box> header = childOf(trak, "tkhd");
    if (!header || header->payload.empty()) {
        return std::nullopt;
    }
    return fieldOf(header->payload, header->payload[0] == 1 ? 16 : 8);
}

// The samples a track's sample table lists (its sample size box's count); absent where the
// table does not read.
std::optional<std::uint32_t> listedSamples(std::string_view trak) {
    std::optional<Box> at = childOf(trak, "mdia");
    for (const std::string_view type : {"minf", "stbl"}) {
        at = at ? childOf(at->payload, type) : std::nullopt;
    }
    if (!at) {
        return std::nullopt;
    }
    if (const std::optional<Box> sizes = childOf(at->payload, "stsz")) {
        return fieldOf(sizes->payload, 4);
    }
    if (const std::optional<Box> compact = childOf(at->payload, "stz2")) {
        return fieldOf(compact->payload, 4);
    }
    return std::nullopt;
}

} // namespace

std::vector<std::uint32_t> FragmentedMP4::tracksWithoutSamples(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return {};
    }
    std::map<std::uint32_t, std::uint64_t> samples; // by track ID, from the movie box and fragments
    bool fragmented = false;
    bool movie = false;
    for (int walked = 0; walked < mostTopLevelBoxes; ++walked) {
        unsigned char head[16] = {};
        if (!in.read(reinterpret_cast<char*>(head), 8)) {
            break; // the end of the file, between boxes
        }
        std::uint64_t size = bigEndian(head, 4);
        std::uint64_t header = 8;
        if (size == 1) {
            if (!in.read(reinterpret_cast<char*>(head + 8), 8)) {
                return {};
            }
            size = bigEndian(head + 8, 8);
            header = 16;
        }
        const std::string_view type(reinterpret_cast<const char*>(head + 4), 4);
        const bool wanted = type == "moov" || type == "moof";
        if (size == 0 && !wanted) {
            break; // the last box runs to the end of the file
        }
        if (size != 0 && size < header) {
            return {};
        }
        if (!wanted) {
            in.seekg(std::streamoff(size - header), std::ios::cur);
            continue;
        }
        if (size == 0 || size - header > largestHeaderBox) {
            return {};
        }
        std::string payload(std::size_t(size - header), '\0');
        if (!in.read(payload.data(), std::streamsize(payload.size()))) {
            return {}; // cut off inside the box
        }
        const std::optional<std::vector<Box>> children = childrenOf(payload);
        if (!children) {
            return {};
        }
        for (const Box& child : *children) {
            if (type == "moov" && child.type == "mvex") {
                fragmented = true;
            } else if (type == "moov" && child.type == "trak") {
                const std::optional<std::uint32_t> id = trackID(child.payload);
                const std::optional<std::uint32_t> listed = listedSamples(child.payload);
                if (!id || !listed) {
                    return {};
                }
                samples[*id] += *listed;
            } else if (type == "moof" && child.type == "traf") {
                const std::optional<Box> header = childOf(child.payload, "tfhd");
                const std::optional<std::uint32_t> id = header ? fieldOf(header->payload, 0) : std::nullopt;
                const std::optional<std::vector<Box>> parts = childrenOf(child.payload);
                if (!id || !parts) {
                    return {};
                }
                std::uint64_t& count = samples[*id];
                for (const Box& part : *parts) {
                    if (part.type == "trun") {
                        const std::optional<std::uint32_t> run = fieldOf(part.payload, 0);
                        if (!run) {
                            return {};
                        }
                        count += *run;
                    }
                }
            }
        }
        movie = movie || type == "moov";
    }
    if (!movie || !fragmented || in.bad()) {
        return {};
    }
    std::vector<std::uint32_t> empty;
    for (const auto& [id, count] : samples) {
        if (count == 0) {
            empty.push_back(id);
        }
    }
    return empty;
}

} // namespace quilconvert
