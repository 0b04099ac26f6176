#pragma once

#include "QuilKit/Design/Emblems/QuilEmblemTone.hpp"
#include "QuilKit/Utilities/QuilAppIdentity.hpp"

class QPainter;

namespace quilkit {

// The emblems of the suite's productivity applications, one private routine per identity. Each
// draws in the design space with the tone's paints and keeps no state; any thread, one painter
// per thread.
class QuilEmblemArtworkProductivity {
public:
    // Draws the identity's emblem and returns true when it belongs to this collection; returns
    // false, drawing nothing, for every other identity.
    static bool draw(QuilAppIdentity identity, QPainter& painter, const QuilEmblemTone& tone);
};

} // namespace quilkit
