// The ground of each palette alone, 480 × 320: ground-<code>.png.

#include "QuilGalleryRegistry.hpp"

#include "QuilKit/Design/QuilGroundBackground.hpp"

namespace {

using namespace quilkit;

// Registers one page per palette, named "ground-" plus the palette's raw value, each showing that
// ground alone at 480 by 320; the lambda runs once at static initialisation, and registered only
// holds its result.
[[maybe_unused]] const bool registered = [] {
    for (const QuilProductPalette& palette : QuilProductPalette::allCases()) {
        quilgallery::GalleryRegistry::add("ground-" + palette.rawValue(), [palette] {
            return quilgallery::GalleryShot{.widget = std::make_unique<QuilGroundBackground>(palette), .size = {480, 320}};
        });
    }
    return true;
}();

} // namespace
