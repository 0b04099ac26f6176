#pragma once

#include "QuilConvertCore/Engines/ProgressCallback.hpp"
#include "QuilConvertCore/Models/ConversionOptions.hpp"

#include <filesystem>
#include <optional>
#include <stop_token>

namespace quilconvert {

// Turns the beginning of a video into an endlessly looping animated GIF: evenly spaced frames
// are decoded with libavcodec, turned upright by the video's display matrix, scaled to fit
// options.maxDimension and written one by one by AnimatedGIFWriter, so memory does not grow
// with the number of frames. Reads options.gifFPS, gifMaxDurationSeconds and maxDimension only;
// the GIF carries no metadata. Stateless: one exporter may serve any number of exports at
// once, from any thread; each export decodes on the calling thread and quantises a few frames at
// a time on short-lived threads of its own.
class NativeGIFExporter {
public:
    // The sampling of one export, from the source's duration and the GIF options.
    struct FramePlan {
        double durationSeconds;
        // min(max(gifMaxDurationSeconds, 0.2), duration), or the duration.
        double clipLength;
        // gifFPS clamped into 1...30.
        double frameRate;
        // clipLength x frameRate rounded half away from zero, clamped into 2...600.
        int frameCount;
        double step;             // clipLength / frameCount
        double toleranceSeconds; // min(step x 0.4, 0.05) on the 1/600 s grid

        // min(max(duration - 0.02, 0), step x index) on the 1/600 s grid.
        double frameTime(int index) const;
        // When frame `index` appears on the GIF's clock, in the format's unit (hundredths of a
        // second): step x index, rounded. displayCentiseconds(frameCount) is the GIF's length,
        // the clip length rounded.
        int displayCentiseconds(int index) const;
        // How long frame `index` stays when every frame is shown: the difference of two rounded
        // display times, so the delays add up to the clip length instead of drifting by a
        // rounding per frame. At least 1.
        int delayCentiseconds(int index) const;

        friend bool operator==(const FramePlan&, const FramePlan&) = default;
    };

    struct Size {
        int width;
        int height;
        friend bool operator==(const Size&, const Size&) = default;
    };

    // Writes `output` (through a hidden temporary file renamed onto it on success, replacing a
    // file already there) and returns it. Frame i is shown from displayCentiseconds(i) until the
    // next frame that decoded, the last one until the end of the clip, so the GIF lasts the clip
    // length whatever the frame count. Progress: 0.05 + 0.75 x (i + 1) / frameCount after
    // each frame request i, answered or not (every answered frame before it is in the writer), 0.98
    // once the file is complete and 1.0 once it has its final name; called on the calling
    // thread. `stop` is checked before the work starts, while the video's end is measured and
    // before each frame request. The clip is the video stream's own: from its first picture to
    // its end, whatever sound the file holds before or after it.
    // Throws quilkit::CancellationError; ConversionError::noVideoTrack (an audio file, for
    // instance); ConversionError::exportFailed with "Video duration is too short for GIF
    // export.", "No video frames could be extracted for GIF." or "Failed to finalize GIF image
    // destination."; ConversionError::outputWriteFailed with the output's file name (and the
    // system's reason, where it gave one) when the output cannot be created or cannot take its
    // name, or is the source itself; ConversionError::outputFolderFailed when
    // the output's folder cannot be created; ConversionError::notEnoughMemory (the source's file
    // name) where the process's memory bound kept the decoder or the writer from an allocation or
    // a thread; LibavError when the source cannot be opened. On any failure nothing is left at
    // `output` that was not there before.
    std::filesystem::path exportGIF(const std::filesystem::path& source, const std::filesystem::path& output,
                                    const ConversionOptions& options, const ProgressCallback& onProgress = {},
                                    std::stop_token stop = {}) const;

    // The plan for a source of `durationSeconds`. A frame rate that is not a number counts as 1,
    // a maximum length that is not a number as absent. Throws ConversionError::exportFailed
    // ("Video duration is too short for GIF export.") when the duration is not a finite number
    // above 0.05 s. Pure.
    static FramePlan framePlan(double durationSeconds, double gifFPS, std::optional<double> gifMaxDurationSeconds);

    // The size of the GIF's frames for an upright picture of displayWidth x displayHeight:
    // scaled down (never up) to fit a maxDimension x maxDimension square with the aspect ratio
    // kept, each side rounded and at least 1; a limit that is absent or not positive leaves the
    // size. Sides never exceed 65535, the format's limit. Pure.
    static Size frameSize(int displayWidth, int displayHeight, std::optional<int> maxDimension);

    friend bool operator==(const NativeGIFExporter&, const NativeGIFExporter&) = default;
};

} // namespace quilconvert
