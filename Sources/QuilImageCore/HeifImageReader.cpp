#include "QuilImageCore/HeifImageReader.hpp"

#include <algorithm>
#include <limits>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <glib.h>
#include <libheif/heif.h>

namespace quilimage {
namespace {

struct ContextCloser {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleCloser {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageCloser {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsCloser {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
using ContextPtr = std::unique_ptr<heif_context, ContextCloser>;
using HandlePtr = std::unique_ptr<heif_image_handle, HandleCloser>;
using ImagePtr = std::unique_ptr<heif_image, ImageCloser>;

void check(const heif_error& error) {
    if (error.code != heif_error_Ok) {
        throw HeifImageReader::Error(error.message ? error.message : "libheif could not read the file");
    }
}

// More than any real file's metadata box holds (a phone's, with a hundred tiles, has a few KiB).
constexpr std::uint64_t maxMetaBytes = 16 * 1024 * 1024;

std::uint64_t bigEndian(std::string_view bytes, std::size_t at, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// The boxes inside `bytes`, each visited with its type and contents until `visit` answers true.
// Stops at the first box that does not fit.
template <typename Visit>
void forEachBox(std::string_view bytes, Visit&& visit) {
    std::size_t at = 0;
    while (at + 8 <= bytes.size()) {
        std::uint64_t size = bigEndian(bytes, at, 4);
        std::size_t header = 8;
        if (size == 1) {
            if (at + 16 > bytes.size()) {
                return;
            }
            size = bigEndian(bytes, at + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = bytes.size() - at;
        }
        if (size < header || size > bytes.size() - at) {
            return;
        }
        if (visit(bytes.substr(at + 4, 4), bytes.substr(at + header, size - header))) {
            return;
        }
        at += size;
    }
}

// The contents of the file's top-level metadata box, when it has one of a sane size.
std::optional<std::string> metaBoxOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::uint64_t at = 0;
    for (int boxes = 0; boxes < 64 && in; ++boxes) {
        char header[16] = {};
        in.seekg(static_cast<std::streamoff>(at));
        in.read(header, 8);
        if (in.gcount() < 8) {
            return std::nullopt;
        }
        const std::string_view head(header, 16);
        std::uint64_t size = bigEndian(head, 0, 4);
        std::uint64_t headerSize = 8;
        if (size == 1) {
            in.read(header + 8, 8);
            if (in.gcount() < 8) {
                return std::nullopt;
            }
            size = bigEndian(head, 8, 8);
            headerSize = 16;
        }
        if (head.substr(4, 4) == "meta") {
            if (size != 0 && (size < headerSize || size - headerSize > maxMetaBytes)) {
                return std::nullopt;
            }
            std::string body(size == 0 ? maxMetaBytes : size - headerSize, '\0');
            in.read(body.data(), static_cast<std::streamsize>(body.size()));
            body.resize(static_cast<std::size_t>(in.gcount()));
            return body;
        }
        if (size < headerSize) {
            return std::nullopt;
        }
        at += size;
    }
    return std::nullopt;
}

// Whether the metadata box names a grid as its primary item (pitm, then the item's infe).
bool primaryIsGrid(std::string_view meta) {
    if (meta.size() < 4) {
        return false;
    }
    meta.remove_prefix(4); // a full box: version and flags
    std::optional<std::uint64_t> primary;
    std::string_view itemInfo;
    forEachBox(meta, [&](std::string_view type, std::string_view body) {
        if (type == "pitm" && body.size() >= 6) {
            primary = body[0] == 0 ? bigEndian(body, 4, 2) : body.size() >= 8 ? bigEndian(body, 4, 4) : 0;
        } else if (type == "iinf") {
            itemInfo = body;
        }
        return false;
    });
    if (!primary || itemInfo.size() < 6) {
        return false;
    }
    const std::size_t countBytes = itemInfo[0] == 0 ? 2 : 4;
    if (itemInfo.size() < 4 + countBytes) {
        return false;
    }
    bool grid = false;
    forEachBox(itemInfo.substr(4 + countBytes), [&](std::string_view type, std::string_view body) {
        if (type != "infe" || body.size() < 4) {
            return false;
        }
        const int version = static_cast<unsigned char>(body[0]);
        if (version < 2) {
            return false; // no item types before version 2
        }
        const std::size_t idBytes = version == 2 ? 2 : 4;
        if (body.size() < 4 + idBytes + 2 + 4) {
            return false;
        }
        if (bigEndian(body, 4, idBytes) != *primary) {
            return false;
        }
        grid = body.substr(4 + idBytes + 2, 4) == "grid";
        return true;
    });
    return grid;
}

// The primary item's id (pitm).
std::optional<std::uint64_t> primaryItemOf(std::string_view meta) {
    std::optional<std::uint64_t> primary;
    forEachBox(meta, [&](std::string_view type, std::string_view body) {
        if (type == "pitm" && body.size() >= 6) {
            primary = body[0] == 0 ? bigEndian(body, 4, 2) : body.size() >= 8 ? bigEndian(body, 4, 4) : 0;
            return true;
        }
        return false;
    });
    return primary;
}

// Whether a thumbnail (an iref "thmb" to the primary item) may be in the file: false only when
// the metadata box reads plainly and names none. libheif's reading of the whole box, which
// lists the thumbnails, takes seconds for a grid of thousands of tiles.
bool mayHaveThumbnail(std::string_view meta) {
    if (meta.size() < 4) {
        return true;
    }
    meta.remove_prefix(4); // a full box: version and flags
    const std::optional<std::uint64_t> primary = primaryItemOf(meta);
    std::optional<std::string_view> references;
    forEachBox(meta, [&](std::string_view type, std::string_view body) {
        if (type == "iref") {
            references = body;
            return true;
        }
        return false;
    });
    if (!primary) {
        return true;
    }
    if (!references) {
        return false;
    }
    if (references->size() < 4 || static_cast<unsigned char>((*references)[0]) > 1) {
        return true;
    }
    const std::size_t idBytes = (*references)[0] == 0 ? 2 : 4;
    bool found = false;
    bool plain = true;
    forEachBox(references->substr(4), [&](std::string_view type, std::string_view body) {
        if (type != "thmb") {
            return false;
        }
        // from, count, then the ids it describes
        if (body.size() < idBytes + 2) {
            plain = false;
            return true;
        }
        const std::uint64_t count = bigEndian(body, idBytes, 2);
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::size_t at = idBytes + 2 + static_cast<std::size_t>(i) * idBytes;
            if (at + idBytes > body.size()) {
                plain = false;
                return true;
            }
            if (bigEndian(body, at, idBytes) == *primary) {
                found = true;
                return true;
            }
        }
        return false;
    });
    return found || !plain;
}

// The quarter turns anticlockwise (irot) that are the primary picture's only transformation; 0
// without any. Nothing when it has others (a mirror, a crop) or they cannot be read: libheif
// then applies them all.
std::optional<int> plainQuarterTurnsOf(std::string_view meta) {
    if (meta.size() < 4) {
        return std::nullopt;
    }
    meta.remove_prefix(4);
    const std::optional<std::uint64_t> primary = primaryItemOf(meta);
    std::string_view properties, associations;
    forEachBox(meta, [&](std::string_view type, std::string_view body) {
        if (type == "iprp") {
            forEachBox(body, [&](std::string_view inner, std::string_view contents) {
                if (inner == "ipco") {
                    properties = contents;
                } else if (inner == "ipma" && associations.empty()) {
                    associations = contents;
                }
                return false;
            });
            return true;
        }
        return false;
    });
    if (!primary || properties.empty() || associations.size() < 8) {
        return std::nullopt;
    }
    std::vector<std::string_view> types, bodies;
    forEachBox(properties, [&](std::string_view type, std::string_view body) {
        types.push_back(type);
        bodies.push_back(body);
        return false;
    });
    const int version = static_cast<unsigned char>(associations[0]);
    const bool wideIndex = (static_cast<unsigned char>(associations[3]) & 1) != 0;
    const std::size_t idBytes = version < 1 ? 2 : 4, indexBytes = wideIndex ? 2 : 1;
    std::size_t at = 8;
    const std::uint64_t entries = bigEndian(associations, 4, 4);
    for (std::uint64_t entry = 0; entry < entries; ++entry) {
        if (at + idBytes + 1 > associations.size()) {
            return std::nullopt;
        }
        const std::uint64_t item = bigEndian(associations, at, idBytes);
        const std::size_t count = static_cast<unsigned char>(associations[at + idBytes]);
        at += idBytes + 1;
        if (at + count * indexBytes > associations.size()) {
            return std::nullopt;
        }
        if (item != *primary) {
            at += count * indexBytes;
            continue;
        }
        int turns = 0;
        bool turned = false;
        for (std::size_t i = 0; i < count; ++i, at += indexBytes) {
            const std::uint64_t index = bigEndian(associations, at, indexBytes) & (wideIndex ? 0x7FFF : 0x7F);
            if (index == 0 || index > types.size()) {
                return std::nullopt;
            }
            const std::string_view type = types[index - 1];
            if (type == "imir" || type == "clap" || (type == "irot" && (turned || bodies[index - 1].empty()))) {
                return std::nullopt;
            }
            if (type == "irot") {
                turned = true;
                turns = static_cast<unsigned char>(bodies[index - 1][0]) & 3;
            }
        }
        return turns;
    }
    return std::nullopt;
}

ContextPtr readContext(const std::filesystem::path& path, int threads) {
    ContextPtr context(heif_context_alloc());
    if (!context) {
        throw HeifImageReader::Error("libheif could not start");
    }
    heif_context_set_max_decoding_threads(context.get(), std::max(1, threads));
    // libheif's own limit (16384 px a side) would refuse a whole panorama; the caller has already
    // held the picture to its pixel budget.
    heif_context_set_maximum_image_size_limit(context.get(), std::numeric_limits<int>::max());
    check(heif_context_read_from_file(context.get(), path.c_str(), nullptr));
    return context;
}

HandlePtr primaryOf(heif_context* context) {
    heif_image_handle* handle = nullptr;
    check(heif_context_get_primary_image_handle(context, &handle));
    return HandlePtr(handle);
}

void releaseDecoded(VipsImage*, gpointer image) { heif_image_release(static_cast<heif_image*>(image)); }
void freeCopy(VipsImage*, gpointer pixels) { g_free(pixels); }

// A grid primary picture laid out plainly enough that each tile, decoded as a picture of its own
// by libheif, gives exactly the pixels libheif's whole-grid decode puts in its place: tiles of
// one even size without transformations, alpha or other auxiliary pictures, each described by
// the grid's colour matrix or by none, each coded in one piece of the file. libheif 1.15 pastes a
// grid and converts it to RGB on one thread; tiles decoded one by one convert on as many threads
// as there are.
struct TileGrid {
    int columns = 0;
    int rows = 0;
    int width = 0;
    int height = 0;
    int tileWidth = 0;
    int tileHeight = 0;
    // Bits per luma sample of every tile, as their decoder configurations say.
    int depth = 0;
    std::vector<std::uint32_t> tiles;
    // Per tile: its property boxes, whole, each with its essential flag, and where its coded
    // data lies in the file.
    struct Tile {
        std::vector<std::pair<std::string, bool>> properties;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };
    std::vector<Tile> tileData;
};

// More than any tile's coded data (a 512 px tile of a phone photo has a few hundred KiB).
constexpr std::uint64_t maxTileBytes = 256 * 1024 * 1024;

// Larger than any grid libheif decodes; such a file goes to libheif whole for its judgement.
constexpr std::int64_t maxGridPixels = std::int64_t(1) << 28;

// The boxes inside `bytes` as a list, or nothing when one does not fit exactly.
std::optional<std::vector<std::pair<std::string_view, std::string_view>>> boxesIn(std::string_view bytes) {
    std::vector<std::pair<std::string_view, std::string_view>> boxes;
    std::size_t used = 0;
    forEachBox(bytes, [&](std::string_view type, std::string_view body) {
        boxes.emplace_back(type, body);
        used = static_cast<std::size_t>(body.data() + body.size() - bytes.data());
        return false;
    });
    if (used != bytes.size()) {
        return std::nullopt;
    }
    return boxes;
}

// The whole boxes (header and contents) inside `bytes`, which boxesIn has accepted.
std::vector<std::string_view> wholeBoxesIn(std::string_view bytes) {
    std::vector<std::string_view> boxes;
    std::size_t start = 0;
    forEachBox(bytes, [&](std::string_view, std::string_view body) {
        const auto end = static_cast<std::size_t>(body.data() + body.size() - bytes.data());
        boxes.push_back(bytes.substr(start, end - start));
        start = end;
        return false;
    });
    return boxes;
}

// Reads big-endian fields from a box's contents, failing (not throwing) past its end.
class FieldReader {
public:
    explicit FieldReader(std::string_view bytes) : bytes_(bytes) {}
    std::optional<std::uint64_t> next(std::size_t count) {
        if (count > 8 || count > bytes_.size() - at_) {
            return std::nullopt;
        }
        const std::uint64_t value = bigEndian(bytes_, at_, count);
        at_ += count;
        return value;
    }
    std::size_t position() const { return at_; }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

// Where an item's data lies: one extent in the file, or inside the metadata's idat box.
struct ItemExtent {
    bool inMeta = false;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// Items and extents one iloc box may list: a phone's grid has a few hundred tiles of one extent
// each. An extent whose fields are all of size 0 takes no bytes, so a crafted box of a few
// megabytes can state 65535 of them for each of a million items; a walk past this is refused.
constexpr std::uint64_t maxIlocEntries = 1u << 20;

// Every item's one extent from the iloc box, nothing for an item with several, another
// construction method or a data reference; nothing at all when the box does not read or lists
// more than maxIlocEntries.
std::optional<std::map<std::uint32_t, std::optional<ItemExtent>>> extentsOf(std::string_view iloc) {
    FieldReader in(iloc);
    const auto version = in.next(1);
    in.next(3);
    const auto sizes = in.next(1), moreSizes = in.next(1);
    if (!version || *version > 2 || !sizes || !moreSizes) {
        return std::nullopt;
    }
    const std::size_t offsetSize = *sizes >> 4, lengthSize = *sizes & 15, baseSize = *moreSizes >> 4;
    const std::size_t indexSize = *version >= 1 ? (*moreSizes & 15) : 0;
    const auto count = in.next(*version < 2 ? 2 : 4);
    if (!count) {
        return std::nullopt;
    }
    std::map<std::uint32_t, std::optional<ItemExtent>> extents;
    std::uint64_t entries = 0;
    for (std::uint64_t i = 0; i < *count; ++i) {
        const auto id = in.next(*version < 2 ? 2 : 4);
        std::optional<std::uint64_t> method = 0;
        if (*version >= 1) {
            method = in.next(2);
        }
        const auto reference = in.next(2);
        const auto base = baseSize ? in.next(baseSize) : std::optional<std::uint64_t>(0);
        const auto pieces = in.next(2);
        if (!id || !method || !reference || !base || !pieces) {
            return std::nullopt;
        }
        entries += 1 + *pieces;
        if (entries > maxIlocEntries) {
            return std::nullopt;
        }
        std::optional<ItemExtent> found;
        for (std::uint64_t e = 0; e < *pieces; ++e) {
            if (indexSize && !in.next(indexSize)) {
                return std::nullopt;
            }
            const auto offset = offsetSize ? in.next(offsetSize) : std::optional<std::uint64_t>(0);
            const auto length = lengthSize ? in.next(lengthSize) : std::optional<std::uint64_t>(0);
            if (!offset || !length) {
                return std::nullopt;
            }
            if (*offset <= UINT64_MAX - *base) {
                found = ItemExtent{(*method & 15) == 1, *base + *offset, *length};
            }
        }
        if (extents.count(static_cast<std::uint32_t>(*id)) != 0) {
            return std::nullopt;
        }
        const bool plain = *pieces == 1 && *reference == 0 && (*method & 15) <= 1 && found && found->length != 0;
        extents[static_cast<std::uint32_t>(*id)] = plain ? found : std::nullopt;
    }
    return extents;
}

// The grid the metadata box `meta` of the file at `path` makes its primary picture,
// when it is laid out plainly (see TileGrid); nothing for any other file.
std::optional<TileGrid> tileGridOf(const std::filesystem::path& path, std::string_view meta) {
    if (meta.size() < 4 || meta[0] != 0) {
        return std::nullopt;
    }
    const auto children = boxesIn(meta.substr(4));
    if (!children) {
        return std::nullopt;
    }
    std::optional<std::string_view> pitm, iinf, iref, iprp, iloc, idat;
    for (const auto& [type, body] : *children) {
        std::optional<std::string_view>* slot = type == "pitm"   ? &pitm
                                                : type == "iinf" ? &iinf
                                                : type == "iref" ? &iref
                                                : type == "iprp" ? &iprp
                                                : type == "iloc" ? &iloc
                                                : type == "idat" ? &idat
                                                                 : nullptr;
        if (slot) {
            if (*slot) {
                return std::nullopt; // twice: not a plain file
            }
            *slot = body;
        }
    }
    if (!pitm || !iinf || !iref || !iprp || !iloc) {
        return std::nullopt;
    }
    TileGrid grid;

    // The primary item.
    FieldReader pitmIn(*pitm);
    const auto pitmVersion = pitmIn.next(1);
    pitmIn.next(3);
    if (!pitmVersion || *pitmVersion > 1) {
        return std::nullopt;
    }
    const auto primaryId = pitmIn.next(*pitmVersion == 0 ? 2 : 4);
    if (!primaryId || pitmIn.position() != pitm->size()) {
        return std::nullopt;
    }
    const auto primary = static_cast<std::uint32_t>(*primaryId);

    // Item types.
    struct ItemInfo {
        std::string_view type;
    };
    // Looked up by id: a metadata box of a few megabytes lists hundreds of thousands of items,
    // and a search through all of them for each took minutes.
    std::unordered_map<std::uint32_t, ItemInfo> items;
    if (iinf->size() < 4 || static_cast<unsigned char>((*iinf)[0]) > 1) {
        return std::nullopt;
    }
    const std::size_t countBytes = (*iinf)[0] == 0 ? 2 : 4;
    if (iinf->size() < 4 + countBytes) {
        return std::nullopt;
    }
    const auto infes = boxesIn(iinf->substr(4 + countBytes));
    if (!infes || infes->size() != bigEndian(*iinf, 4, countBytes)) {
        return std::nullopt;
    }
    for (const auto& [type, body] : *infes) {
        if (type != "infe" || body.size() < 4) {
            return std::nullopt;
        }
        const int version = static_cast<unsigned char>(body[0]);
        if (version != 2 && version != 3) {
            return std::nullopt;
        }
        const std::size_t idBytes = version == 2 ? 2 : 4;
        if (body.size() < 4 + idBytes + 2 + 4) {
            return std::nullopt;
        }
        const auto id = static_cast<std::uint32_t>(bigEndian(body, 4, idBytes));
        if (!items.emplace(id, ItemInfo{body.substr(4 + idBytes + 2, 4)}).second) {
            return std::nullopt;
        }
    }
    const auto infoOf = [&](std::uint32_t id) -> const ItemInfo* {
        const auto found = items.find(id);
        return found == items.end() ? nullptr : &found->second;
    };
    const ItemInfo* primaryInfo = infoOf(primary);
    if (!primaryInfo || primaryInfo->type != "grid") {
        return std::nullopt;
    }

    // The tiles, in the order the grid fills its rows; no other picture may refer to the grid or
    // its tiles (an alpha plane, a depth map) beyond thumbnails and metadata describing it.
    if (iref->size() < 4 || static_cast<unsigned char>((*iref)[0]) > 1) {
        return std::nullopt;
    }
    const std::size_t refIdBytes = (*iref)[0] == 0 ? 2 : 4;
    const auto references = boxesIn(iref->substr(4));
    if (!references) {
        return std::nullopt;
    }
    std::vector<std::pair<std::string_view, std::vector<std::uint32_t>>> linked; // type, from + to
    for (const auto& [type, body] : *references) {
        FieldReader in(body);
        const auto from = in.next(refIdBytes), count = in.next(2);
        if (!from || !count) {
            return std::nullopt;
        }
        std::vector<std::uint32_t> ids{static_cast<std::uint32_t>(*from)};
        for (std::uint64_t i = 0; i < *count; ++i) {
            const auto to = in.next(refIdBytes);
            if (!to) {
                return std::nullopt;
            }
            ids.push_back(static_cast<std::uint32_t>(*to));
        }
        if (in.position() != body.size()) {
            return std::nullopt;
        }
        if (type == "dimg" && ids.front() == primary) {
            if (!grid.tiles.empty()) {
                return std::nullopt;
            }
            grid.tiles.assign(ids.begin() + 1, ids.end());
            continue;
        }
        linked.emplace_back(type, std::move(ids));
    }
    if (grid.tiles.empty()) {
        return std::nullopt;
    }
    const std::unordered_set<std::uint32_t> tileIds(grid.tiles.begin(), grid.tiles.end());
    for (const auto& [type, ids] : linked) {
        if (type == "thmb" || type == "cdsc") {
            continue;
        }
        for (const std::uint32_t id : ids) {
            if (id == primary || tileIds.contains(id)) {
                return std::nullopt;
            }
        }
    }

    // The grid's layout, from its own data.
    const auto extents = extentsOf(*iloc);
    if (!extents || extents->count(primary) == 0) {
        return std::nullopt;
    }
    const std::optional<ItemExtent> gridData = extents->at(primary);
    if (!gridData || gridData->length > 16) {
        return std::nullopt;
    }
    std::string descriptor(static_cast<std::size_t>(gridData->length), '\0');
    if (gridData->inMeta) {
        if (!idat || gridData->offset > idat->size() || gridData->length > idat->size() - gridData->offset) {
            return std::nullopt;
        }
        descriptor = std::string(idat->substr(static_cast<std::size_t>(gridData->offset),
                                              static_cast<std::size_t>(gridData->length)));
    } else {
        std::ifstream in(path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(gridData->offset));
        in.read(descriptor.data(), static_cast<std::streamsize>(descriptor.size()));
        if (!in || in.gcount() != static_cast<std::streamsize>(descriptor.size())) {
            return std::nullopt;
        }
    }
    FieldReader gridIn(descriptor);
    const auto gridVersion = gridIn.next(1), gridFlags = gridIn.next(1), rowsLess = gridIn.next(1),
               columnsLess = gridIn.next(1);
    if (!gridVersion || *gridVersion != 0 || !gridFlags || !rowsLess || !columnsLess) {
        return std::nullopt;
    }
    const std::size_t sizeBytes = (*gridFlags & 1) ? 4 : 2;
    const auto gridWidth = gridIn.next(sizeBytes), gridHeight = gridIn.next(sizeBytes);
    if (!gridWidth || !gridHeight || gridIn.position() != descriptor.size() || *gridWidth == 0 ||
        *gridHeight == 0 || *gridWidth > 0x7FFFFFFF || *gridHeight > 0x7FFFFFFF ||
        std::int64_t(*gridWidth) * std::int64_t(*gridHeight) > maxGridPixels) {
        return std::nullopt;
    }
    grid.rows = static_cast<int>(*rowsLess) + 1;
    grid.columns = static_cast<int>(*columnsLess) + 1;
    grid.width = static_cast<int>(*gridWidth);
    grid.height = static_cast<int>(*gridHeight);
    if (grid.tiles.size() != static_cast<std::size_t>(grid.rows) * static_cast<std::size_t>(grid.columns)) {
        return std::nullopt;
    }

    // The properties: the grid's may turn it (handled by the caller) and describe its colour;
    // every tile's must be a coded picture of the same size and colour matrix.
    std::optional<std::string_view> ipco, ipma;
    const auto iprpChildren = boxesIn(*iprp);
    if (!iprpChildren) {
        return std::nullopt;
    }
    for (const auto& [type, body] : *iprpChildren) {
        auto* slot = type == "ipco" ? &ipco : type == "ipma" ? &ipma : nullptr;
        if (!slot || *slot) {
            return std::nullopt;
        }
        *slot = body;
    }
    if (!ipco || !ipma) {
        return std::nullopt;
    }
    const auto properties = boxesIn(*ipco);
    if (!properties) {
        return std::nullopt;
    }
    const std::vector<std::string_view> wholeProperties = wholeBoxesIn(*ipco);
    FieldReader ipmaIn(*ipma);
    const auto ipmaVersion = ipmaIn.next(1), ipmaFlags = ipmaIn.next(3), entries = ipmaIn.next(4);
    if (!ipmaVersion || *ipmaVersion > 1 || !ipmaFlags || !entries) {
        return std::nullopt;
    }
    const bool wideIndex = (*ipmaFlags & 1) != 0;
    const auto colourMatrixOf = [](std::string_view colr) {
        return colr.substr(0, 4) == "nclx" ? std::optional<std::string_view>(colr) : std::nullopt;
    };
    std::optional<std::string_view> gridMatrix;
    std::map<std::uint32_t, std::vector<std::pair<std::string, bool>>> tileProperties;
    bool gridDescribed = false;
    for (std::uint64_t entry = 0; entry < *entries; ++entry) {
        const auto item = ipmaIn.next(*ipmaVersion < 1 ? 2 : 4), count = ipmaIn.next(1);
        if (!item || !count) {
            return std::nullopt;
        }
        std::vector<std::pair<std::size_t, bool>> associated;
        for (std::uint64_t i = 0; i < *count; ++i) {
            const auto index = ipmaIn.next(wideIndex ? 2 : 1);
            if (!index) {
                return std::nullopt;
            }
            const std::uint64_t number = *index & (wideIndex ? 0x7FFF : 0x7F);
            if (number > properties->size()) {
                return std::nullopt;
            }
            if (number != 0) {
                associated.emplace_back(static_cast<std::size_t>(number - 1), (*index >> (wideIndex ? 15 : 7)) != 0);
            }
        }
        const auto id = static_cast<std::uint32_t>(*item);
        if (id == primary) {
            if (gridDescribed) {
                return std::nullopt;
            }
            gridDescribed = true;
            for (const auto& [p, essential] : associated) {
                const auto& [type, body] = (*properties)[p];
                if (type == "colr") {
                    if (const auto matrix = colourMatrixOf(body)) {
                        if (gridMatrix) {
                            return std::nullopt;
                        }
                        gridMatrix = matrix;
                    }
                } else if (type != "ispe" && type != "irot" && type != "pixi") {
                    return std::nullopt; // a mirror, a crop, or something unknown: libheif's business
                }
            }
            continue;
        }
        if (!tileIds.contains(id)) {
            continue;
        }
        if (tileProperties.count(id) != 0) {
            return std::nullopt;
        }
        auto& own = tileProperties[id];
        std::optional<std::string_view> matrix;
        int width = 0, height = 0;
        bool coded = false;
        for (const auto& [p, essential] : associated) {
            const auto& [type, body] = (*properties)[p];
            own.emplace_back(std::string(wholeProperties[p]), essential);
            if (type == "hvcC") {
                // bitDepthLumaMinus8 in the low bits of the 18th byte
                if (coded || body.size() < 23) {
                    return std::nullopt;
                }
                coded = true;
                const int depth = (static_cast<unsigned char>(body[17]) & 7) + 8;
                if (grid.depth != 0 && depth != grid.depth) {
                    return std::nullopt;
                }
                grid.depth = depth;
            } else if (type == "ispe") {
                if (body.size() != 12 || width != 0) {
                    return std::nullopt;
                }
                width = static_cast<int>(std::min<std::uint64_t>(bigEndian(body, 4, 4), 0x7FFFFFFF));
                height = static_cast<int>(std::min<std::uint64_t>(bigEndian(body, 8, 4), 0x7FFFFFFF));
            } else if (type == "colr") {
                if (const auto own = colourMatrixOf(body)) {
                    if (matrix) {
                        return std::nullopt;
                    }
                    matrix = own;
                }
            } else if (type != "pixi") {
                return std::nullopt;
            }
        }
        // libheif converts a grid by its tiles' own colour matrix; a tile that says none takes
        // the default either way, whatever the grid says.
        if (!coded || width <= 0 || height <= 0 || (matrix && matrix != gridMatrix)) {
            return std::nullopt;
        }
        if (grid.tileWidth == 0) {
            grid.tileWidth = width;
            grid.tileHeight = height;
        } else if (width != grid.tileWidth || height != grid.tileHeight) {
            return std::nullopt;
        }
    }
    if (!gridDescribed) {
        return std::nullopt;
    }
    // The tiles cover the grid, and every column and row of tiles shows in it. A tile of an odd
    // size shares its last chroma sample with the next tile once libheif pastes them together.
    if (grid.tileWidth % 2 != 0 || grid.tileHeight % 2 != 0 ||
        std::int64_t(grid.tileWidth) * grid.columns < grid.width ||
        std::int64_t(grid.tileHeight) * grid.rows < grid.height ||
        std::int64_t(grid.tileWidth) * (grid.columns - 1) >= grid.width ||
        std::int64_t(grid.tileHeight) * (grid.rows - 1) >= grid.height) {
        return std::nullopt;
    }
    for (const std::uint32_t tile : grid.tiles) {
        const ItemInfo* info = infoOf(tile);
        const auto properties = tileProperties.find(tile);
        const auto extent = extents->find(tile);
        if (!info || info->type != "hvc1" || tile == primary || properties == tileProperties.end() ||
            extent == extents->end() || !extent->second || extent->second->inMeta ||
            extent->second->length > maxTileBytes) {
            return std::nullopt;
        }
        grid.tileData.push_back({properties->second, extent->second->offset, extent->second->length});
    }
    return grid;
}

struct DescriptorCloser {
    void operator()(const int* fd) const {
        ::close(*fd);
        delete fd;
    }
};

void putBigEndian(std::string& out, std::uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
    }
}

std::string boxOf(std::string_view type, std::string_view contents) {
    std::string box;
    putBigEndian(box, 8 + contents.size(), 4);
    box.append(type);
    box.append(contents);
    return box;
}

std::string fullBoxOf(std::string_view type, std::string_view contents) {
    return boxOf(type, std::string(4, '\0') + std::string(contents));
}

// `tile` of `grid` as a HEIF file of its own: the tile as its one, primary picture, with its own
// properties and coded data. libheif reads a whole file before it decodes any of it, so each
// tile gets a file of its own size rather than the photo's. Nothing when the data cannot be read.
std::optional<std::string> fileOfTile(int fd, const TileGrid::Tile& tile) {
    if (tile.properties.size() > 127) {
        return std::nullopt;
    }
    std::string properties, association;
    putBigEndian(association, 1, 4); // one item
    putBigEndian(association, 1, 2); // its id
    putBigEndian(association, tile.properties.size(), 1);
    for (std::size_t i = 0; i < tile.properties.size(); ++i) {
        properties += tile.properties[i].first;
        putBigEndian(association, (i + 1) | (tile.properties[i].second ? 0x80 : 0), 1);
    }
    std::string handler(4, '\0');
    handler += "pict";
    handler += std::string(13, '\0');
    std::string info;
    putBigEndian(info, 1, 2);
    std::string entry;
    putBigEndian(entry, 0x02000000, 4); // version 2, visible
    putBigEndian(entry, 1, 2);
    putBigEndian(entry, 0, 2);
    entry += "hvc1";
    entry.push_back('\0');
    info += boxOf("infe", entry);
    std::string primary;
    putBigEndian(primary, 1, 2);
    const std::string ftyp = boxOf("ftyp", std::string("heic\0\0\0\0mif1heic", 16));
    const auto metaFor = [&](std::uint64_t dataAt) {
        std::string location;
        putBigEndian(location, 0x44, 1); // 4-byte offsets and lengths
        putBigEndian(location, 0, 1);
        putBigEndian(location, 1, 2);
        putBigEndian(location, 1, 2);
        putBigEndian(location, 0, 2);
        putBigEndian(location, 1, 2);
        putBigEndian(location, dataAt, 4);
        putBigEndian(location, tile.length, 4);
        return fullBoxOf("meta", fullBoxOf("hdlr", handler) + fullBoxOf("pitm", primary) +
                                     fullBoxOf("iinf", info) +
                                     boxOf("iprp", boxOf("ipco", properties) + fullBoxOf("ipma", association)) +
                                     fullBoxOf("iloc", location));
    };
    const std::uint64_t dataAt = ftyp.size() + metaFor(0).size() + 8;
    if (tile.length > UINT32_MAX - dataAt) {
        return std::nullopt;
    }
    std::string file = ftyp + metaFor(dataAt);
    putBigEndian(file, 8 + tile.length, 4);
    file += "mdat";
    const std::size_t start = file.size();
    file.resize(start + static_cast<std::size_t>(tile.length));
    for (std::size_t done = 0; done < tile.length;) {
        const ssize_t got = ::pread(fd, file.data() + start + done, static_cast<std::size_t>(tile.length) - done,
                                    static_cast<off_t>(tile.offset + done));
        if (got <= 0) {
            return std::nullopt; // the tile's data runs past the end of the file
        }
        done += static_cast<std::size_t>(got);
    }
    return file;
}

// Decodes `tile` of `grid` into its place in `pixels` (rows of `row` bytes, `bands` samples of
// `depth` bits). False when libheif cannot, or gives anything else than the tile promised.
bool decodeTileInto(int fd, const TileGrid& grid, std::size_t tile, int depth, int bands, std::uint8_t* pixels,
                    std::size_t row) {
    const std::optional<std::string> file = fileOfTile(fd, grid.tileData[tile]);
    ContextPtr context(heif_context_alloc());
    if (!file || !context) {
        return false;
    }
    heif_context_set_max_decoding_threads(context.get(), 1);
    if (heif_context_read_from_memory_without_copy(context.get(), file->data(), file->size(), nullptr).code !=
        heif_error_Ok) {
        return false;
    }
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) {
        return false;
    }
    const HandlePtr handle(rawHandle);
    if (heif_image_handle_get_luma_bits_per_pixel(handle.get()) != depth ||
        heif_image_handle_has_alpha_channel(handle.get()) != 0) {
        return false;
    }
    const bool deep = depth > 8;
    heif_image* rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                          deep ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGB, nullptr)
            .code != heif_error_Ok) {
        return false;
    }
    const ImagePtr decoded(rawImage);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
    if (!plane || heif_image_get_width(decoded.get(), heif_channel_interleaved) != grid.tileWidth ||
        heif_image_get_height(decoded.get(), heif_channel_interleaved) != grid.tileHeight) {
        return false;
    }
    const int left = static_cast<int>(tile % static_cast<std::size_t>(grid.columns)) * grid.tileWidth;
    const int top = static_cast<int>(tile / static_cast<std::size_t>(grid.columns)) * grid.tileHeight;
    const int width = std::min(grid.tileWidth, grid.width - left);
    const int height = std::min(grid.tileHeight, grid.height - top);
    const std::size_t sampleBytes = deep ? 2 : 1;
    const std::size_t span = static_cast<std::size_t>(width) * static_cast<std::size_t>(bands) * sampleBytes;
    const int shift = 16 - depth;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* from = plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
        std::uint8_t* to = pixels + static_cast<std::size_t>(top + y) * row +
                           static_cast<std::size_t>(left) * static_cast<std::size_t>(bands) * sampleBytes;
        if (!deep) {
            std::memcpy(to, from, span);
            continue;
        }
        auto* samples = reinterpret_cast<std::uint16_t*>(to);
        for (std::size_t i = 0; i < span / 2; ++i) {
            const auto value = static_cast<std::uint16_t>(from[2 * i] | from[2 * i + 1] << 8);
            samples[i] = static_cast<std::uint16_t>(value << shift);
        }
    }
    return true;
}

// The grid decoded tile by tile on up to `threads` threads, in the form decodePrimary gives
// (before any turn); nothing when any tile fails, so that libheif judges the whole file.
std::optional<vips::VImage> decodeTiles(const std::filesystem::path& path, const TileGrid& grid, int threads) {
    const int depth = grid.depth;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    const std::unique_ptr<const int, DescriptorCloser> descriptor(new int(fd));
    const bool deep = depth > 8;
    const int bands = 3;
    const std::size_t row = static_cast<std::size_t>(grid.width) * bands * (deep ? 2 : 1);
    auto* pixels = static_cast<std::uint8_t*>(g_try_malloc(row * static_cast<std::size_t>(grid.height)));
    if (!pixels) {
        return std::nullopt;
    }
    std::unique_ptr<std::uint8_t, decltype(&g_free)> owned(pixels, &g_free);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        try {
            for (std::size_t tile; !failed && (tile = next++) < grid.tiles.size();) {
                if (!decodeTileInto(fd, grid, tile, depth, bands, pixels, row)) {
                    failed = true;
                }
            }
        } catch (const std::bad_alloc&) {
            failed = true;
        }
    };
    {
        const std::size_t helpers =
            std::min<std::size_t>(static_cast<std::size_t>(std::max(1, threads)), grid.tiles.size()) - 1;
        std::vector<std::jthread> workers;
        workers.reserve(helpers);
        for (std::size_t i = 0; i < helpers; ++i) {
            try {
                workers.emplace_back(work);
            } catch (const std::system_error&) {
                break; // no more threads to be had: the ones running share the tiles
            }
        }
        work();
    }
    if (failed) {
        return std::nullopt;
    }
    VipsImage* image = vips_image_new_from_memory(pixels, row * static_cast<std::size_t>(grid.height), grid.width,
                                                  grid.height, bands, deep ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
    if (!image) {
        vips_error_clear();
        return std::nullopt;
    }
    g_signal_connect(image, "postclose", G_CALLBACK(freeCopy), owned.release());
    return vips::VImage(image).copy(
        vips::VImage::option()->set("interpretation", deep ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB));
}

// `image` turned by `quarterTurns` anticlockwise, as irot counts them.
vips::VImage turned(const vips::VImage& image, int quarterTurns) {
    switch (quarterTurns) {
    case 1: return image.rot(VIPS_ANGLE_D270); // libvips counts clockwise
    case 2: return image.rot(VIPS_ANGLE_D180);
    case 3: return image.rot(VIPS_ANGLE_D90);
    default: return image;
    }
}

} // namespace

HeifImageReader::Layout HeifImageReader::layoutOf(const std::filesystem::path& path) {
    Layout layout;
    const std::optional<std::string> meta = metaBoxOf(path);
    if (!meta) {
        return layout;
    }
    layout.tiled = primaryIsGrid(*meta);
    if (!mayHaveThumbnail(*meta)) {
        return layout;
    }
    try {
        const ContextPtr context = readContext(path, 1);
        const HandlePtr primary = primaryOf(context.get());
        const int count = heif_image_handle_get_number_of_thumbnails(primary.get());
        if (count > 0) {
            std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
            heif_image_handle_get_list_of_thumbnail_IDs(primary.get(), ids.data(), count);
            for (const heif_item_id id : ids) {
                heif_image_handle* raw = nullptr;
                if (heif_image_handle_get_thumbnail(primary.get(), id, &raw).code != heif_error_Ok) {
                    continue;
                }
                const HandlePtr thumbnail(raw);
                const int width = heif_image_handle_get_width(thumbnail.get());
                const int height = heif_image_handle_get_height(thumbnail.get());
                if (std::int64_t(width) * height > std::int64_t(layout.thumbnailWidth) * layout.thumbnailHeight) {
                    layout.thumbnailWidth = width;
                    layout.thumbnailHeight = height;
                }
            }
        }
    } catch (const Error&) {
        return {};
    }
    return layout;
}

vips::VImage HeifImageReader::decodePrimary(const std::filesystem::path& path, int threads) {
    // libheif turns the whole picture on one thread after its tiles are decoded; a plain quarter
    // turn is lossless, and libvips makes it on all the job's threads while it writes.
    const std::optional<std::string> meta = metaBoxOf(path);
    std::optional<int> turns;
    if (meta) {
        turns = plainQuarterTurnsOf(*meta);
    }
    const int quarterTurns = turns ? *turns : 0;
    if (turns) {
        if (const std::optional<TileGrid> grid = tileGridOf(path, *meta)) {
            if (std::optional<vips::VImage> tiles = decodeTiles(path, *grid, threads)) {
                return turned(*tiles, quarterTurns);
            }
        }
    }
    const ContextPtr context = readContext(path, threads);
    const HandlePtr primary = primaryOf(context.get());
    const bool alpha = heif_image_handle_has_alpha_channel(primary.get()) != 0;
    const int depth = heif_image_handle_get_luma_bits_per_pixel(primary.get());
    const bool deep = depth > 8;
    if (depth < 1 || depth > 16) {
        throw Error("the picture's bit depth is not one we read");
    }
    heif_chroma chroma = alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB;
    if (deep) {
        chroma = alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE;
    }
    const std::unique_ptr<heif_decoding_options, OptionsCloser> options(heif_decoding_options_alloc());
    options->ignore_transformations = turns ? 1 : 0;
    heif_image* raw = nullptr;
    check(heif_decode_image(primary.get(), &raw, heif_colorspace_RGB, chroma, options.get()));
    ImagePtr decoded(raw);

    const int width = heif_image_get_width(decoded.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(decoded.get(), heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
    if (!plane || width <= 0 || height <= 0) {
        throw Error("libheif gave no pixels");
    }
    const int bands = alpha ? 4 : 3;
    const std::size_t sampleBytes = deep ? 2 : 1;
    const std::size_t row = static_cast<std::size_t>(width) * bands * sampleBytes;
    const VipsBandFormat format = deep ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR;

    VipsImage* image = nullptr;
    if (!deep && static_cast<std::size_t>(stride) == row) {
        // libheif's rows are packed already: libvips reads them where they are.
        image = vips_image_new_from_memory(plane, row * static_cast<std::size_t>(height), width, height, bands, format);
        if (!image) {
            throw Error("libvips could not take the decoded picture");
        }
        g_signal_connect(image, "postclose", G_CALLBACK(releaseDecoded), decoded.release());
    } else {
        auto* pixels = static_cast<std::uint8_t*>(g_try_malloc(row * static_cast<std::size_t>(height)));
        if (!pixels) {
            throw Error("no memory for the decoded picture");
        }
        const int shift = 16 - depth;
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* from = plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
            std::uint8_t* to = pixels + static_cast<std::size_t>(y) * row;
            if (!deep) {
                std::memcpy(to, from, row);
                continue;
            }
            // Little-endian samples of `depth` bits to native 16-bit ones, as libvips' loader
            // scales them.
            auto* samples = reinterpret_cast<std::uint16_t*>(to);
            for (std::size_t i = 0; i < row / 2; ++i) {
                const auto value = static_cast<std::uint16_t>(from[2 * i] | from[2 * i + 1] << 8);
                samples[i] = static_cast<std::uint16_t>(value << shift);
            }
        }
        decoded.reset();
        image = vips_image_new_from_memory(pixels, row * static_cast<std::size_t>(height), width, height, bands, format);
        if (!image) {
            g_free(pixels);
            throw Error("libvips could not take the decoded picture");
        }
        g_signal_connect(image, "postclose", G_CALLBACK(freeCopy), pixels);
    }
    vips::VImage result = vips::VImage(image).copy(
        vips::VImage::option()->set("interpretation", deep ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB));
    return turned(result, quarterTurns);
}

} // namespace quilimage
