#pragma once

// Camera raw files written at test time with libtiff.

#include <filesystem>

namespace quiltest {

// A DNG as cameras write it: a small 8-bit preview in the main directory (what a TIFF reader shows
// first) and the full picture as 16-bit LinearRaw data in a sub-directory, with the DNG colour
// tags (camera space = linear sRGB, neutral white balance), Make/Model and EXIF `orientation`
// (1, 3, 6 or 8; the stored pixels are turned so that applying it shows the upright quadrant
// picture of MediaFixtures). `width` x `height` is the upright size. Throws std::runtime_error.
std::filesystem::path makeDng(const std::filesystem::path& path, int width, int height, int orientation = 1);

} // namespace quiltest
