#include "QuilConvertCore/Engines/AnimatedGIFWriter.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <cgif.h>
#include <libimagequant.h>
}

namespace quilconvert {
namespace {

// libimagequant's speed, 1 (slowest, best) to 10. 6 keeps each 480-pixel frame to a few
// milliseconds with palettes hardly worse than the default 4.
constexpr int quantisationSpeed = 6;
// Full error diffusion: smooth gradients are what 256-colour frames get wrong most visibly.
constexpr float ditheringLevel = 1.0f;
// A pixel whose colour moved by at most this much (0-255, on every channel) since it was last
// drawn is not drawn again. Small enough to be invisible, large enough to absorb video noise.
constexpr int unchangedTolerance = 3;

struct LiqAttrCloser {
    void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
};
struct LiqImageCloser {
    void operator()(liq_image* image) const { liq_image_destroy(image); }
};
struct LiqResultCloser {
    void operator()(liq_result* result) const { liq_result_destroy(result); }
};

std::string liqFailure(liq_error error) {
    switch (error) {
    case LIQ_OUT_OF_MEMORY: return "Not enough memory to build a GIF palette.";
    case LIQ_ABORTED: return "Building a GIF palette was aborted.";
    default: return "Cannot build a GIF palette (libimagequant error " + std::to_string(int(error)) + ").";
    }
}

} // namespace

struct AnimatedGIFWriter::Encoder {
    CGIF* gif = nullptr;
    std::unique_ptr<liq_attr, LiqAttrCloser> attr;
    // For each pixel, the source colour it had when it was last drawn (RGB).
    std::vector<std::uint8_t> drawn;
    std::vector<std::uint8_t> indices;
    std::array<std::uint8_t, 256 * 3> palette{};

