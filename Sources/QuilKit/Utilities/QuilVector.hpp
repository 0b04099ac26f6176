#pragma once

namespace quilkit {

// A displacement in two dimensions.
struct QuilVector {
    double dx = 0;
    double dy = 0;

    bool operator==(const QuilVector&) const = default;
};

} // namespace quilkit
