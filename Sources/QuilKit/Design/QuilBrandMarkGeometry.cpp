/*
 * Holds the three polygons of the suite's mark in one function-local static array, created on
 * first use. The three named accessors return references into that same array by index, so they
 * always agree with allPieces.
 */
#include "QuilKit/Design/QuilBrandMarkGeometry.hpp"

namespace quilkit {

const std::array<QuilBrandMarkGeometry::Piece, 3>& QuilBrandMarkGeometry::allPieces() {
    // Coordinates lie in the 64-unit view box, and each piece lists its eight corners in the order
    // the path joins them.
    static const std::array<Piece, 3> pieces{{
        {{{31.95, 3.93}, {46.21, 12.7}, {46.21, 28.72}, {60.73, 37.39}, {49.34, 43.59}, {34.02, 34.57},
          {34.07, 18.85}, {20.96, 10.63}}},
        {{{17.69, 12.39}, {29.83, 19.8}, {29.83, 34.67}, {13.65, 44.25}, {13.71, 59.01}, {1.81, 51.66},
          {1.86, 38.05}, {17.69, 28.47}}},
        {{{31.95, 38.1}, {48.48, 47.98}, {62.19, 40.27}, {62.19, 51.66}, {48.08, 60.07}, {31.9, 50.8},
          {16.28, 59.62}, {16.33, 47.27}}},
    }};
    return pieces;
}

const QuilBrandMarkGeometry::Piece& QuilBrandMarkGeometry::topRightPiece() { return allPieces()[0]; }
const QuilBrandMarkGeometry::Piece& QuilBrandMarkGeometry::leftPiece() { return allPieces()[1]; }
const QuilBrandMarkGeometry::Piece& QuilBrandMarkGeometry::bottomRightPiece() { return allPieces()[2]; }

} // namespace quilkit
