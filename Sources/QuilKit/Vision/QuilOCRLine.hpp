#pragma once

#include "QuilKit/Utilities/QuilRect.hpp"

#include <string>

namespace quilkit {

// One recognised line of text.
struct QuilOCRLine {
    // The engine's best reading of the line.
    std::string text;
    // Where the line sits, in normalised image coordinates: 0 to 1 across the width and height,
    // origin at the image's lower-left corner with y growing upwards (so a line near the top of
    // the image has a y close to 1).
    QuilRect boundingBox;
    // How sure the engine is of `text`, 0 to 1.
    float confidence = 0;

    bool operator==(const QuilOCRLine&) const = default;
};

} // namespace quilkit
