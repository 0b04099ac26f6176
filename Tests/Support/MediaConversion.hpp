#pragma once

// Converts the small generated clips and songs with the engine that writes each target, as the
// conversion service would choose it, for tests that judge what the engines accept and write.

#include "QuilConvertCore/Models/ConversionOptions.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <stop_token>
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

// Converts a picture in process (NativeImageEngine) and answers the time from its last progress
// report to its end: the write, in which libvips decodes, renders and encodes the picture.
// `atWrite`, when given, is called at that report, on the converting thread: where a test
// starts the stop it times against an unstopped run. Throws what the engine throws.
std::chrono::steady_clock::duration convertTimingTheWrite(const std::filesystem::path& source,
                                                          const std::filesystem::path& output,
                                                          const quilconvert::ConversionOptions& options,
                                                          const std::stop_token& stop = {},
                                                          const std::function<void()>& atWrite = {});

} // namespace quiltest
