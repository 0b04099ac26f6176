#pragma once

// Converts the small generated clips and songs with the engine that writes each target, as the
// conversion service would choose it, for tests that judge what the engines accept and write.

#include "QuilConvertCore/Models/ConversionOptions.hpp"

#include <filesystem>
#include <string>

namespace quiltest {

// Quick settings: low quality, 64 kbit/s sound, metadata stripped, an earlier output replaced,
// GIFs at 10 frames a second and at most 30 s.
quilconvert::ConversionOptions quickMediaOptions(quilconvert::TargetFormat target);

// Converts `source` to `output` with quickMediaOptions, through the ffmpeg adapter for the
// targets that need it and in process for the rest; empty when it succeeded, else the error's
// text.
std::string convertMedia(const std::filesystem::path& source, const std::filesystem::path& output,
                         quilconvert::TargetFormat target);

} // namespace quiltest
