#include "QuilConvertCore/Engines/AnimatedGIFWriter.hpp"

#include "QuilKit/Utilities/CancellationError.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <future>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <cgif.h>
#include <libimagequant.h>
#include <omp.h>
}

namespace quilconvert {
namespace {

// libimagequant's speed, 1 (slowest, best) to 10. 6 still refines each palette with k-means;
// from 8 on the palettes of video frames visibly lose shades.
constexpr int quantisationSpeed = 6;
// Colours of a palette; the 256th entry is kept for the transparent pixels.
constexpr int maxColours = 255;
// libimagequant assumes its input is gamma-encoded with 1/2.2 and weighs errors in linear light,
// which starves dark tones of palette entries. Video pixels are sRGB code values, already close
// to perceptually even, so they are quantised as they are.
constexpr double pixelGamma = 1.0;
// Palettes are made from a grid sample of about this many pixels: a 4K frame has 30 times more
// pixels than its palette needs to see, and the sample keeps the frame's grain.
constexpr std::size_t samplePixels = std::size_t(1) << 19;
// cgif reports only that a write failed; the reason (a full disk, a quota) is in errno, which
// the caller must see instead of a generic failure.
[[noreturn]] void throwWriteFailure(const char* what) {
    if (errno != 0) throw std::system_error(errno, std::generic_category(), what);
    throw std::runtime_error(what);
}

// A pixel whose colour moved by at most this much (0-255, on every channel) since it was last
// drawn, and none of whose neighbours moved more, is not drawn again: invisible, and it absorbs
// video noise and dither shimmer.
constexpr int unchangedTolerance = 2;
// The share of each pixel's quantisation error passed on to its neighbours (256 = all of it).
// Full diffusion on grainy video spends bytes on noise the eye does not miss; less than this
// leaves bands in smooth gradients.
constexpr int ditherStrength = 192;
// Unless the clip's own grain breaks the bands up: from a grain of this standard deviation (in
// levels, at the GIF's size) the share falls, to its floor at grainyTo. Dither on top of such
// grain only redraws noise in a new pattern every frame: on grainy photographic clips it costs
// bytes and SSIM alike, all the way down to the floor. On a pan over a cloudy texture with a
// 2.2-level grain, 78 instead of 163: 6 % fewer bytes, SSIM 0.865 instead of 0.850, and no
// bands; on five such textures alike. Clips with a grain under 1.5 levels (a photograph, a
// face, a screen) keep the full share.
constexpr double grainyFrom = 1.5;
constexpr double grainyTo = 2.25;
constexpr int grainyDitherStrength = 64;

int ditherFor(double grain) {
    const double share = std::clamp((grain - grainyFrom) / (grainyTo - grainyFrom), 0.0, 1.0);
    return int(std::lround(ditherStrength - share * (ditherStrength - grainyDitherStrength)));
}
// The previous palette is kept while the new frame's sample fits it at most this much worse
// (mean squared error) than the previous frame's sample fitted it when it was made.
constexpr double paletteReuseSlack = 1.15;
// Whether a clip shares palettes is measured on its first frames after the first: the mean error
// (weighted squared distance) of each whole frame under the first palette. Where a shared
// palette matches the picture closely (a screen, a drawing) sharing it keeps colours steady and
// spends no table bytes; where it cannot (grain, skin, foliage: more than about two levels on
// average) each frame gets a palette of its own that fits its colours as they move, and keeping
// what is shown (below) holds the picture steady instead.
constexpr int probeFrames = 3;
constexpr double sharedErrorLimit = 40;
// A colour of a frame's own palette this close (weighted squared distance) to one of the
// previous palette takes that colour exactly: still areas then map to what is shown already and
// cost nothing, where a shade one level off would redraw them.
constexpr int paletteSnapDistance = 4;
// With a palette per frame, a pixel keeps what the screen shows while that is at most this much
// (weighted squared distance) further from the wanted colour than the best palette entry: the
// grain of a moving photograph is then not redrawn in a new dither pattern every frame, which
// both saves bytes and removes the shimmer the eye (and SSIM) would count as noise.
constexpr int keepShownSlack = 30;
// Pixels that a palette matches this closely (weighted squared distance, about two levels) are
// drawn with that entry, and the error carried to them is dropped: flat areas get no dither
// noise from the busy areas beside them.
constexpr int flatMatch = 40;
// Stripes remapped in parallel are at least this tall: error diffusion restarts at each seam.
constexpr int minStripeRows = 64;
// Channel weights of the colour distance, roughly by their share of luminance.
constexpr int weightRed = 3, weightGreen = 4, weightBlue = 2;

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

// libimagequant's failure as an exception: memory it could not have as new's bad_alloc, so that
// it reads as not enough memory wherever a bad_alloc does.
[[noreturn]] void throwLiqFailure(liq_error error) {
    switch (error) {
    case LIQ_OUT_OF_MEMORY: throw std::bad_alloc();
    case LIQ_ABORTED: throw std::runtime_error("Building a GIF palette was aborted.");
    default:
        throw std::runtime_error("Cannot build a GIF palette (libimagequant error " + std::to_string(int(error)) +
                                 ").");
    }
}

// The opaque colours of one palette, with what the nearest-colour search needs.
struct Palette {
    std::array<std::uint8_t, 256 * 3> rgb{};
    int count = 0;
    // The colour cube cut into 16 x 16 x 16 cells; for each cell, the entries that can be the
    // nearest to some colour in it (every entry whose closest point of the cell is no further than
    // the furthest point of the cell from the entry that is best in that respect). A search then
    // compares a handful of entries instead of all of them, and finds the same one.
    std::vector<std::uint8_t> candidates;
    std::array<std::uint32_t, 4097> cellStart{};
    // Mean weighted squared error of the sample the palette was made from.
    double sampleError = 0;

