#pragma once

namespace quilkit {

// A rectangle given by its origin corner and size. Which corner the origin is depends on the
// coordinate space the producer documents.
struct QuilRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const QuilRect&) const = default;
};

} // namespace quilkit
