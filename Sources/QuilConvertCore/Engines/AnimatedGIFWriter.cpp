#include "QuilConvertCore/Engines/AnimatedGIFWriter.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <deque>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <cgif.h>
#include <libimagequant.h>
}

namespace quilconvert {
namespace {

// Frames are handed to libimagequant in stripes of at most this many pixels (see quantise()).
constexpr std::size_t maxStripePixels = std::size_t(1) << 20;
// libimagequant's speed, 1 (slowest, best) to 10. 6 still refines each palette with k-means;
// from 8 on the palettes of video frames visibly lose shades.
constexpr int quantisationSpeed = 6;
// Full error diffusion: smooth gradients are what 256-colour frames get wrong most visibly.
constexpr float ditheringLevel = 1.0f;
// libimagequant assumes its input is gamma-encoded with 1/2.2 and weighs errors in linear light,
// which starves dark tones of palette entries. Video pixels are sRGB code values, already close
// to perceptually even, so they are quantised as they are.
constexpr double pixelGamma = 1.0;
// A pixel whose colour moved by at most this much (0-255, on every channel) since it was last
// drawn is not drawn again: invisible, and it absorbs video noise and dither shimmer.
constexpr int unchangedTolerance = 3;
// Frames are quantised on several threads while this many pixels at most are in flight, so a
// 4K source stays at one frame at a time (libimagequant needs about 16 bytes per pixel).
constexpr std::size_t pixelsInFlight = std::size_t(1) << 23;

struct LiqAttrCloser {
    void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
};
struct LiqImageCloser {
    void operator()(liq_image* image) const { liq_image_destroy(image); }
};
struct LiqHistogramCloser {
    void operator()(liq_histogram* histogram) const { liq_histogram_destroy(histogram); }
};
struct LiqResultCloser {
    void operator()(liq_result* result) const { liq_result_destroy(result); }
};
using LiqAttrPtr = std::unique_ptr<liq_attr, LiqAttrCloser>;

std::string liqFailure(liq_error error) {
    switch (error) {
    case LIQ_OUT_OF_MEMORY: return "Not enough memory to build a GIF palette.";
    case LIQ_ABORTED: return "Building a GIF palette was aborted.";
    default: return "Cannot build a GIF palette (libimagequant error " + std::to_string(int(error)) + ").";
    }
}

// One frame ready for cgif: palette indices and the palette they point into.
struct QuantisedFrame {
    std::vector<std::uint8_t> indices;
    std::array<std::uint8_t, 256 * 3> palette{};
    int entries = 2;
    int transparentIndex = -1;
    int delay = 1;
};

// Quantises `rgba` (alpha 0 marks pixels left as they are) with its own palette. Runs on a
// worker thread with its own copy of the settings.
QuantisedFrame quantise(const liq_attr& settings, std::span<const std::uint8_t> rgba, int width, int height,
                        bool hasUnchanged, int delay) {
    LiqAttrPtr attr(liq_attr_copy(&settings));
    if (!attr) {
        throw std::runtime_error(liqFailure(LIQ_OUT_OF_MEMORY));
    }
    // One palette for the whole frame, built and applied stripe by stripe: libimagequant 2.17
    // switches images above 4 megapixels to a low-memory mode that loses about 1 MB per image,
    // which would make a long 4K export grow without bound.
    const int stripeRows = std::max(1, static_cast<int>(maxStripePixels / std::size_t(width)));
    auto stripe = [&](int top) {
        const int rows = std::min(stripeRows, height - top);
        std::unique_ptr<liq_image, LiqImageCloser> image(liq_image_create_rgba(
            attr.get(), rgba.data() + std::size_t(top) * width * 4, width, rows, pixelGamma));
        if (!image) {
            throw std::runtime_error(liqFailure(LIQ_OUT_OF_MEMORY));
        }
        return image;
    };
    std::unique_ptr<liq_histogram, LiqHistogramCloser> histogram(liq_histogram_create(attr.get()));
    if (!histogram) {
        throw std::runtime_error(liqFailure(LIQ_OUT_OF_MEMORY));
    }
    for (int top = 0; top < height; top += stripeRows) {
        auto image = stripe(top);
        if (const liq_error error = liq_histogram_add_image(histogram.get(), attr.get(), image.get());
            error != LIQ_OK) {
            throw std::runtime_error(liqFailure(error));
        }
    }
    if (hasUnchanged) {
        // Guarantees one fully transparent entry for the pixels that stay.
        liq_histogram_add_fixed_color(histogram.get(), liq_color{0, 0, 0, 0}, pixelGamma);
    }
    liq_result* rawResult = nullptr;
    if (const liq_error error = liq_histogram_quantize(histogram.get(), attr.get(), &rawResult); error != LIQ_OK) {
        throw std::runtime_error(liqFailure(error));
    }
    std::unique_ptr<liq_result, LiqResultCloser> result(rawResult);
    liq_set_dithering_level(result.get(), ditheringLevel);
    liq_set_output_gamma(result.get(), pixelGamma);
    QuantisedFrame frame;
    frame.delay = delay;
    frame.indices.resize(std::size_t(width) * height);
    for (int top = 0; top < height; top += stripeRows) {
        auto image = stripe(top);
        const std::size_t offset = std::size_t(top) * width;
        const std::size_t count = std::size_t(liq_image_get_height(image.get())) * width;
        if (const liq_error error = liq_write_remapped_image(result.get(), image.get(), frame.indices.data() + offset, count);
            error != LIQ_OK) {
            throw std::runtime_error(liqFailure(error));
        }
    }
    const liq_palette* palette = liq_get_palette(result.get());
    std::array<bool, 256> transparent{};
    for (unsigned i = 0; i < palette->count; ++i) {
        const liq_color& colour = palette->entries[i];
        frame.palette[i * 3] = colour.r;
        frame.palette[i * 3 + 1] = colour.g;
        frame.palette[i * 3 + 2] = colour.b;
        transparent[i] = colour.a < 128;
        if (transparent[i] && frame.transparentIndex < 0) {
            frame.transparentIndex = int(i);
        }
    }
    // GIF colour tables have at least two entries; the padding stays black.
    frame.entries = int(std::max(2u, palette->count));

    // The pixels marked as unchanged are exactly the transparent ones, whatever the remapping
    // chose, because the picture under them is what was drawn before.
    const auto opaque = std::find(transparent.begin(), transparent.begin() + palette->count, false);
    const auto firstOpaque = static_cast<std::uint8_t>(opaque - transparent.begin());
    const std::uint8_t* pixel = rgba.data();
    for (std::uint8_t& index : frame.indices) {
        const bool unchanged = pixel[3] == 0;
        if (unchanged && frame.transparentIndex >= 0) {
            index = static_cast<std::uint8_t>(frame.transparentIndex);
        } else if (!unchanged && transparent[index]) {
            index = firstOpaque; // not seen with opaque input; keeps the pixel drawn if it happened
        }
        pixel += 4;
    }
    return frame;
}

} // namespace

struct AnimatedGIFWriter::Encoder {
    CGIF* gif = nullptr;
    LiqAttrPtr attr;
    // For each pixel, the source colour it had when it was last drawn (RGB).
    std::vector<std::uint8_t> drawn;
    std::deque<std::future<QuantisedFrame>> pending;
    std::size_t maxPending = 1;
    int written = 0;

