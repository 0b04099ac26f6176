#include "QuilImageCore/HeifImageReader.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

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

} // namespace

HeifImageReader::Layout HeifImageReader::layoutOf(const std::filesystem::path& path) {
    Layout layout;
    if (const std::optional<std::string> meta = metaBoxOf(path)) {
        layout.tiled = primaryIsGrid(*meta);
    }
    if (!layout.tiled) {
        return layout; // the thumbnails matter only to a caller that decodes grids here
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
    // libheif turns the whole picture on one thread after its tiles are decoded; a plain quarter
    // turn is lossless, and libvips makes it on all the job's threads while it writes.
    const std::optional<std::string> meta = metaBoxOf(path);
    const std::optional<int> turns = meta ? plainQuarterTurnsOf(*meta) : std::nullopt;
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
    switch (turns.value_or(0)) {
    case 1: return result.rot(VIPS_ANGLE_D270); // irot counts anticlockwise, libvips clockwise
    case 2: return result.rot(VIPS_ANGLE_D180);
    case 3: return result.rot(VIPS_ANGLE_D90);
    default: return result;
    }
}

} // namespace quilimage
