#pragma once

#include <algorithm>
#include <optional>

namespace quilkit {

// A rectangle given by its origin corner and size. Which corner the origin is depends on the
// coordinate space the producer documents. The geometry below follows the usual screen-rectangle
// rules: a rectangle is first standardised (negative sizes flipped), a point on a minimum edge is
// inside and one on a maximum edge outside, and rectangles that only touch do not intersect.
struct QuilRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const QuilRect&) const = default;

    QuilRect standardized() const {
        QuilRect r = *this;
        if (r.width < 0) {
            r.x += r.width;
            r.width = -r.width;
        }
        if (r.height < 0) {
            r.y += r.height;
            r.height = -r.height;
        }
        return r;
    }
    double midX() const { const auto r = standardized(); return r.x + r.width / 2; }
    double midY() const { const auto r = standardized(); return r.y + r.height / 2; }

    bool contains(double px, double py) const {
        const auto r = standardized();
        return px >= r.x && px < r.x + r.width && py >= r.y && py < r.y + r.height;
    }

    // The common part with `other`; absent when they do not overlap by a positive area.
    std::optional<QuilRect> intersection(const QuilRect& other) const {
        const auto a = standardized();
        const auto b = other.standardized();
        const double left = std::max(a.x, b.x);
        const double top = std::max(a.y, b.y);
        const double right = std::min(a.x + a.width, b.x + b.width);
        const double bottom = std::min(a.y + a.height, b.y + b.height);
        if (!(right > left) || !(bottom > top)) {
            return std::nullopt;
        }
        return QuilRect{left, top, right - left, bottom - top};
    }
};

} // namespace quilkit
