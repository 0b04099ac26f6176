#pragma once

#include "QuilImageCore/QuilBitmap.hpp"
#include "QuilImageCore/QuilBrushStrokePoint.hpp"

#include <vector>

namespace quilimage {

// Removes small brushed-over objects: the strokes become a mask of discs, masked pixels take the
// mean colour of the unmasked pixels around the mask, then neighbour averaging diffuses the
// surrounding colours into the hole. Work and memory beyond the output copy cover only the
// mask's box. Stateless: any number of calls at once, any thread.
class QuilInpaintingRetouchEngine final {
public:
    QuilInpaintingRetouchEngine() = default;

    // The diffusion passes a given `iterations` asks for: bounded to 12...96.
    static int passCount(int iterations);

    // A new image of the same size with the masked pixels filled; the image itself when there are
    // no strokes or no stroke masks a pixel (the outermost rows and columns are never masked).
    // Never fails: the input comes back when the memory cannot be had.
    QuilBitmap::Ptr eraseMaskedRegions(const QuilBitmap::Ptr& image, const std::vector<QuilBrushStrokePoint>& strokes,
                                       int iterations) const;
};

} // namespace quilimage