    void index() {
        candidates.clear();
        std::array<int, 256> nearest{}, furthest{};
        for (int cell = 0; cell < 4096; ++cell) {
            const int low[3] = {(cell >> 8) * 16, ((cell >> 4) & 15) * 16, (cell & 15) * 16};
            int bound = std::numeric_limits<int>::max();
            for (int i = 0; i < count; ++i) {
                int near = 0, far = 0;
                for (int c = 0; c < 3; ++c) {
                    static constexpr int weights[3] = {weightRed, weightGreen, weightBlue};
                    const int value = rgb[i * 3 + c];
                    const int below = low[c] - value, above = value - (low[c] + 15);
                    const int inside = std::max({below, above, 0});
                    const int outside = std::max(std::abs(value - low[c]), std::abs(value - (low[c] + 15)));
                    near += weights[c] * inside * inside;
                    far += weights[c] * outside * outside;
                }
                nearest[i] = near;
                furthest[i] = far;
                bound = std::min(bound, far);
            }
            cellStart[cell] = std::uint32_t(candidates.size());
            for (int i = 0; i < count; ++i) {
                if (nearest[i] <= bound) candidates.push_back(std::uint8_t(i));
            }
        }
        cellStart[4096] = std::uint32_t(candidates.size());
    }
};

// Nearest palette entry of a colour, with a small cache: neighbouring pixels repeat colours.
// One per thread.
class NearestColour {
public:
    explicit NearestColour(const Palette& palette) : palette_(palette), tags_(cacheSize, 0), entries_(cacheSize) {}

    int operator()(int r, int g, int b, int* distance = nullptr) {
        const std::uint32_t key = (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | std::uint32_t(b);
        const std::uint32_t slot = ((key * 2654435761u) >> 18) & (cacheSize - 1);
        if (tags_[slot] == key + 1 && !distance) {
            return entries_[slot];
        }
        const Palette& p = palette_;
        const int cell = ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4);
        int best = 0;
        int bestDistance = std::numeric_limits<int>::max();
        for (std::uint32_t k = p.cellStart[cell]; k < p.cellStart[cell + 1]; ++k) {
            const int entry = p.candidates[k];
            const int dr = p.rgb[entry * 3] - r;
            const int dg = p.rgb[entry * 3 + 1] - g;
            const int db = p.rgb[entry * 3 + 2] - b;
            const int d = weightRed * dr * dr + weightGreen * dg * dg + weightBlue * db * db;
            if (d < bestDistance) {
                bestDistance = d;
                best = entry;
            }
        }
        tags_[slot] = key + 1;
        entries_[slot] = std::uint8_t(best);
        if (distance) *distance = bestDistance;
        return best;
    }

private:
    static constexpr std::uint32_t cacheSize = 1u << 14;

