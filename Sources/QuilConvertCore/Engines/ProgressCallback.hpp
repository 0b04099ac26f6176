#pragma once

#include <functional>

namespace quilconvert {

// Progress of one conversion, from 0 to 1, never decreasing, 1.0 on success. Engines call it from
// whatever thread runs the conversion; an empty function means nobody listens.
using ProgressCallback = std::function<void(double fraction)>;

} // namespace quilconvert
