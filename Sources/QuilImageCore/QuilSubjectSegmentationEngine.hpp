#pragma once

#include "QuilImageCore/QuilBitmap.hpp"
#include "QuilImageCore/QuilSegmentationSettings.hpp"
#include "QuilImageCore/QuilSubjectSegmenter.hpp"

#include <cstdint>
#include <memory>

namespace quilimage {

// A rectangle of whole pixels, origin at the top-left corner, y growing downward.
struct QuilPixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const QuilPixelRect&, const QuilPixelRect&) = default;
};

// Separates a photograph's subject from its background: a subject mask (automatic, people, or
// a colour key), the cut-out, and the bounds of an image's visible pixels.
// Holds only its segmenter; any number of calls at once, from any thread.
class QuilSubjectSegmentationEngine final {
public:
    // With the classical OpenCV segmenter.
    QuilSubjectSegmentationEngine();
    // With another segmenter (a fake in tests).
    explicit QuilSubjectSegmentationEngine(std::shared_ptr<const QuilSubjectSegmenter> segmenter);

    // The mask at the image's size: opaque white subject, opaque black background, grey soft
    // edge. autoAI tries the foreground, then people, then a contiguous colour key of the
    // bottom-left pixel's colour (unfeathered), which answers only where that colour is a smooth,
    // broad ground round a subject (else noForegroundSubject); a request that fails there is
    // logged and the next one tried. portraitAI uses people only and passes their error on; colorKeyMagic keys with
    // the settings as given. Throws QuilImageCoreError (noForegroundSubject, maskGenerationFailed,
    // or coreMLModelUnavailable for a user model that cannot run in portraitAI).
    QuilBitmap::Ptr generateSubjectMask(const QuilBitmap::Ptr& image, const QuilSegmentationSettings& settings) const;
    // The image with its background transparent, same size. Same errors.
    QuilBitmap::Ptr extractForegroundCutout(const QuilBitmap::Ptr& image, const QuilSegmentationSettings& settings) const;
    // The smallest rectangle holding every pixel whose alpha is at least `alphaThreshold`; the
    // whole image when none does.
    QuilPixelRect tightAlphaBounds(const QuilBitmap::Ptr& image, std::uint8_t alphaThreshold) const;

    // The bottom-left pixel composited over white, alpha 1.
    static QuilRGBAColor sampleCornerColor(const QuilBitmap& image);
    // The colour-key mask (hard edges). Throws QuilImageCoreError::maskGenerationFailed.
    static QuilBitmap::Ptr generateColorKeyMask(const QuilBitmap& image, const QuilSegmentationSettings& settings);
    // Whether an automatic mask's edge is blurred for this `edgeFeather`.
    static bool feathers(double edgeFeather) { return edgeFeather > 0.05; }
    // The blur radius used on a width x height mask: 0 for none, at most the diagonal.
    static double featherRadius(double edgeFeather, int width, int height);

private:
    QuilBitmap::Ptr featherAndRender(const QuilSubjectMask& mask, const QuilBitmap& image, double edgeFeather) const;

    std::shared_ptr<const QuilSubjectSegmenter> segmenter_;
};

} // namespace quilimage
