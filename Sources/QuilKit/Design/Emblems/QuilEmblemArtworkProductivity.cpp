#include "QuilKit/Design/Emblems/QuilEmblemArtworkProductivity.hpp"

namespace quilkit {

bool QuilEmblemArtworkProductivity::draw(QuilAppIdentity, QPainter&, const QuilEmblemTone&) {
    return false;
}

} // namespace quilkit