    const Palette& palette_;
    std::vector<std::uint32_t> tags_; // key + 1; 0 marks an empty slot
    std::vector<std::uint8_t> entries_;
};

// What a stripe's remapping found.
struct StripeResult {
    bool drewTransparent = false;
};

// Maps rows [top, top + rows) of `rgba` onto `palette` with serpentine Floyd-Steinberg error
// diffusion; pixels whose alpha is 0 (unchanged) get `transparentIndex` and neither take nor
// pass on error. `shown` (RGB per pixel, or null for the first frame) is what the screen shows
// already: a pixel whose chosen colour is the one shown, or for which the shown colour is at most
// `keepSlack` further from the wanted colour than the best entry, gets transparentIndex and
// carries the shown colour's error on; `shown` takes every colour drawn.
StripeResult remapStripe(const std::uint8_t* rgba, int width, int top, int rows, const Palette& palette,
                         int transparentIndex, std::uint8_t* indices, std::uint8_t* shown, int keepSlack,
                         int dither) {
    StripeResult result;
    NearestColour nearest(palette);
    // Errors in 1/16 of a level, one row ahead, with a pixel of margin on each side.
    std::vector<int> current(std::size_t(width + 2) * 3, 0), next(std::size_t(width + 2) * 3, 0);
    constexpr int maxError = 48 * 16;
    for (int y = top; y < top + rows; ++y) {
        const bool forward = (y - top) % 2 == 0;
        const int step = forward ? 1 : -1;
        std::fill(next.begin(), next.end(), 0);
        const std::uint8_t* row = rgba + std::size_t(y) * width * 4;
        std::uint8_t* out = indices + std::size_t(y) * width;
        std::uint8_t* screenRow = shown ? shown + std::size_t(y) * width * 3 : nullptr;
        for (int n = 0; n < width; ++n) {
            const int x = forward ? n : width - 1 - n;
            const std::uint8_t* pixel = row + std::size_t(x) * 4;
            int* error = &current[std::size_t(x + 1) * 3];
            if (pixel[3] == 0) {
                out[x] = std::uint8_t(transparentIndex);
                continue;
            }
            int wanted[3];
            for (int c = 0; c < 3; ++c) {
                const int carried = std::clamp(error[c], -maxError, maxError);
                wanted[c] = std::clamp(pixel[c] + (carried + (carried >= 0 ? 8 : -8)) / 16, 0, 255);
            }
            int bestDistance = 0;
            int entry = nearest(wanted[0], wanted[1], wanted[2], &bestDistance);
            const std::uint8_t* chosen = &palette.rgb[std::size_t(entry) * 3];
            bool keep = false;
            if (screenRow && keepSlack > 0) {
                // The shown colour as a candidate of its own.
                const std::uint8_t* screen = screenRow + std::size_t(x) * 3;
                const int dr = screen[0] - wanted[0], dg = screen[1] - wanted[1], db = screen[2] - wanted[2];
                const int d = weightRed * dr * dr + weightGreen * dg * dg + weightBlue * db * db;
                if (d <= bestDistance + keepSlack) {
                    keep = true;
                    chosen = screen;
                }
            }
            if (!keep) {
                int rawDistance = 0;
                const int rawEntry = nearest(pixel[0], pixel[1], pixel[2], &rawDistance);
                if (rawDistance <= flatMatch) {
                    entry = rawEntry;
                    chosen = &palette.rgb[std::size_t(entry) * 3];
                    for (int c = 0; c < 3; ++c) wanted[c] = pixel[c];
                }
            }
            if (screenRow) {
                std::uint8_t* screen = screenRow + std::size_t(x) * 3;
                if (keep || (screen[0] == chosen[0] && screen[1] == chosen[1] && screen[2] == chosen[2])) {
                    out[x] = std::uint8_t(transparentIndex);
                    result.drewTransparent = true;
                } else {
                    out[x] = std::uint8_t(entry);
                    std::memcpy(screen, chosen, 3);
                }
            } else {
                out[x] = std::uint8_t(entry);
            }
            int e[3];
            for (int c = 0; c < 3; ++c) e[c] = (wanted[c] - chosen[c]) * dither / 256;
            // Floyd-Steinberg's weights: on grain it leaves less pattern than the lighter
            // two-row kernels at the same strength, and costs no more bytes.
            int* ahead = &current[std::size_t(x + 1 + step) * 3];
            int* below = &next[std::size_t(x + 1) * 3];
            for (int c = 0; c < 3; ++c) {
                ahead[c] += e[c] * 7;
                below[c - 3 * step] += e[c] * 3;
                below[c] += e[c] * 5;
                below[c + 3 * step] += e[c];
            }
        }
        std::swap(current, next);
    }
    return result;
}

// One frame on its way through the pipeline.
struct FrameJob {
    std::vector<std::uint8_t> rgba; // alpha 0 marks pixels left as they are, or see-through ones
    bool hasUnchanged = false;
    // Drawn whole on a cleared canvas, its alpha-0 pixels see-through: a clip with transparency.
    bool seeThrough = false;
    int delay = 1;
};

// One frame ready for cgif: palette indices and the palette they point into.
struct QuantisedFrame {
    std::vector<std::uint8_t> indices;
    std::array<std::uint8_t, 256 * 3> palette{};
    int colours = 1;  // entries in use; the next one is free for transparency
    int entries = 2;  // entries written: at least 2, as the format wants
    int transparentIndex = -1;
    bool seeThrough = false;
    int delay = 1;
};

// Hands items from one thread to another: push() returns once the other side has taken the
// item, so the pusher is never more than the item it is preparing ahead, and no frame-sized
// buffer waits in a queue. close() wakes every waiter.
template <typename T>
class Channel {
public:
    // False when the channel was closed, or `stop` requested, before the item was taken.
    bool push(T item, const std::stop_token& stop = {}) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, stop, [&] { return closed_ || items_.empty(); });
        if (closed_ || stop.stop_requested()) return false;
        items_.push_back(std::move(item));
        const std::uint64_t ticket = ++pushed_;
        changed_.notify_all();
        changed_.wait(lock, stop, [&] { return closed_ || popped_ >= ticket; });
        return popped_ >= ticket;
    }
    // Empty once the channel is closed and drained.
    std::optional<T> pop() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return closed_ || !items_.empty(); });
        if (items_.empty()) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        ++popped_;
        changed_.notify_all();
        return item;
    }
    // Items still queued are handed out, unless `dropQueued`.
    void close(bool dropQueued = false) {
        std::lock_guard lock(mutex_);
        closed_ = true;
        if (dropQueued) items_.clear();
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<T> items_;
    std::uint64_t pushed_ = 0, popped_ = 0;
    bool closed_ = false;
};

} // namespace

