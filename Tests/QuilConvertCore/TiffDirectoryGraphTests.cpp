// TIFF files whose directories form a graph no camera writes: a directory that is its own next
// one, a loop through several, tens of thousands of sub-directories, directories that claim the
// most entries a count can hold. Every reader of the conversion core (inspection, conversion,
// the integrity judgement behind a refusal, camera raw through LibRaw) answers each at once
// instead of walking the graph for hours, and a stop request ends the judgement.

#include "QuilConvertCore/Engines/NativeImageEngine.hpp"
#include "QuilConvertCore/Metadata/MediaInspectorService.hpp"
#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Utilities/ImageIntegrity.hpp"
#include "QuilKit/Utilities/CancellationError.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using quilconvert::ConversionError;
using quilconvert::ImageIntegrity;
using namespace std::chrono_literals;

namespace {

// Little-endian TIFF bytes, built by hand.
std::string le(std::uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return out;
}

std::string entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    // A SHORT value sits in the first two bytes of the value field.
    return le(tag, 2) + le(type, 2) + le(count, 4) + le(value, 4);
}

constexpr std::uint16_t shortType = 3, longType = 4;
constexpr std::uint32_t side = 16;

// A directory of a 16 x 16 grey picture in one strip at `pixels` (or, without `picture`, a
// directory missing its size, which no reader can decode), listing `subCount` sub-directory
// offsets stored at `subs`, followed by `next`.
std::string directory(bool picture, std::uint32_t pixels, std::uint32_t subCount, std::uint32_t subs,
                      std::uint32_t next) {
    std::vector<std::string> entries;
    if (picture) {
        entries.push_back(entry(256, shortType, 1, side));
        entries.push_back(entry(257, shortType, 1, side));
    }
    entries.push_back(entry(258, shortType, 1, 8));
    entries.push_back(entry(259, shortType, 1, 1));
    entries.push_back(entry(262, shortType, 1, 1));
    entries.push_back(entry(273, longType, 1, pixels));
    entries.push_back(entry(277, shortType, 1, 1));
    entries.push_back(entry(278, shortType, 1, side));
    entries.push_back(entry(279, longType, 1, side * side));
    if (subCount == 1) {
        entries.push_back(entry(330, longType, 1, subs));
    } else if (subCount > 1) {
        entries.push_back(entry(330, longType, subCount, subs));
    }
    std::string out = le(static_cast<std::uint32_t>(entries.size()), 2);
    for (const std::string& one : entries) {
        out += one;
    }
    return out + le(next, 4);
}

std::size_t directorySize(bool picture, std::uint32_t subCount) { return 2 + 12 * ((picture ? 9 : 7) + (subCount > 0)) + 4; }

struct Graph {
    std::string name;
    std::function<std::string(bool picture)> bytes;
    bool endsInside = true; // every directory, strip and next offset lies within the file
};

// The header, then the first directory at 8, then its pixels, then `tail` (where the offsets of
// its sub-directories point).
std::string withFirst(bool picture, std::uint32_t subCount, std::uint32_t next,
                      const std::function<std::string(std::uint32_t tailAt)>& tail) {
    const std::uint32_t pixels = 8 + static_cast<std::uint32_t>(directorySize(picture, subCount));
    const std::uint32_t tailAt = pixels + side * side;
    const std::string rest = tail(tailAt);
    return std::string("II*\0", 4) + le(8, 4) + directory(picture, pixels, subCount, tailAt, next) +
           std::string(side * side, '\x80') + rest;
}

std::string offsets(std::uint32_t count, const std::function<std::uint32_t(std::uint32_t)>& at) {
    std::string out;
    for (std::uint32_t i = 0; i < count; ++i) {
        out += le(at(i), 4);
    }
    return out;
}