    ~Encoder() {
        // Wait for the workers before what they use goes away.
        for (auto& job : pending) {
            if (job.valid()) job.wait();
        }
        if (gif) {
            cgif_close(gif);
        }
    }

    void writeOldest() {
        QuantisedFrame frame = pending.front().get();
        pending.pop_front();
        write(frame);
    }

    void write(QuantisedFrame& frame) {
        CGIF_FrameConfig config{};
        config.pLocalPalette = frame.palette.data();
        config.numLocalPaletteEntries = static_cast<std::uint16_t>(frame.entries);
        config.pImageData = frame.indices.data();
        config.attrFlags = CGIF_FRAME_ATTR_USE_LOCAL_TABLE;
        if (frame.transparentIndex >= 0) {
            config.attrFlags |= CGIF_FRAME_ATTR_HAS_SET_TRANS;
            config.transIndex = static_cast<std::uint8_t>(frame.transparentIndex);
        }
        // Only the rectangle that changed is stored.
        config.genFlags = written == 0 ? 0 : CGIF_FRAME_GEN_USE_DIFF_WINDOW;
        config.delay = static_cast<std::uint16_t>(frame.delay);
        if (cgif_addframe(gif, &config) != CGIF_OK) {
            throw std::runtime_error("Cannot write a GIF frame.");
        }
        ++written;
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
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    encoder_->maxPending = std::clamp<std::size_t>(pixelsInFlight / pixels, 1, cores);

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

    // Which pixels stay is decided here, in frame order; only the palettes are made in parallel.
    // Pixels still close to what was drawn become transparent before the palette is made, so
    // they cost neither palette entries nor bytes.
    std::uint8_t* pixel = rgba.data();
    std::uint8_t* drawn = encoder.drawn.data();
    const bool first = frames_ == 0;
    bool hasUnchanged = false;
    for (std::size_t i = 0; i < pixels; ++i, pixel += 4, drawn += 3) {
        const bool unchanged = !first && std::abs(pixel[0] - drawn[0]) <= unchangedTolerance &&
                               std::abs(pixel[1] - drawn[1]) <= unchangedTolerance &&
                               std::abs(pixel[2] - drawn[2]) <= unchangedTolerance;
        if (unchanged) {
            pixel[3] = 0;
            hasUnchanged = true;
        } else {
            pixel[3] = 255;
            drawn[0] = pixel[0];
            drawn[1] = pixel[1];
            drawn[2] = pixel[2];
        }
    }

    const int delay = std::clamp(delayCentiseconds, 1, 65535);
    if (encoder.maxPending == 1) {
        // Large frames one at a time, straight from the caller's buffer.
        QuantisedFrame frame = quantise(*encoder.attr, rgba, width_, height_, hasUnchanged, delay);
        encoder.write(frame);
    } else {
        while (encoder.pending.size() >= encoder.maxPending) {
            encoder.writeOldest();
        }
        std::vector<std::uint8_t> copy(rgba.begin(), rgba.begin() + std::ptrdiff_t(pixels * 4));
        const liq_attr& settings = *encoder.attr;
        const int width = width_, height = height_;
        encoder.pending.push_back(std::async(std::launch::async, [&settings, copy = std::move(copy), width, height,
                                                                   hasUnchanged, delay] {
            return quantise(settings, copy, width, height, hasUnchanged, delay);
        }));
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
    while (!encoder.pending.empty()) {
        encoder.writeOldest();
    }
    CGIF* gif = encoder.gif;
    encoder.gif = nullptr;
    if (cgif_close(gif) != CGIF_OK) {
        throw std::runtime_error("Cannot finish the GIF file.");
    }
}

} // namespace quilconvert
