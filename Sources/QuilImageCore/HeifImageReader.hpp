#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include <vips/vips8>

namespace quilimage {

// Decodes the primary picture of a HEIF file (HEIC, AVIF) with libheif on as many threads as the
// caller may use. Phones write HEIC as a grid of tiles, each its own coded picture; libvips' loader
// makes its own libheif context and cannot say how many tiles it decodes at once, so a converter
// that may use all the cores reads grids here instead (and a picture coded in one piece, whose
// one libheif call a converter can then leave behind on a stop). A grid laid out as phones lay it out (tiles
// of one size, no mirror, crop or alpha) is decoded tile by tile, each tile turned into RGB on its
// own thread straight into its place; any other file goes to libheif whole, which also judges any
// tile that does not decode. Either way the pixels are what libvips' loader gives
// for the same file: libheif's own rotation, mirroring and cropping applied, RGB or RGBA, 8 bits,
// or 16 bits (the file's 10 or 12 shifted to the top) with interpretation RGB16 for deeper files.
// The result carries no metadata fields; the caller takes them from libvips' header of the file.
// Stateless; any thread (every call has its own libheif context).
class HeifImageReader {
public:
    // Why a file was not decoded: libheif's own words, for the log. Immutable; any thread.
    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // What a conversion needs to know before choosing a decoder, read from the file's metadata
    // box alone (no coded data).
    struct Layout {
        // The primary picture is a grid of tiles.
        bool tiled = false;
        // The size of the primary picture's largest thumbnail, 0 x 0 without one.
        int thumbnailWidth = 0;
        int thumbnailHeight = 0;
    };

    // The layout of `path`; a default Layout when the file is no HEIF file libheif reads (the
    // caller's usual loader then judges it).
    static Layout layoutOf(const std::filesystem::path& path);

    // The primary picture of `path`, decoded whole into memory with up to `threads` tiles at once
    // (at least 1). Throws Error when libheif cannot read the file or decode its picture (cut off,
    // damaged, or a picture larger than libheif's limits).
    static vips::VImage decodePrimary(const std::filesystem::path& path, int threads);
};

} // namespace quilimage