std::vector<Graph> graphs() {
    return {
        // 65,536 sub-directories that are all the directory itself, which is also its own next.
        {"SelfLoopFanOut",
         [](bool picture) {
             return withFirst(picture, 65536, 8, [](std::uint32_t) { return offsets(65536, [](auto) { return 8u; }); });
         }},
        // Three directories in a ring, each listing the other two as sub-directories.
        {"ChainedLoop",
         [](bool picture) {
             return withFirst(picture, 2, 0, [picture](std::uint32_t tailAt) {
                 const std::uint32_t size = static_cast<std::uint32_t>(directorySize(picture, 2));
                 const std::uint32_t a = tailAt + 8, b = a + size, c = b + size;
                 std::string out = le(a, 4) + le(b, 4);
                 out += directory(picture, 8, 2, tailAt, b) + directory(picture, 8, 2, tailAt, c) +
                        directory(picture, 8, 2, tailAt, a);
                 return out;
             });
         }},
        // 65,536 different (empty) sub-directories, each beginning in a run of zero bytes.
        {"SubDirectoryFanOut",
         [](bool picture) {
             return withFirst(picture, 65536, 0, [](std::uint32_t tailAt) {
                 const std::uint32_t zeros = tailAt + 65536 * 4;
                 return offsets(65536, [zeros](std::uint32_t i) { return zeros + 2 * i; }) + std::string(131078, '\0');
             });
         }},
        // 4,096 sub-directories inside a megabyte of 0xFF bytes: each claims 65,535 entries, all
        // within the file, and a next directory beyond it.
        {"HugeCounts",
         [](bool picture) {
             return withFirst(picture, 4096, 0, [](std::uint32_t tailAt) {
                 const std::uint32_t ones = tailAt + 4096 * 4;
                 return offsets(4096, [ones](std::uint32_t i) { return ones + 2 * i; }) + std::string(1u << 20, '\xFF');
             });
         },
         false},
        // 5,000 different directories, each the next of the one before (five times the walk's budget).
        {"LongChain",
         [](bool picture) {
             const std::uint32_t first = 8 + static_cast<std::uint32_t>(directorySize(picture, 0)) + side * side;
             return withFirst(picture, 0, first, [](std::uint32_t tailAt) {
                 std::string out;
                 for (std::uint32_t i = 0; i < 5000; ++i) {
                     out += le(0, 2) + le(i + 1 < 5000 ? tailAt + 6 * (i + 1) : 0, 4);
                 }
                 return out;
             });
         }},
    };
}

// Ten times the 100 ms each answer takes on a quiet machine: CI machines are loaded.
constexpr auto answerBound = 1000ms;

template <typename Call>
std::chrono::milliseconds timed(Call&& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

quilconvert::ConversionOptions pngOptions() {
    return quilconvert::ConversionOptions{.targetFormat = quilconvert::TargetFormat::png,
                                          .quality = 0.8,
                                          .maxDimension = std::nullopt,
                                          .stripMetadata = false,
                                          .audioBitrateKbps = 192,
                                          .gifFPS = 12,
                                          .overwriteExisting = true};
}

} // namespace

TEST(TiffDirectoryGraphs, EveryReaderAnswersAtOnce) {
    quiltest::TempDir dir;
    // libvips hands a TIFF its own reader refuses to ImageMagick, whose first question in a process
    // starts it (its coders and settings): about 140 ms once, not a walk of the file. A plain
    // directory without a size pays that before the clock runs.
    const fs::path plain = dir / "plain.tif";
    quiltest::writeFile(plain, withFirst(false, 0, 0, [](std::uint32_t) { return std::string(); }));
    quilconvert::MediaInspectorService().inspect(plain);
    for (const Graph& graph : graphs()) {
        for (const bool picture : {true, false}) {
            // A DNG goes to LibRaw, a TIFF to libvips; both are inspected (exiv2 reads their
            // metadata) and converted, and a refusal is judged by the integrity walk.
            for (const std::string extension : {"tif", "dng"}) {
                const std::string name = graph.name + (picture ? "-picture." : "-empty.") + extension;
                SCOPED_TRACE(name);
                const fs::path source = dir / name;
                quiltest::writeFile(source, graph.bytes(picture));
                EXPECT_LT(timed([&] { quilconvert::MediaInspectorService().inspect(source); }), answerBound);
                EXPECT_LT(timed([&] { (void)ImageIntegrity::damageOf(source); }), answerBound);
                EXPECT_LT(timed([&] {
                              try {
                                  quilconvert::NativeImageEngine().convert(source, dir / "out.png", pngOptions());
                              } catch (const ConversionError& error) {
                                  EXPECT_EQ(error.kind(), ConversionError::Kind::invalidImageSource);
                              }
                          }),
                          answerBound);
                fs::remove(dir / "out.png");
            }
        }
    }
}

TEST(TiffDirectoryGraphs, WhatTheWalkFindsInThem) {
    quiltest::TempDir dir;
    for (const Graph& graph : graphs()) {
        SCOPED_TRACE(graph.name);
        const fs::path source = dir / (graph.name + ".tif");
        quiltest::writeFile(source, graph.bytes(false));
        EXPECT_EQ(ImageIntegrity::isCutOff(source), !graph.endsInside);
        // Cut in the middle of its directories, the same file is.
        const std::string bytes = graph.bytes(false);
        quiltest::writeFile(source, bytes.substr(0, 8 + directorySize(false, 2) / 2));
        EXPECT_TRUE(ImageIntegrity::isCutOff(source));
    }
}

TEST(TiffDirectoryGraphs, AStopRequestEndsTheJudgement) {
    quiltest::TempDir dir;
    const fs::path source = dir / "loop.tif";
    quiltest::writeFile(source, graphs().front().bytes(false));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW((void)ImageIntegrity::damageOf(source, stop.get_token()), quilkit::CancellationError);
    EXPECT_THROW(quilconvert::MediaInspectorService().inspect(source, stop.get_token()), quilkit::CancellationError);
}