struct AnimatedGIFWriter::Encoder {
    int width = 0, height = 0;
    CGIF* gif = nullptr;
    LiqAttrPtr attr;
    // For each pixel, the source colour it had when it was last drawn (RGB).
    std::vector<std::uint8_t> drawn;
    // For each pixel, the colour on screen once the frames quantised so far are shown (RGB);
    // the quantising thread's alone.
    std::vector<std::uint8_t> shown;
    int quantised = 0;
    // The caller's: which pixels changed, spread along their row; three rows at a time.
    std::vector<std::uint8_t> changedNear;
    // The caller's: set by the first frame with see-through pixels, for the rest of the clip.
    bool seeThrough = false;
    unsigned stripeThreads = 1;

    // caller -> palette and remapping thread -> writing thread
    Channel<FrameJob> toQuantise;
    Channel<QuantisedFrame> toWrite;
    // Frame buffers handed back for reuse: a 4K frame is 33 MB, and fresh ones cost page faults.
    std::mutex spareMutex;
    std::vector<std::vector<std::uint8_t>> spareFrames;
    std::vector<std::vector<std::uint8_t>> spareIndices;
    std::atomic<int> picturesAllocated{0};

    std::mutex failureMutex;
    std::exception_ptr failure;
    std::thread quantiser, writer;
    bool started = false;
    int written = 0;

    std::optional<Palette> palette; // the quantiser's current palette
    int dither = ditherStrength;    // set from the first frame's grain
    enum class PaletteMode { measuring, shared, ownPerFrame };
    PaletteMode paletteMode = PaletteMode::measuring;
    std::optional<Palette> firstPalette; // while measuring
    double sharedCost = 0; // the sum of the shared palette's error over the frames measured
    int probed = 0;

    // `made` with each colour that is within paletteSnapDistance of the previous palette's
    // nearest colour replaced by that colour.
    Palette snapped(Palette made, const std::vector<std::uint8_t>& pixels) const {
        if (!palette) return made;
        NearestColour previous(*palette);
        bool moved = false;
        for (int i = 0; i < made.count; ++i) {
            std::uint8_t* colour = &made.rgb[std::size_t(i) * 3];
            int distance = 0;
            const int entry = previous(colour[0], colour[1], colour[2], &distance);
            if (distance > 0 && distance <= paletteSnapDistance) {
                std::copy_n(&palette->rgb[std::size_t(entry) * 3], 3, colour);
                moved = true;
            }
        }
        if (moved) {
            made.index();
            made.sampleError = fitError(made, pixels);
        }
        return made;
    }

    ~Encoder() { stop(); }

    void start() {
        quantiser = std::thread([this] { guarded([this] { quantiseAll(); }); });
        writer = std::thread([this] { guarded([this] { writeAll(); }); });
        started = true;
    }

    // Ends both threads, dropping frames not yet written.
    void stop() {
        toQuantise.close(true);
        toWrite.close(true);
        if (quantiser.joinable()) quantiser.join();
        if (writer.joinable()) writer.join();
        if (gif) {
            cgif_close(gif);
            gif = nullptr;
        }
    }

    template <typename Work>
    void guarded(Work&& work) {
        try {
            work();
        } catch (...) {
            {
                std::lock_guard lock(failureMutex);
                if (!failure) failure = std::current_exception();
            }
            // Unblocks the other side; the failure surfaces in the caller's next call.
            toQuantise.close();
            toWrite.close();
        }
    }

    void rethrowFailure() {
        std::lock_guard lock(failureMutex);
        if (failure) std::rethrow_exception(failure);
    }

    std::vector<std::uint8_t> takeSpare(std::vector<std::vector<std::uint8_t>>& spares, std::size_t size) {
        std::lock_guard lock(spareMutex);
        if (spares.empty()) {
            if (&spares == &spareFrames) ++picturesAllocated;
            return std::vector<std::uint8_t>(size);
        }
        std::vector<std::uint8_t> buffer = std::move(spares.back());
        spares.pop_back();
        buffer.resize(size);
        return buffer;
    }
    void giveBack(std::vector<std::vector<std::uint8_t>>& spares, std::vector<std::uint8_t> buffer) {
        std::lock_guard lock(spareMutex);
        if (spares.size() < 2) spares.push_back(std::move(buffer));
    }

    // Hands a prepared frame, its pixels taken from `rgba`, to the pipeline and leaves in `rgba`
    // a buffer for the next one.
    void handOn(FrameJob&& job, std::vector<std::uint8_t>& rgba, const std::stop_token& stop) {
        const std::size_t size = rgba.size();
        job.rgba = std::move(rgba);
        rgba = {};
        if (!toQuantise.push(std::move(job), stop)) {
            quilkit::checkCancellation(stop);
            rethrowFailure();
            throw std::runtime_error("Cannot write a GIF frame.");
        }
        // Only now: once the quantiser took the frame it has handed back the buffer of the frame
        // before, so two pictures go round: the one being quantised and the caller's.
        rgba = takeSpare(spareFrames, size);
    }

