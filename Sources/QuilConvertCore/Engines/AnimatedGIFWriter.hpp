#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <vector>

namespace quilconvert {

// Streams RGBA frames of one size into an animated GIF that loops forever, so memory stays at a
// few frames whatever the length. Pixels that have not visibly changed since they were last
// drawn are left transparent so the picture under them shows through (no dither shimmer on
// still areas, much smaller files), and cgif writes each frame cropped to the area that changed.
// The other pixels are mapped with error diffusion onto a palette of at most 255 colours that
// libimagequant makes from a sample of them; a frame that the previous palette still fits keeps
// that palette, which costs less time and bytes and keeps colours steady from frame to frame.
//
// The work runs as a pipeline beside the caller: while the caller prepares the next frame, one
// thread makes palettes, the remapping runs in parallel horizontal stripes, and another thread
// compresses and writes. Each stage hands its frame on only when the next one is ready for it,
// so whatever the frames' size, two pictures (the caller's and the one being quantised) and two
// frames of palette indices are in memory, besides what the GIF library keeps.
//
// Confined to one thread at a time. Every failure throws std::runtime_error with an English
// description, possibly from a later addFrame() or finish() than the frame that caused it; the
// partly written file is then the caller's to discard.
class AnimatedGIFWriter {
public:
    // Creates (or truncates) `path` for a width x height GIF; sides 1...65535.
    // Throws std::runtime_error when the file cannot be created.
    AnimatedGIFWriter(const std::filesystem::path& path, int width, int height);
    // Stops the pipeline and closes the file; a writer that was not finished leaves an unusable
    // file behind.
    ~AnimatedGIFWriter();
    AnimatedGIFWriter(const AnimatedGIFWriter&) = delete;
    AnimatedGIFWriter& operator=(const AnimatedGIFWriter&) = delete;

    // Adds one frame shown for `delayCentiseconds` (1...65535). `rgba` holds width x height
    // pixels of 4 bytes, rows packed; a pixel whose alpha is below 128 is see-through, the others
    // are drawn opaque. From the first frame with a see-through pixel on, frames are stored whole
    // (nothing left as it was), each clearing the one before. The writer takes the buffer itself instead of a copy (a 4K
    // frame is 33 MB) and leaves in `rgba` a buffer of the same size, contents unspecified, for
    // the caller to paint the next frame into. May wait while earlier frames are still being
    // encoded; a stop request through `stop` ends that wait with quilkit::CancellationError (the
    // writer is then of no more use but to be destroyed).
    void addFrame(std::vector<std::uint8_t>& rgba, int delayCentiseconds, std::stop_token stop = {});

    // Waits for the remaining frames, writes the trailer and closes the file. At least one frame
    // must have been added.
    void finish();

    int frameCount() const { return frames_; }
    // RGBA frame buffers the writer has allocated so far; with the caller's own buffer they are
    // all the frames' pictures in memory, however long the GIF.
    int picturesAllocated() const;
    int width() const { return width_; }
    // The standard deviation of the grain of a width x height RGBA picture, in levels (0-255),
    // as the error diffusion sees it: noise between neighbouring pixels, not edges or gradients.
    // The clip's first frame sets how much of each pixel's error is diffused: grain hides the
    // palette's steps by itself.
    static double grainLevel(const std::vector<std::uint8_t>& rgba, int width, int height);
    int height() const { return height_; }

private:
    struct Encoder;
    std::unique_ptr<Encoder> encoder_;
    int width_;
    int height_;
    int frames_ = 0;
};

} // namespace quilconvert
