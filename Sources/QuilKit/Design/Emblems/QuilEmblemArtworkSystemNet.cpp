#include "QuilKit/Design/Emblems/QuilEmblemArtworkSystemNet.hpp"

namespace quilkit {

bool QuilEmblemArtworkSystemNet::draw(QuilAppIdentity, QPainter&, const QuilEmblemTone&) {
    return false;
}

} // namespace quilkit
