#pragma once

#include "QuilKit/Design/Emblems/QuilEmblemTone.hpp"

class QPainter;

namespace quilkit {

class QuilEmblemRenderer;

// The emblems of the suite's media applications. It has no dispatcher: the renderer calls each
// routine for its identity. Each draws in the design space with the tone's paints and keeps no
// state; any thread, one painter per thread.
class QuilEmblemArtworkMedia {
    friend class QuilEmblemRenderer;

    // Two circling arrows around a diamond: the converter's own emblem.
    static void drawQuilConvert(QPainter& painter, const QuilEmblemTone& tone);
};

} // namespace quilkit