    void quantiseAll() {
        // libimagequant's OpenMP teams would spin on every core between the short parallel loops
        // of each palette; the parallelism here is our own, so its loops run on this thread.
        omp_set_num_threads(1);
        while (std::optional<FrameJob> job = toQuantise.pop()) {
            QuantisedFrame frame = quantise(*job);
            giveBack(spareFrames, std::move(job->rgba));
            if (!toWrite.push(std::move(frame))) return;
        }
        toWrite.close();
    }

    // A frame that draws few colours (a small change, a kept palette) gets a table of those
    // alone: a full table costs 768 bytes, more than such a frame's pixels.
    static void dropUnusedEntries(QuantisedFrame& frame) {
        std::array<bool, 256> used{};
        for (const std::uint8_t index : frame.indices) used[index] = true;
        if (std::count(used.begin(), used.end(), true) > 128) {
            return;
        }
        std::array<std::uint8_t, 256> renumbered{};
        std::array<std::uint8_t, 256 * 3> palette{};
        int count = 0, transparentIndex = -1;
        for (int i = 0; i < 256; ++i) {
            if (!used[i]) continue;
            renumbered[i] = std::uint8_t(count);
            std::copy_n(&frame.palette[std::size_t(i) * 3], 3, &palette[std::size_t(count) * 3]);
            if (i == frame.transparentIndex) transparentIndex = count;
            ++count;
        }
        for (std::uint8_t& index : frame.indices) index = renumbered[index];
        frame.palette = palette;
        frame.transparentIndex = transparentIndex;
        frame.entries = std::max(2, count);
    }

    void writeAll() {
        while (std::optional<QuantisedFrame> frame = toWrite.pop()) {
            write(*frame);
            giveBack(spareIndices, std::move(frame->indices));
        }
    }

    // A grid sample of the frame for its palette, transparent pixels included.
    std::vector<std::uint8_t> sample(const std::vector<std::uint8_t>& rgba, int& sampleWidth, int& sampleHeight) const {
        const std::size_t pixels = std::size_t(width) * height;
        int every = 1;
        while (pixels / (std::size_t(every) * every) > samplePixels) ++every;
        sampleWidth = std::max(1, width / every);
        sampleHeight = std::max(1, height / every);
        if (every == 1) return rgba;
        std::vector<std::uint8_t> out(std::size_t(sampleWidth) * sampleHeight * 4);
        const int offset = every / 2;
        for (int y = 0; y < sampleHeight; ++y) {
            const std::uint8_t* row = rgba.data() + (std::size_t(y) * every + offset) * width * 4;
            std::uint8_t* target = out.data() + std::size_t(y) * sampleWidth * 4;
            for (int x = 0; x < sampleWidth; ++x) {
                std::memcpy(target + std::size_t(x) * 4, row + (std::size_t(x) * every + offset) * 4, 4);
            }
        }
        return out;
    }

    static double fitError(const Palette& palette, const std::vector<std::uint8_t>& sample) {
        NearestColour nearest(palette);
        double sum = 0;
        std::size_t counted = 0;
        for (std::size_t i = 0; i + 3 < sample.size(); i += 4) {
            if (sample[i + 3] == 0) continue;
            int distance = 0;
            nearest(sample[i], sample[i + 1], sample[i + 2], &distance);
            sum += distance;
            ++counted;
        }
        return counted ? sum / double(counted) : 0.0;
    }

    Palette makePalette(std::vector<std::uint8_t>& pixels, int sampleWidth, int sampleHeight) const {
        // libimagequant gives the unchanged pixels an entry of their own, which is left out of
        // the palette: 255 colours either way, and the 256th entry for transparency.
        bool hasUnchanged = false;
        for (std::size_t i = 3; i < pixels.size() && !hasUnchanged; i += 4) hasUnchanged = pixels[i] == 0;
        liq_set_max_colors(attr.get(), hasUnchanged ? maxColours + 1 : maxColours);
        std::unique_ptr<liq_image, LiqImageCloser> image(
            liq_image_create_rgba(attr.get(), pixels.data(), sampleWidth, sampleHeight, pixelGamma));
        if (!image) {
            throwLiqFailure(LIQ_OUT_OF_MEMORY);
        }
        std::unique_ptr<liq_histogram, LiqHistogramCloser> histogram(liq_histogram_create(attr.get()));
        if (!histogram) {
            throwLiqFailure(LIQ_OUT_OF_MEMORY);
        }
        if (const liq_error error = liq_histogram_add_image(histogram.get(), attr.get(), image.get()); error != LIQ_OK) {
            throwLiqFailure(error);
        }
        liq_result* rawResult = nullptr;
        if (const liq_error error = liq_histogram_quantize(histogram.get(), attr.get(), &rawResult); error != LIQ_OK) {
            throwLiqFailure(error);
        }
        std::unique_ptr<liq_result, LiqResultCloser> result(rawResult);
        liq_set_output_gamma(result.get(), pixelGamma);
        const liq_palette* entries = liq_get_palette(result.get());
        Palette palette;
        for (unsigned i = 0; i < entries->count && palette.count < maxColours; ++i) {
            const liq_color& colour = entries->entries[i];
            if (colour.a < 128) continue; // the unchanged pixels have an entry of their own
            palette.rgb[palette.count * 3] = colour.r;
            palette.rgb[palette.count * 3 + 1] = colour.g;
            palette.rgb[palette.count * 3 + 2] = colour.b;
            ++palette.count;
        }
        if (palette.count == 0) {
            // Only unchanged pixels in the sample: any colour will do for the few drawn.
            palette.count = 1;
        }
        palette.index();
        palette.sampleError = fitError(palette, pixels);
        return palette;
    }

