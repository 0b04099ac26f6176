#pragma once

#include "QuilImageCore/QuilBitmap.hpp"
#include "QuilImageCore/QuilStudioBackdropOptions.hpp"
#include "QuilImageCore/QuilSubjectSegmentationEngine.hpp"

#include <string>

namespace quilimage {

// Where everything goes on the canvas, as plain data. Coordinates are canvas pixels from the
// top-left corner, y growing downward.
struct QuilBackdropLayout {
    int canvasWidth = 0;
    int canvasHeight = 0;
    // The part of the subject image that is drawn (its tight alpha bounds when trimming).
    QuilPixelRect subjectCrop;
    // Where it is drawn.
    double subjectX = 0, subjectY = 0, subjectWidth = 0, subjectHeight = 0;
    bool floorShadow = false;
    double ellipseX = 0, ellipseY = 0, ellipseWidth = 0, ellipseHeight = 0;
    bool dropShadow = false;
    double shadowOffset = 0; // downward
    bool roundedCorners = false;
    // Trimmed watermark text; empty: none.
    std::string watermark;
    double watermarkFontSize = 0;

    // Where a watermark line `textWidth` wide starts, and its baseline.
    double watermarkX(double textWidth) const;
    double watermarkBaseline() const { return canvasHeight - 20.0; }
};

// Places a cut-out subject on a marketplace-sized canvas with a backdrop, shadows, rounded
// corners and a text watermark, drawn with cairo and pango (headless).
// Holds only its segmentation engine; any number of calls at once, from any thread.
class QuilStudioBackdropEngine final {
public:
    QuilStudioBackdropEngine() = default;

    static QuilBackdropLayout layout(const QuilBitmap& subject, const QuilStudioBackdropOptions& options,
                                     bool autoTrimSubjectBounds, const QuilSubjectSegmentationEngine& segmentation);

    // The finished canvas. Never fails: the subject image itself comes back when the canvas
    // cannot be made.
    QuilBitmap::Ptr composite(const QuilBitmap::Ptr& subjectImage, const QuilStudioBackdropOptions& options,
                              bool autoTrimSubjectBounds) const;

    // The pango font families the watermark asks for, first available wins.
    static constexpr const char* watermarkFontFamilies = "Helvetica Neue, Helvetica, Nimbus Sans";

private:
    QuilSubjectSegmentationEngine segmentation_;
};

} // namespace quilimage