    ~Encoder() {
        if (gif) {
            cgif_close(gif);
        }
    }
};

AnimatedGIFWriter::AnimatedGIFWriter(const std::filesystem::path& path, int width, int height)
    : encoder_(std::make_unique<Encoder>()), width_(width), height_(height) {
    if (width < 1 || height < 1 || width > 65535 || height > 65535) {
        throw std::invalid_argument("GIF frames must be 1 to 65535 pixels on each side");
    }
    encoder_->attr.reset(liq_attr_create());
    if (!encoder_->attr) {
        throw std::bad_alloc();
    }
    liq_set_max_colors(encoder_->attr.get(), 256);
    liq_set_speed(encoder_->attr.get(), quantisationSpeed);
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    encoder_->drawn.resize(pixels * 3);
    encoder_->indices.resize(pixels);

    const std::string file = path.string();
    CGIF_Config config{};
    config.path = file.c_str();
    config.attrFlags = CGIF_ATTR_IS_ANIMATED | CGIF_ATTR_NO_GLOBAL_TABLE;
    config.width = static_cast<std::uint16_t>(width);
    config.height = static_cast<std::uint16_t>(height);
    config.numLoops = CGIF_INFINITE_LOOP;
    encoder_->gif = cgif_newgif(&config);
    if (!encoder_->gif) {
        throw std::runtime_error("Cannot create " + file);
    }
}

AnimatedGIFWriter::~AnimatedGIFWriter() = default;

void AnimatedGIFWriter::addFrame(std::span<std::uint8_t> rgba, int delayCentiseconds) {
    Encoder& encoder = *encoder_;
    if (!encoder.gif) {
        throw std::logic_error("AnimatedGIFWriter: frame added after finish");
    }
    const std::size_t pixels = std::size_t(width_) * std::size_t(height_);
    if (rgba.size() < pixels * 4) {
        throw std::invalid_argument("AnimatedGIFWriter: frame buffer too small");
    }

    // Pixels still close to what was drawn become transparent before the palette is made, so
    // they cost neither palette entries nor bytes.
    std::uint8_t* pixel = rgba.data();
    std::uint8_t* drawn = encoder.drawn.data();
    const bool first = frames_ == 0;
    for (std::size_t i = 0; i < pixels; ++i, pixel += 4, drawn += 3) {
        const bool unchanged = !first && std::abs(pixel[0] - drawn[0]) <= unchangedTolerance &&
                               std::abs(pixel[1] - drawn[1]) <= unchangedTolerance &&
                               std::abs(pixel[2] - drawn[2]) <= unchangedTolerance;
        pixel[3] = unchanged ? 0 : 255;
    }

    std::unique_ptr<liq_image, LiqImageCloser> image(
        liq_image_create_rgba(encoder.attr.get(), rgba.data(), width_, height_, 0));
    if (!image) {
        throw std::runtime_error(liqFailure(LIQ_OUT_OF_MEMORY));
    }
    liq_result* rawResult = nullptr;
    if (const liq_error error = liq_image_quantize(image.get(), encoder.attr.get(), &rawResult); error != LIQ_OK) {
        throw std::runtime_error(liqFailure(error));
    }
    std::unique_ptr<liq_result, LiqResultCloser> result(rawResult);
    liq_set_dithering_level(result.get(), ditheringLevel);
    if (const liq_error error =
            liq_write_remapped_image(result.get(), image.get(), encoder.indices.data(), encoder.indices.size());
        error != LIQ_OK) {
        throw std::runtime_error(liqFailure(error));
    }
    const liq_palette* palette = liq_get_palette(result.get());

    int transparentIndex = -1;
    std::array<bool, 256> isTransparent{};
    for (unsigned i = 0; i < palette->count; ++i) {
        const liq_color& colour = palette->entries[i];
        encoder.palette[i * 3] = colour.r;
        encoder.palette[i * 3 + 1] = colour.g;
        encoder.palette[i * 3 + 2] = colour.b;
        isTransparent[i] = colour.a < 128;
        if (isTransparent[i] && transparentIndex < 0) {
            transparentIndex = int(i);
        }
    }
    // GIF colour tables have at least two entries.
    const unsigned entries = std::max(2u, palette->count);
    for (unsigned i = palette->count; i < entries; ++i) {
        encoder.palette[i * 3] = encoder.palette[i * 3 + 1] = encoder.palette[i * 3 + 2] = 0;
    }

    // Remember what each drawn pixel showed; transparent ones keep their older colour.
    pixel = rgba.data();
    drawn = encoder.drawn.data();
    std::uint8_t* index = encoder.indices.data();
    for (std::size_t i = 0; i < pixels; ++i, pixel += 4, drawn += 3, ++index) {
        if (isTransparent[*index]) {
            *index = static_cast<std::uint8_t>(transparentIndex);
        } else {
            drawn[0] = pixel[0];
            drawn[1] = pixel[1];
            drawn[2] = pixel[2];
        }
    }

    CGIF_FrameConfig frame{};
    frame.pLocalPalette = encoder.palette.data();
    frame.numLocalPaletteEntries = static_cast<std::uint16_t>(entries);
    frame.pImageData = encoder.indices.data();
    frame.attrFlags = CGIF_FRAME_ATTR_USE_LOCAL_TABLE;
    if (transparentIndex >= 0) {
        frame.attrFlags |= CGIF_FRAME_ATTR_HAS_SET_TRANS;
        frame.transIndex = static_cast<std::uint8_t>(transparentIndex);
    }
    // Only the rectangle that changed is stored.
    frame.genFlags = first ? 0 : CGIF_FRAME_GEN_USE_DIFF_WINDOW;
    frame.delay = static_cast<std::uint16_t>(std::clamp(delayCentiseconds, 1, 65535));
    if (cgif_addframe(encoder.gif, &frame) != CGIF_OK) {
        throw std::runtime_error("Cannot write a GIF frame.");
    }
    ++frames_;
}

void AnimatedGIFWriter::finish() {
    Encoder& encoder = *encoder_;
    if (!encoder.gif) {
        throw std::logic_error("AnimatedGIFWriter: finished twice");
    }
    if (frames_ == 0) {
        throw std::logic_error("AnimatedGIFWriter: a GIF needs at least one frame");
    }
    CGIF* gif = encoder.gif;
    encoder.gif = nullptr;
    if (cgif_close(gif) != CGIF_OK) {
        throw std::runtime_error("Cannot finish the GIF file.");
    }
}

} // namespace quilconvert