    QuantisedFrame quantise(FrameJob& job) {
        int sampleWidth = 0, sampleHeight = 0;
        std::vector<std::uint8_t> pixels = sample(job.rgba, sampleWidth, sampleHeight);
        if (!palette) {
            dither = ditherFor(AnimatedGIFWriter::grainLevel(job.rgba, width, height));
            palette = makePalette(pixels, sampleWidth, sampleHeight);
            firstPalette = palette;
        } else if (paletteMode == PaletteMode::ownPerFrame) {
            palette = snapped(makePalette(pixels, sampleWidth, sampleHeight), pixels);
        } else {
            // Keep the palette while it still fits: a new one would spend time and a colour table
            // on nearly the same colours, and let the dither pattern of still areas change.
            const double kept = fitError(*palette, pixels);
            const bool refit = kept > palette->sampleError * paletteReuseSlack + 1.0;
            if (paletteMode == PaletteMode::measuring) {
                // The whole frame is what the palette draws, its still part included: a frame
                // where only a pointer moved says nothing about the clip.
                std::vector<std::uint8_t> whole = sample(job.rgba, sampleWidth, sampleHeight);
                for (std::size_t i = 3; i < whole.size(); i += 4) whole[i] = 255;
                sharedCost += fitError(*firstPalette, whole);
                if (++probed == probeFrames) {
                    firstPalette.reset();
                    paletteMode = sharedCost / probed > sharedErrorLimit ? PaletteMode::ownPerFrame : PaletteMode::shared;
                }
                if (refit || paletteMode == PaletteMode::ownPerFrame) {
                    palette = snapped(makePalette(pixels, sampleWidth, sampleHeight), pixels);
                }
            } else if (refit) {
                palette = makePalette(pixels, sampleWidth, sampleHeight);
            }
        }
        QuantisedFrame frame;
        frame.delay = job.delay;
        frame.indices = takeSpare(spareIndices, std::size_t(width) * height);
        const Palette& current = *palette;
        std::copy(current.rgb.begin(), current.rgb.begin() + current.count * 3, frame.palette.begin());
        const int transparentIndex = current.count;
        frame.colours = current.count;

        // A see-through frame is drawn on a cleared canvas: nothing shown is kept.
        std::uint8_t* screen = quantised > 0 && !job.seeThrough ? shown.data() : nullptr;
        const int keepSlack = paletteMode == PaletteMode::ownPerFrame ? keepShownSlack : 0;
        const int stripes = std::clamp(height / minStripeRows, 1, int(stripeThreads));
        const int rowsPerStripe = (height + stripes - 1) / stripes;
        std::vector<std::future<StripeResult>> others;
        for (int s = 1; s < stripes; ++s) {
            const int top = s * rowsPerStripe;
            const int rows = std::min(rowsPerStripe, height - top);
            if (rows <= 0) break;
            others.push_back(std::async(std::launch::async, [&, top, rows] {
                return remapStripe(job.rgba.data(), width, top, rows, current, transparentIndex, frame.indices.data(),
                                   screen, keepSlack, dither);
            }));
        }
        bool drewTransparent = job.hasUnchanged;
        drewTransparent |= remapStripe(job.rgba.data(), width, 0, std::min(rowsPerStripe, height), current,
                                       transparentIndex, frame.indices.data(), screen, keepSlack, dither)
                               .drewTransparent;
        for (auto& other : others) drewTransparent |= other.get().drewTransparent;
        if (quantised == 0) {
            for (std::size_t i = 0; i < frame.indices.size(); ++i) {
                std::memcpy(&shown[i * 3], &frame.palette[std::size_t(frame.indices[i]) * 3], 3);
            }
        }
        if (drewTransparent) frame.transparentIndex = transparentIndex;
        frame.seeThrough = job.seeThrough;
        frame.entries = std::max(2, current.count + (drewTransparent ? 1 : 0));
        ++quantised;
        return frame;
    }

