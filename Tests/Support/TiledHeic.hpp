#pragma once

// A HEIC as phones write it: the picture cut into square tiles, each tile its own HEVC image,
// and a grid item that puts them together (the primary image). libheif 1.15 cannot write a grid
// itself, so each tile is encoded by libheif on its own and the file around them is assembled
// here. Shared by the tests and the benchmarks.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <vips/vips8>

namespace quiltest {

// Ways a tiled HEIC may depart from a phone's plain layout.
enum class TiledHeicOddity {
    none,
    mirrored,          // the grid is also mirrored left to right (imir), after its turn
    describedColour,   // grid and tiles alike say BT.709 limited range (nclx)
    colourOnTilesOnly, // the tiles say BT.709 limited range, the grid says nothing
    colourOnGridOnly,  // the grid says BT.709 limited range, the tiles say nothing
    oneTileShort,      // the grid lists one tile fewer than its rows and columns hold
    lastTileOverruns,  // the last tile's data is said to run 4 KiB past the end of the file
};

struct TiledHeicSpec {
    int tileSize = 512;
    int quality = 90;
    // The turn libheif applies as it decodes (an irot box on the grid), as an EXIF orientation:
    // 1, 3, 6 or 8. The pixels given are the stored ones.
    int orientation = 1;
    // An EXIF block ("Exif\0\0" and TIFF, as libvips keeps it), an XMP packet and an ICC profile
    // to attach to the grid; each left out when empty.
    std::vector<std::uint8_t> exif = {};
    std::string xmp = {};
    std::vector<std::uint8_t> icc = {};
    TiledHeicOddity oddity = TiledHeicOddity::none;
    // A thumbnail of the grid (the first tile's picture again, a hidden item referring to the
    // grid by thmb), as phones write one.
    bool thumbnail = false;
};

// Writes `stored` (sRGB, three bands; 8 bits, or 16 bits whose top 10 are kept for a 10-bit file;
// or four bands of 8 bits, the fourth an alpha plane tiled alike)
// as a tiled HEIC at `path`: ceil(width / tileSize) x ceil(height / tileSize) tiles, the last
// row and column padded with their edge pixels, the grid cropped to the picture's size. Tiles are
// encoded on several threads. Throws std::runtime_error.
std::filesystem::path makeTiledHeic(const std::filesystem::path& path, const vips::VImage& stored,
                                    const TiledHeicSpec& spec = {});

// How makeDamagedTiledHeic damages the file.
enum class TiledHeicDamage {
    cutOff,  // the file ends at 40% of its bytes, inside its tiles' data
    corrupt, // the tiles' shared decoder configuration is garbage
};

// A photo-like tiled HEIC (noise, 64 px tiles) of `width` x `height`, damaged as asked.
std::filesystem::path makeDamagedTiledHeic(const std::filesystem::path& path, TiledHeicDamage damage,
                                           int width = 480, int height = 360);

} // namespace quiltest
