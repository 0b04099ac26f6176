// Writes the grid HEIC seeds of heif_reader_fuzz and image_open_fuzz into the folder it is given:
// small grids laid out as phones write them, and the ways the reader must tell one apart from
// that layout (turned, mirrored, described colour, a tile short, a tile's data past the end, a
// thumbnail, alpha). Run by scripts/make-fuzz-seeds.sh; not a fuzz target itself.
#include "Support/TiledHeic.hpp"

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2 || VIPS_INIT(argv[0])) {
        std::fprintf(stderr, "usage: fuzz_tiled_heic OUT\n");
        return 2;
    }
    using quiltest::TiledHeicOddity;
    const std::string out = argv[1];
    const vips::VImage xy = vips::VImage::xyz(160, 96);
    const vips::VImage rgb = vips::VImage::bandjoin({xy[0] * 1.5, xy[1] * 2.5, (xy[0] + xy[1]) / 2})
                                 .cast(VIPS_FORMAT_UCHAR)
                                 .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    const vips::VImage rgba = rgb.bandjoin_const({200});
    struct Seed {
        const char* name;
        quiltest::TiledHeicSpec spec;
        bool alpha;
    };
    const Seed seeds[] = {
        {"grid.heic", {.tileSize = 64, .quality = 10}, false},
        {"grid-turned.heic", {.tileSize = 64, .quality = 10, .orientation = 6, .exif = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0}}, false},
        {"grid-thumbnail.heic", {.tileSize = 64, .quality = 10, .thumbnail = true}, false},
        {"grid-mirrored.heic", {.tileSize = 64, .quality = 10, .oddity = TiledHeicOddity::mirrored}, false},
        {"grid-colour.heic", {.tileSize = 64, .quality = 10, .oddity = TiledHeicOddity::describedColour}, false},
        {"grid-short.heic", {.tileSize = 64, .quality = 10, .oddity = TiledHeicOddity::oneTileShort}, false},
        {"grid-overrun.heic", {.tileSize = 64, .quality = 10, .oddity = TiledHeicOddity::lastTileOverruns}, false},
        {"grid-alpha.heic", {.tileSize = 64, .quality = 10}, true},
    };
    try {
        for (const Seed& seed : seeds) {
            quiltest::makeTiledHeic(out + "/" + seed.name, seed.alpha ? rgba : rgb, seed.spec);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fuzz_tiled_heic: %s\n", error.what());
        return 1;
    }
    return 0;
}
