#include "QuilKit/Design/Emblems/QuilEmblemArtworkMedia.hpp"

#include "QuilKit/Design/Emblems/QuilEmblemShapes.hpp"

namespace quilkit {

using namespace emblemshapes;

void QuilEmblemArtworkMedia::drawQuilConvert(QPainter& p, const QuilEmblemTone& t) {
    QuilFlatDraw::strokeArc(p, {50, 50}, 24, deg(-145), deg(-20), t.primary(), 5);
    QuilFlatDraw::fillShape(p, polygon({{74, 34}, {73, 47}, {62, 41}}), t.primary());
    QuilFlatDraw::strokeArc(p, {50, 50}, 24, deg(35), deg(160), t.mid(), 5);
    QuilFlatDraw::fillShape(p, polygon({{26, 66}, {27, 53}, {38, 59}}), t.mid());
    QuilFlatDraw::fillShape(p, polygon({{50, 40.5}, {59.5, 50}, {50, 59.5}, {40.5, 50}}), t.accent());
}

} // namespace quilkit
