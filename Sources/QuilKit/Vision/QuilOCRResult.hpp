#pragma once

#include "QuilKit/Vision/QuilOCRLine.hpp"

#include <string>
#include <vector>

namespace quilkit {

// The lines one recognition found, in the order the engine reported them.
struct QuilOCRResult {
    std::vector<QuilOCRLine> lines;

    // The texts of all lines joined with one line feed between them (empty for no lines).
    std::string fullText() const;

    bool operator==(const QuilOCRResult&) const = default;
};

} // namespace quilkit