    void write(QuantisedFrame& frame) {
        dropUnusedEntries(frame);
        CGIF_FrameConfig config{};
        config.pLocalPalette = frame.palette.data();
        config.numLocalPaletteEntries = static_cast<std::uint16_t>(frame.entries);
        config.pImageData = frame.indices.data();
        config.attrFlags = CGIF_FRAME_ATTR_USE_LOCAL_TABLE;
        if (frame.transparentIndex >= 0) {
            // A see-through pixel is the format's alpha: cgif then has the frame before cleared
            // to the background once shown, so nothing of it shows through this frame's holes.
            // Otherwise the index marks pixels left as the frames before drew them.
            config.attrFlags |= frame.seeThrough ? CGIF_FRAME_ATTR_HAS_ALPHA : CGIF_FRAME_ATTR_HAS_SET_TRANS;
            config.transIndex = static_cast<std::uint8_t>(frame.transparentIndex);
        }
        // Only the rectangle that changed is stored; a see-through frame is stored whole.
        config.genFlags = written == 0 || frame.seeThrough ? 0 : CGIF_FRAME_GEN_USE_DIFF_WINDOW;
        config.delay = static_cast<std::uint16_t>(frame.delay);
        errno = 0;
        if (cgif_addframe(gif, &config) != CGIF_OK) {
            throwWriteFailure("Cannot write a GIF frame");
        }
        ++written;
    }
};

AnimatedGIFWriter::AnimatedGIFWriter(const std::filesystem::path& path, int width, int height)
    : encoder_(std::make_unique<Encoder>()), width_(width), height_(height) {
    if (width < 1 || height < 1 || width > 65535 || height > 65535) {
        throw std::invalid_argument("GIF frames must be 1 to 65535 pixels on each side");
    }
    Encoder& encoder = *encoder_;
    encoder.width = width;
    encoder.height = height;
    encoder.attr.reset(liq_attr_create());
    if (!encoder.attr) {
        throw std::bad_alloc();
    }
    liq_set_speed(encoder.attr.get(), quantisationSpeed);
    encoder.drawn.resize(std::size_t(width) * std::size_t(height) * 3);
    encoder.shown.resize(encoder.drawn.size());
    encoder.stripeThreads = std::max(1u, std::thread::hardware_concurrency());

    const std::string file = path.string();
    CGIF_Config config{};
    config.path = file.c_str();
    config.attrFlags = CGIF_ATTR_IS_ANIMATED | CGIF_ATTR_NO_GLOBAL_TABLE;
    config.width = static_cast<std::uint16_t>(width);
    config.height = static_cast<std::uint16_t>(height);
    config.numLoops = CGIF_INFINITE_LOOP;
    encoder.gif = cgif_newgif(&config);
    if (!encoder.gif) {
        throw std::runtime_error("Cannot create " + file);
    }
}

AnimatedGIFWriter::~AnimatedGIFWriter() = default;

