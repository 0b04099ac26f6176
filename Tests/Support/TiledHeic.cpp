/*
 * Builds HEIC files whose picture is a grid of HEVC tiles. libheif encodes each tile on worker
 * threads as a one-image HEIC of its own, and tileFrom parses that file's boxes to take out the
 * tile's properties and coded bytes. makeTiledHeic deduplicates those properties and adds the
 * grid, an optional alpha grid, a thumbnail, Exif and XMP items. It then assembles ftyp, meta and
 * mdat by hand with put, box and fullBox, and the spec's oddities bend single fields into
 * particular defects. makeDamagedTiledHeic writes a noise picture this way and then truncates it
 * or overwrites its decoder configuration.
 */
#include "Support/TiledHeic.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <libheif/heif.h>

namespace quiltest {
namespace {

using vips::VImage;

struct ContextCloser {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct ImageCloser {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct EncoderCloser {
    void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};

// Turns a failed libheif call into an exception carrying the step's name and libheif's message.
void check(const heif_error& error, const char* what) {
    if (error.code != heif_error_Ok) {
        throw std::runtime_error(std::string(what) + ": " + (error.message ? error.message : "libheif error"));
    }
}

// Big-endian numbers, as every ISO media box holds them. A field wider than the value (the
// twelve reserved bytes of a handler box) starts with zeros: shifting a 64-bit value by 64 bits
// or more is undefined.
void put(std::string& out, std::uint64_t value, int bytes) {
    // Most significant byte first. Example: put(out, 0x1234, 2) appends 0x12 then 0x34; put(out,
    // 0, 12) appends twelve zeros without shifting by 64 or more.
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(i >= 8 ? '\0' : static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

std::uint64_t get(const std::string& in, std::size_t at, int bytes) {
    // Every read is bounds-checked, so a short box throws instead of reading past the string. A
    // zero-byte read gives 0, which tileFrom gets when a size field is 0.
    if (at + static_cast<std::size_t>(bytes) > in.size()) {
        throw std::runtime_error("libheif wrote a box shorter than it says");
    }
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value = value << 8 | static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

std::string box(const char* type, const std::string& payload) {
    std::string out;
    // The 4-byte size counts the 8-byte header: a 1-byte irot payload makes a 9-byte box.
    put(out, 8 + payload.size(), 4);
    out.append(type, 4);
    return out + payload;
}

std::string fullBox(const char* type, int version, std::uint32_t flags, const std::string& payload) {
    std::string head;
    // Version in the top byte and flags in the low 24 bits, ahead of the payload: fullBox("infe",
    // 2, 1, x) starts its body with 02 00 00 01.
    put(head, static_cast<std::uint64_t>(version) << 24 | flags, 4);
    return box(type, head + payload);
}

// One box inside `bytes`: its type, where its contents start and where it ends.
struct Box {
    std::string type;
    std::size_t body = 0;
    std::size_t end = 0;
};

std::vector<Box> boxesIn(const std::string& bytes, std::size_t from, std::size_t to) {
    std::vector<Box> boxes;
    // Walks sibling boxes between `from` and `to`. Sizes under 8, which include the 0 and 1 forms
    // for to-the-end and 64-bit sizes, are rejected, as is a box reaching past `to`.
    while (from + 8 <= to) {
        const std::uint64_t size = get(bytes, from, 4);
        if (size < 8 || from + size > to) {
            throw std::runtime_error("libheif wrote a box that does not fit");
        }
        boxes.push_back({bytes.substr(from + 4, 4), from + 8, from + size});
        from += size;
    }
    return boxes;
}

const Box& only(const std::vector<Box>& boxes, const std::string& type) {
    // Returns the first box of that type; a missing one throws, naming the type.
    const auto found = std::find_if(boxes.begin(), boxes.end(), [&](const Box& b) { return b.type == type; });
    if (found == boxes.end()) {
        throw std::runtime_error("libheif wrote no " + type + " box");
    }
    return *found;
}

// What one tile brings into the grid file: its properties (whole boxes, with whether each is
// essential) and its coded data.
struct Tile {
    std::vector<std::pair<std::string, bool>> properties;
    std::string data;
};

// The single image libheif wrote into `file`: the properties it associated with it and its data.
Tile tileFrom(const std::string& file) {
    const std::vector<Box> top = boxesIn(file, 0, file.size());
    const Box& meta = only(top, "meta");
    // meta is a full box, so its children start four bytes into its body, after version and flags.
    const std::vector<Box> inMeta = boxesIn(file, meta.body + 4, meta.end);
    const Box& iprp = only(inMeta, "iprp");
    const std::vector<Box> inIprp = boxesIn(file, iprp.body, iprp.end);
    const Box& ipco = only(inIprp, "ipco");
    const std::vector<Box> properties = boxesIn(file, ipco.body, ipco.end);

    Tile tile;
    const Box& ipma = only(inIprp, "ipma");
    const int ipmaVersion = static_cast<int>(get(file, ipma.body, 1));
    // The first four bytes hold version and flags together. Flag bit 0 selects 2-byte property
    // indices with the essential bit at bit 15, instead of 1-byte ones with it at bit 7.
    const bool wideIndex = (get(file, ipma.body, 4) & 1) != 0;
    std::size_t at = ipma.body + 4;
    const std::uint64_t entries = get(file, at, 4);
    at += 4;
    for (std::uint64_t entry = 0; entry < entries; ++entry) {
        at += ipmaVersion < 1 ? 2 : 4; // the item, always the one image
        const std::uint64_t count = get(file, at, 1);
        at += 1;
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t association = get(file, at, wideIndex ? 2 : 1);
            at += wideIndex ? 2 : 1;
            const bool essential = (association >> (wideIndex ? 15 : 7)) != 0;
            // Indices are 1-based into ipco, with 0 meaning no property. Example: the 1-byte
            // association 0x83 is essential and refers to properties[2].
            const std::uint64_t index = association & (wideIndex ? 0x7FFF : 0x7F);
            if (index == 0 || index > properties.size()) {
                throw std::runtime_error("libheif associated a property it did not write");
            }
            const Box& property = properties[index - 1];
            // Each property is copied as a whole box, header included, so it can go unchanged into
            // the grid file's ipco.
            tile.properties.emplace_back(file.substr(property.body - 8, property.end - property.body + 8), essential);
        }
    }

    const Box& iloc = only(inMeta, "iloc");
    const int version = static_cast<int>(get(file, iloc.body, 1));
    at = iloc.body + 4;
    // iloc's next two bytes pack four nibble widths: offset and length size, then base offset size
    // and, from version 1, index size.
    const int offsetSize = static_cast<int>(get(file, at, 1) >> 4), lengthSize = static_cast<int>(get(file, at, 1) & 15);
    const int baseSize = static_cast<int>(get(file, at + 1, 1) >> 4);
    const int indexSize = version >= 1 ? static_cast<int>(get(file, at + 1, 1) & 15) : 0;
    at += 2;
    // Item counts and IDs are 2 bytes before version 2 and 4 bytes from it on.
    const std::uint64_t items = get(file, at, version < 2 ? 2 : 4);
    at += version < 2 ? 2 : 4;
    if (items != 1) {
        throw std::runtime_error("libheif wrote more than the one tile");
    }
    at += version < 2 ? 2 : 4; // item
    if (version >= 1) {
        at += 2; // construction method: 0, in the file
    }
    at += 2; // data reference
    const std::uint64_t base = get(file, at, baseSize);
    at += static_cast<std::size_t>(baseSize);
    const std::uint64_t extents = get(file, at, 2);
    at += 2;
    for (std::uint64_t e = 0; e < extents; ++e) {
        at += static_cast<std::size_t>(indexSize);
        const std::uint64_t offset = get(file, at, offsetSize);
        at += static_cast<std::size_t>(offsetSize);
        const std::uint64_t length = get(file, at, lengthSize);
        at += static_cast<std::size_t>(lengthSize);
        if (base + offset + length > file.size()) {
            throw std::runtime_error("libheif's tile data reach past its file");
        }
        // Extents are joined in order, so a tile split over several extents comes out as one
        // stream.
        tile.data += file.substr(base + offset, length);
    }
    return tile;
}

// libheif's writer callback: appends each chunk to the std::string passed as userdata and reports
// success.
heif_error appendTo(heif_context*, const void* data, size_t size, void* userdata) {
    static_cast<std::string*>(userdata)->append(static_cast<const char*>(data), size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// Encodes one tile (`size` x `size` pixels at `pixels`, rows `stride` bytes apart; RGB, or one
// grey band for an alpha plane) as a HEIC of its own and takes it apart again.
Tile encodeTile(const std::uint8_t* pixels, std::size_t stride, int size, bool tenBit, int quality, bool grey = false) {
    std::unique_ptr<heif_context, ContextCloser> context(heif_context_alloc());
    heif_image* rawImage = nullptr;
    // Alpha tiles are monochrome with one Y plane; colour tiles are interleaved RGB, held in
    // 16-bit little-endian containers when ten-bit.
    const heif_chroma chroma = grey     ? heif_chroma_monochrome
                               : tenBit ? heif_chroma_interleaved_RRGGBB_LE
                                        : heif_chroma_interleaved_RGB;
    check(heif_image_create(size, size, grey ? heif_colorspace_monochrome : heif_colorspace_RGB, chroma, &rawImage),
          "create tile");
    std::unique_ptr<heif_image, ImageCloser> image(rawImage);
    const heif_channel channel = grey ? heif_channel_Y : heif_channel_interleaved;
    check(heif_image_add_plane(image.get(), channel, size, size, tenBit ? 10 : 8), "add plane");
    int planeStride = 0;
    std::uint8_t* plane = heif_image_get_plane(image.get(), channel, &planeStride);
    for (int y = 0; y < size; ++y) {
        const std::uint8_t* from = pixels + static_cast<std::size_t>(y) * stride;
        std::uint8_t* to = plane + static_cast<std::ptrdiff_t>(y) * planeStride;
        // Eight-bit rows are copied straight; grey only arrives here with 8-bit data, since
        // makeTiledHeic takes alpha only from 8-bit RGBA.
        if (!tenBit) {
            std::memcpy(to, from, static_cast<std::size_t>(size) * (grey ? 1 : 3));
            continue;
        }
        // Ten-bit: each 16-bit vips sample, read in host order, drops its low 6 bits and is stored
        // little-endian. Example: 65535 becomes 1023, written as 0xFF then 0x03.
        for (int i = 0; i < size * 3; ++i) {
            std::uint16_t value = 0;
            std::memcpy(&value, from + 2 * i, 2);
            value = static_cast<std::uint16_t>(value >> 6);
            to[2 * i] = static_cast<std::uint8_t>(value & 0xFF);
            to[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
        }
    }
    heif_encoder* rawEncoder = nullptr;
    check(heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder), "encoder");
    std::unique_ptr<heif_encoder, EncoderCloser> encoder(rawEncoder);
    heif_encoder_set_logging_level(encoder.get(), 0);
    heif_encoder_set_lossy_quality(encoder.get(), quality);
    check(heif_context_encode_image(context.get(), image.get(), encoder.get(), nullptr, nullptr), "encode tile");
    std::string file;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = appendTo;
    // The whole one-image HEIC is assembled in memory and then taken apart again by tileFrom.
    check(heif_context_write(context.get(), &writer, &file), "write tile");
    return tileFrom(file);
}

// The irot angle (quarter turns anticlockwise) that shows pixels stored for EXIF `orientation`
// upright.
int irotFor(int orientation) {
    switch (orientation) {
    case 1: return 0;
    case 3: return 2;
    case 6: return 3;
    case 8: return 1;
    default: throw std::runtime_error("tiled HEICs support orientations 1, 3, 6 and 8");
    }
}

// The offset of the TIFF header within an EXIF block, as the HEIF Exif item starts with it.
std::uint32_t tiffHeaderOffset(const std::vector<std::uint8_t>& exif) {
    static constexpr char header[] = {'E', 'x', 'i', 'f', 0, 0};
    // A block that starts with the 6-byte Exif header gives 6, so the item's leading offset skips
    // that header; a bare TIFF block gives 0.
    return exif.size() >= sizeof header && std::memcmp(exif.data(), header, sizeof header) == 0 ? 6 : 0;
}

// Cuts `picture` (RGB, or one grey band) into `columns` x `rows` tiles of `size` pixels, the last
// row and column padded with their edge pixels, and encodes them on several threads.
std::vector<Tile> encodeTiles(const VImage& picture, int size, int columns, int rows, int quality) {
    const bool tenBit = picture.format() == VIPS_FORMAT_USHORT;
    const bool grey = picture.bands() == 1;
    // Extends the picture to a whole number of tiles by repeating its edge pixels: 1000 x 600 with
    // 256-pixel tiles becomes 1024 x 768.
    const VImage padded = picture.embed(0, 0, columns * size, rows * size, VImage::option()->set("extend", VIPS_EXTEND_COPY));
    std::size_t bytes = 0;
    // write_to_memory returns a copy that g_free releases when this function returns, after every
    // worker has joined.
    std::unique_ptr<void, decltype(&g_free)> memory(padded.write_to_memory(&bytes), &g_free);
    const auto* pixels = static_cast<const std::uint8_t*>(memory.get());
    const std::size_t pixelBytes = static_cast<std::size_t>(picture.bands()) * (tenBit ? 2 : 1);
    const std::size_t stride = static_cast<std::size_t>(padded.width()) * pixelBytes;

    std::vector<Tile> tiles(static_cast<std::size_t>(columns * rows));
    std::atomic<int> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    std::vector<std::thread> workers;
    // hardware_concurrency may answer 0, hence at least one thread, and never more threads than
    // tiles.
    const int threads = std::max(1, std::min<int>(static_cast<int>(std::thread::hardware_concurrency()), columns * rows));
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            // Each worker takes the next unclaimed index from the shared counter until none is
            // left. Tile i sits at row i / columns and column i % columns: with 4 columns, tile 6
            // is row 1, column 2.
            for (int i = next++; i < columns * rows; i = next++) {
                try {
                    const std::uint8_t* at = pixels + static_cast<std::size_t>(i / columns * size) * stride +
                                             static_cast<std::size_t>(i % columns * size) * pixelBytes;
                    // Each index is claimed once, so workers write distinct slots of tiles without
                    // a lock.
                    tiles[static_cast<std::size_t>(i)] = encodeTile(at, stride, size, tenBit, quality, grey);
                } catch (...) {
                    const std::lock_guard guard(failureLock);
                    failure = std::current_exception();
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    return tiles;
}

} // namespace

std::filesystem::path makeTiledHeic(const std::filesystem::path& path, const VImage& stored, const TiledHeicSpec& spec) {
    // Four bands count as RGBA only when they are 8-bit; the check below then accepts 8- or 16-bit
    // RGB and 8-bit RGBA.
    const bool alpha = stored.bands() == 4 && stored.format() == VIPS_FORMAT_UCHAR;
    if ((stored.bands() != 3 && !alpha) || (stored.format() != VIPS_FORMAT_UCHAR && stored.format() != VIPS_FORMAT_USHORT)) {
        throw std::runtime_error("tiled HEICs are made from 8- or 16-bit RGB, or 8-bit RGBA");
    }
    const int size = spec.tileSize;
    // Rounded up: width 1000 with 256-pixel tiles gives (1000 + 255) / 256 = 4 columns. More than
    // 256 per side is refused because the grid stores columns and rows minus one in a byte each.
    const int columns = (stored.width() + size - 1) / size, rows = (stored.height() + size - 1) / size;
    if (columns > 256 || rows > 256) {
        throw std::runtime_error("too many tiles");
    }
    // Colour and alpha are encoded as separate tile sets of the same layout, the alpha from band 3
    // alone.
    std::vector<Tile> tiles = encodeTiles(alpha ? stored.extract_band(0, VImage::option()->set("n", 3)) : stored, size,
                                          columns, rows, spec.quality);
    std::vector<Tile> alphaTiles =
        alpha ? encodeTiles(stored.extract_band(3), size, columns, rows, spec.quality) : std::vector<Tile>{};

    // Properties shared by equal bytes, as phones share one decoder configuration among tiles.
    std::vector<std::string> properties;
    // Returns the 1-based ipco index of an equal property already kept, else appends it; equal
    // bytes from different tiles share one entry.
    const auto propertyIndex = [&](const std::string& property) {
        const auto found = std::find(properties.begin(), properties.end(), property);
        if (found != properties.end()) {
            return static_cast<int>(found - properties.begin()) + 1;
        }
        properties.push_back(property);
        return static_cast<int>(properties.size());
    };
    struct Item {
        std::uint16_t id;
        std::string type;
        bool hidden;
        std::string data;
        std::vector<std::pair<int, bool>> properties;
    };
    std::vector<Item> items;
    std::string grid;
    put(grid, 0, 1); // version
    put(grid, 0, 1); // 16-bit sizes
    // Rows and columns are stored minus one. Then come the output width and height in 16-bit
    // fields, the unpadded size, which is smaller than the tiles' total when the last row or
    // column was padded.
    put(grid, static_cast<std::uint64_t>(rows - 1), 1);
    put(grid, static_cast<std::uint64_t>(columns - 1), 1);
    put(grid, static_cast<std::uint64_t>(stored.width()), 2);
    put(grid, static_cast<std::uint64_t>(stored.height()), 2);
    // Item 1 is the grid, also the primary item set in pitm below; tiles follow from ID 2.
    Item gridItem{1, "grid", false, grid, {}};
    std::string ispe;
    put(ispe, static_cast<std::uint64_t>(stored.width()), 4);
    put(ispe, static_cast<std::uint64_t>(stored.height()), 4);
    gridItem.properties.emplace_back(propertyIndex(fullBox("ispe", 0, 0, ispe)), false);
    // The tiles' colour description belongs to the picture they make up.
    for (const auto& [property, essential] : tiles.front().properties) {
        // Bytes 4 to 7 of a whole property box are its type.
        if (property.compare(4, 4, "colr") == 0) {
            gridItem.properties.emplace_back(propertyIndex(property), essential);
        }
    }
    if (!spec.icc.empty()) {
        gridItem.properties.emplace_back(
            propertyIndex(box("colr", "prof" + std::string(spec.icc.begin(), spec.icc.end()))), false);
    }
    // irot and imir are marked essential; orientation 1 adds no rotation property.
    if (const int angle = irotFor(spec.orientation); angle != 0) {
        gridItem.properties.emplace_back(propertyIndex(box("irot", std::string(1, static_cast<char>(angle)))), true);
    }
    if (spec.oddity == TiledHeicOddity::mirrored) {
        gridItem.properties.emplace_back(propertyIndex(box("imir", std::string(1, '\1'))), true);
    }
    // BT.709 primaries and matrix, sRGB transfer, limited range.
    const std::string bt709 = box("colr", std::string("nclx\0\1\0\x0d\0\1\0", 11));
    if (spec.oddity == TiledHeicOddity::describedColour || spec.oddity == TiledHeicOddity::colourOnGridOnly) {
        gridItem.properties.emplace_back(propertyIndex(bt709), false);
    }
    items.push_back(std::move(gridItem));
    // Tiles get IDs 2 to tiles.size() + 1 in row-major order and are marked hidden.
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        Item tile{static_cast<std::uint16_t>(2 + i), "hvc1", true, std::move(tiles[i].data), {}};
        for (const auto& [property, essential] : tiles[i].properties) {
            tile.properties.emplace_back(propertyIndex(property), essential);
        }
        if (spec.oddity == TiledHeicOddity::describedColour || spec.oddity == TiledHeicOddity::colourOnTilesOnly) {
            tile.properties.emplace_back(propertyIndex(bt709), false);
        }
        items.push_back(std::move(tile));
    }
    // IDs after the tiles go, in this order, to the alpha grid and its tiles, the thumbnail, Exif
    // and XMP, each taking nextId.
    std::uint16_t nextId = static_cast<std::uint16_t>(2 + tiles.size());
    // An alpha plane is a grid of its own, of grey tiles, auxiliary to the picture's grid.
    const std::uint16_t alphaGridId = nextId;
    if (alpha) {
        // The alpha grid reuses the colour grid's layout bytes and size property, plus an
        // essential auxC naming the HEVC alpha auxiliary type.
        Item alphaGrid{nextId++, "grid", true, grid, {}};
        alphaGrid.properties.emplace_back(propertyIndex(fullBox("ispe", 0, 0, ispe)), false);
        alphaGrid.properties.emplace_back(
            propertyIndex(fullBox("auxC", 0, 0, std::string("urn:mpeg:hevc:2015:auxid:1") + '\0')), true);
        items.push_back(std::move(alphaGrid));
        for (Tile& alphaTile : alphaTiles) {
            Item tile{nextId++, "hvc1", true, std::move(alphaTile.data), {}};
            for (const auto& [property, essential] : alphaTile.properties) {
                tile.properties.emplace_back(propertyIndex(property), essential);
            }
            items.push_back(std::move(tile));
        }
    }
    std::optional<std::uint16_t> thumbnail;
    if (spec.thumbnail) {
        thumbnail = nextId;
        // The thumbnail is a copy of the first tile's item, with its coded data and properties,
        // under a new ID.
        Item copy = items[1];
        copy.id = nextId++;
        items.push_back(std::move(copy));
    }
    std::vector<std::uint16_t> describing;
    if (!spec.exif.empty()) {
        std::string exif;
        // The Exif item starts with a 4-byte offset to the TIFF header within the block that
        // follows.
        put(exif, tiffHeaderOffset(spec.exif), 4);
        exif.append(spec.exif.begin(), spec.exif.end());
        describing.push_back(nextId);
        items.push_back({nextId++, "Exif", true, std::move(exif), {}});
    }
    if (!spec.xmp.empty()) {
        describing.push_back(nextId);
        items.push_back({nextId++, "mime", true, spec.xmp, {}});
    }

    std::string hdlr;
    // Handler box body: pre_defined 0, handler type pict, 12 reserved zero bytes and an empty
    // null-terminated name.
    put(hdlr, 0, 4);
    hdlr += "pict";
    put(hdlr, 0, 12);
    hdlr.push_back('\0');
    std::string pitm;
    put(pitm, 1, 2);
    std::string iinf;
    put(iinf, items.size(), 2);
    for (const Item& item : items) {
        std::string infe;
        put(infe, item.id, 2);
        // infe version 2: item ID, protection index 0, the 4-character type, then an empty name; a
        // mime item adds its content type.
        put(infe, 0, 2);
        infe += item.type;
        infe.push_back('\0');
        if (item.type == "mime") {
            infe += std::string("application/rdf+xml") + '\0';
        }
        iinf += fullBox("infe", 2, item.hidden ? 1 : 0, infe);
    }
    std::string dimg;
    put(dimg, 1, 2);
    // oneTileShort leaves the last tile out of the grid's dimg reference, while the grid still
    // declares every row and column.
    const std::size_t listed = tiles.size() - (spec.oddity == TiledHeicOddity::oneTileShort ? 1 : 0);
    put(dimg, listed, 2);
    for (std::size_t i = 0; i < listed; ++i) {
        put(dimg, 2 + i, 2);
    }
    // Each reference in iref version 0 holds a from-ID, a count and 16-bit to-IDs. auxl ties the
    // alpha grid, thmb the thumbnail and cdsc each metadata item to item 1.
    std::string iref = box("dimg", dimg);
    if (alpha) {
        std::string alphaDimg;
        put(alphaDimg, alphaGridId, 2);
        put(alphaDimg, alphaTiles.size(), 2);
        for (std::size_t i = 0; i < alphaTiles.size(); ++i) {
            put(alphaDimg, alphaGridId + 1 + i, 2);
        }
        std::string auxl;
        put(auxl, alphaGridId, 2);
        put(auxl, 1, 2);
        put(auxl, 1, 2);
        iref += box("dimg", alphaDimg) + box("auxl", auxl);
    }
    if (thumbnail) {
        std::string thmb;
        put(thmb, *thumbnail, 2);
        put(thmb, 1, 2);
        put(thmb, 1, 2);
        iref += box("thmb", thmb);
    }
    for (const std::uint16_t id : describing) {
        std::string cdsc;
        put(cdsc, id, 2);
        put(cdsc, 1, 2);
        put(cdsc, 1, 2);
        iref += box("cdsc", cdsc);
    }
    std::string ipco;
    for (const std::string& property : properties) {
        ipco += property;
    }
    // ipma below holds each index in 7 bits beside the essential bit, so it can address at most
    // 127 distinct properties.
    if (properties.size() > 127) {
        throw std::runtime_error("too many distinct tile properties");
    }
    std::string ipma;
    // Only items with properties get an ipma entry; version 0 with flags 0 means 2-byte item IDs
    // and 1-byte associations.
    put(ipma, static_cast<std::uint64_t>(std::count_if(items.begin(), items.end(),
                                                       [](const Item& i) { return !i.properties.empty(); })),
        4);
    for (const Item& item : items) {
        if (item.properties.empty()) {
            continue;
        }
        put(ipma, item.id, 2);
        put(ipma, item.properties.size(), 1);
        for (const auto& [index, essential] : item.properties) {
            put(ipma, static_cast<std::uint64_t>(index) | (essential ? 0x80 : 0), 1);
        }
    }
    const std::string iprp = box("iprp", box("ipco", ipco) + fullBox("ipma", 0, 0, ipma));

    std::string ftypBody = "heic";
    put(ftypBody, 0, 4);
    ftypBody += "mif1heic";
    const std::string ftyp = box("ftyp", ftypBody);
    // iloc version 0 with one extent per item; offsets run on from dataStart in item order, the
    // same order mdat holds the data in.
    const auto ilocFrom = [&](std::uint64_t dataStart) {
        std::string iloc;
        put(iloc, 0x44, 1); // 4-byte offsets and lengths
        put(iloc, 0, 1);    // no base offset
        put(iloc, items.size(), 2);
        std::uint64_t at = dataStart;
        for (const Item& item : items) {
            put(iloc, item.id, 2);
            put(iloc, 0, 2);
            put(iloc, 1, 2);
            put(iloc, at, 4);
            // The last colour tile has ID tiles.size() + 1: with 12 tiles, item 13 claims 4096
            // bytes more than it has.
            const bool overruns = spec.oddity == TiledHeicOddity::lastTileOverruns && item.id == tiles.size() + 1;
            put(iloc, item.data.size() + (overruns ? 4096 : 0), 4);
            at += item.data.size();
        }
        return fullBox("iloc", 0, 0, iloc);
    };
    const auto metaFrom = [&](std::uint64_t dataStart) {
        return fullBox("meta", 0, 0,
                       fullBox("hdlr", 0, 0, hdlr) + fullBox("pitm", 0, 0, pitm) + fullBox("iinf", 0, 0, iinf) +
                           fullBox("iref", 0, 0, iref) + iprp + ilocFrom(dataStart));
    };
    // iloc's fields have fixed widths, so meta's size does not depend on dataStart. Measuring it
    // once with 0 and adding mdat's 8-byte header gives where item data begins.
    const std::uint64_t dataStart = ftyp.size() + metaFrom(0).size() + 8;
    std::string mdat;
    for (const Item& item : items) {
        mdat += item.data;
    }
    const std::string file = ftyp + metaFrom(dataStart) + box("mdat", mdat);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
    return path;
}

std::filesystem::path makeDamagedTiledHeic(const std::filesystem::path& path, TiledHeicDamage damage, int width,
                                           int height) {
    // Three different bands from one noise image (itself, mirrored, and turned half round), cast
    // to 8-bit and tagged sRGB.
    const VImage noise = VImage::gaussnoise(width, height, VImage::option()->set("sigma", 50)->set("mean", 128));
    const VImage picture = VImage::bandjoin({noise, noise.flip(VIPS_DIRECTION_HORIZONTAL), noise.rot180()})
                               .cast(VIPS_FORMAT_UCHAR)
                               .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    makeTiledHeic(path, picture, {.tileSize = 64});
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (damage == TiledHeicDamage::cutOff) {
        // Keeps the first 40 per cent: a 10,000-byte file is cut to 4,000.
        bytes.resize(bytes.size() * 2 / 5);
    } else {
        // Finds the first bytes spelling hvcC; meta, holding the tiles' decoder configuration
        // property, is written ahead of mdat. If 28 bytes from the match fit in the file, the 24
        // bytes after the type are overwritten with a fixed pattern.
        const std::size_t config = bytes.find("hvcC");
        if (config == std::string::npos || config + 28 > bytes.size()) {
            throw std::runtime_error("no hvcC box in " + path.string());
        }
        for (std::size_t i = 0; i < 24; ++i) {
            bytes[config + 4 + i] = static_cast<char>((i * 97 + 13) & 0xFF);
        }
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

} // namespace quiltest
