#pragma once

#include "QuilImageCore/VipsRuntime.hpp"

namespace quilconvert {

// The conversion core starts libvips through the image library's one start-up.
using VipsRuntime = quilimage::VipsRuntime;

} // namespace quilconvert