void AnimatedGIFWriter::addFrame(std::vector<std::uint8_t>& rgba, int delayCentiseconds, std::stop_token stop) {
    Encoder& encoder = *encoder_;
    if (!encoder.gif) {
        throw std::logic_error("AnimatedGIFWriter: frame added after finish");
    }
    const std::size_t pixels = std::size_t(width_) * std::size_t(height_);
    if (rgba.size() < pixels * 4) {
        throw std::invalid_argument("AnimatedGIFWriter: frame buffer too small");
    }
    encoder.rethrowFailure();
    if (!encoder.started) {
        encoder.start();
    }

    // GIF's transparency is one bit: a pixel less than half covered is see-through. From the
    // first frame that has one, every frame is drawn whole on a cleared canvas, since what a
    // frame before left on screen would show through the holes.
    if (!encoder.seeThrough) {
        for (std::size_t i = 0; i < pixels && !encoder.seeThrough; ++i) encoder.seeThrough = rgba[i * 4 + 3] < 128;
    }
    if (encoder.seeThrough) {
        FrameJob job;
        job.delay = std::clamp(delayCentiseconds, 1, 65535);
        job.seeThrough = true;
        for (std::size_t i = 0; i < pixels; ++i) {
            std::uint8_t& alpha = rgba[i * 4 + 3];
            alpha = alpha < 128 ? 0 : 255;
            job.hasUnchanged |= alpha == 0;
        }
        encoder.handOn(std::move(job), rgba, stop);
        ++frames_;
        return;
    }

    // Which pixels stay is decided here, in frame order; the palettes and the remapping follow
    // on the pipeline's threads. Pixels still close to what was drawn become transparent before
    // the palette is made, so they cost neither palette entries nor bytes. The alpha channel is
    // rewritten in place: the caller's buffer becomes the frame's.
    std::uint8_t* pixel = rgba.data();
    std::uint8_t* drawn = encoder.drawn.data();
    const bool first = frames_ == 0;
    for (std::size_t i = 0; i < pixels; ++i, pixel += 4, drawn += 3) {
        const bool unchanged = !first && std::abs(pixel[0] - drawn[0]) <= unchangedTolerance &&
                               std::abs(pixel[1] - drawn[1]) <= unchangedTolerance &&
                               std::abs(pixel[2] - drawn[2]) <= unchangedTolerance;
        pixel[3] = unchanged ? 0 : 255;
    }
    // A small difference beside a change is part of it (the soft edge of a moving line of text,
    // the fringe of a moving object): left as it was, it would keep the old edge's shading.
    // Each row's changes are first spread along the row into one of three rolling rows; a row
    // is rewritten only once the row below it has been spread.
    const int w = width_, h = height_;
    std::vector<std::uint8_t>& near = encoder.changedNear;
    near.resize(std::size_t(w) * 3);
    auto spreadRow = [&](int y) {
        const std::uint8_t* row = rgba.data() + std::size_t(y) * w * 4;
        std::uint8_t* out = near.data() + std::size_t(y % 3) * w;
        for (int x = 0; x < w; ++x) {
            std::uint8_t any = row[std::size_t(x) * 4 + 3];
            if (x > 0) any |= row[std::size_t(x - 1) * 4 + 3];
            if (x + 1 < w) any |= row[std::size_t(x + 1) * 4 + 3];
            out[x] = any;
        }
    };
    bool hasUnchanged = false;
    std::uint8_t* target = rgba.data();
    drawn = encoder.drawn.data();
    spreadRow(0);
    for (int y = 0; y < h; ++y) {
        if (y + 1 < h) spreadRow(y + 1);
        const std::uint8_t* above = near.data() + std::size_t((y > 0 ? y - 1 : y) % 3) * w;
        const std::uint8_t* here = near.data() + std::size_t(y % 3) * w;
        const std::uint8_t* below = near.data() + std::size_t((y + 1 < h ? y + 1 : y) % 3) * w;
        for (int x = 0; x < w; ++x, target += 4, drawn += 3) {
            const bool changed = (above[x] | here[x] | below[x]) != 0;
            if (changed) {
                target[3] = 255;
                std::memcpy(drawn, target, 3);
            } else {
                target[3] = 0;
                hasUnchanged = true;
            }
        }
    }
    FrameJob job;
    job.delay = std::clamp(delayCentiseconds, 1, 65535);
    job.hasUnchanged = hasUnchanged;
    encoder.handOn(std::move(job), rgba, stop);
    ++frames_;
}

double AnimatedGIFWriter::grainLevel(const std::vector<std::uint8_t>& rgba, int width, int height) {
    if (width < 3 || height < 3 || rgba.size() < std::size_t(width) * height * 4) return 0;
    // The median of a Laplacian of the green channel: edges are few beside the pixels between
    // them, so the median answers to the grain alone; for white noise it is about 3 standard
    // deviations. A grid sample of about samplePixels is plenty.
    std::array<std::uint32_t, 1021> counts{};
    std::uint64_t total = 0;
    const std::size_t rowBytes = std::size_t(width) * 4;
    const int every = std::max(1, int(std::sqrt(double(width) * height / double(samplePixels))));
    for (int y = 1; y + 1 < height; y += every) {
        const std::uint8_t* row = rgba.data() + std::size_t(y) * rowBytes + 1;
        for (int x = 1; x + 1 < width; x += every) {
            const std::uint8_t* p = row + std::size_t(x) * 4;
            const int laplacian = 4 * p[0] - p[-4] - p[4] - p[-std::ptrdiff_t(rowBytes)] - p[rowBytes];
            ++counts[std::size_t(std::abs(laplacian))];
            ++total;
        }
    }
    // Read between whole values as if each value's count were spread evenly over it.
    const double half = double(total) / 2;
    double seen = 0;
    for (std::size_t value = 0; value < counts.size(); ++value) {
        if (seen + counts[value] >= half) {
            const double within = counts[value] ? (half - seen) / counts[value] : 0;
            return std::max(0.0, (double(value) + within - 0.5) / 3.0);
        }
        seen += counts[value];
    }
    return 0;
}

int AnimatedGIFWriter::picturesAllocated() const { return encoder_->picturesAllocated.load(); }

void AnimatedGIFWriter::finish() {
    Encoder& encoder = *encoder_;
    if (!encoder.gif) {
        throw std::logic_error("AnimatedGIFWriter: finished twice");
    }
    if (frames_ == 0) {
        throw std::logic_error("AnimatedGIFWriter: a GIF needs at least one frame");
    }
    // Closing the first channel lets the quantiser drain it and close the second.
    encoder.toQuantise.close();
    if (encoder.quantiser.joinable()) encoder.quantiser.join();
    if (encoder.writer.joinable()) encoder.writer.join();
    encoder.rethrowFailure();
    CGIF* gif = encoder.gif;
    encoder.gif = nullptr;
    if (encoder.written != frames_) {
        cgif_close(gif);
        throw std::runtime_error("Cannot write a GIF frame.");
    }
    errno = 0;
    if (cgif_close(gif) != CGIF_OK) {
        throwWriteFailure("Cannot finish the GIF file");
    }
}

} // namespace quilconvert
