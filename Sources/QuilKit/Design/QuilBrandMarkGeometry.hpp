#pragma once

#include <QPointF>

#include <array>

namespace quilkit {

// The suite's vector mark: three eight-cornered polygons in a 64-unit square, x right, y down.
// Constant data; any thread.
struct QuilBrandMarkGeometry {
    using Piece = std::array<QPointF, 8>;

    static constexpr qreal viewBoxSize = 64;
    static const Piece& topRightPiece();
    static const Piece& leftPiece();
    static const Piece& bottomRightPiece();
    // The three pieces in drawing order: top right, left, bottom right.
    static const std::array<Piece, 3>& allPieces();
};

} // namespace quilkit
