// Generated variants of clips and songs (cut at several points, a byte flipped, streams of
// different lengths) judged twice: by ffmpeg decoding the file as a player would, and by our
// conversion. What ffmpeg decodes to the end of what the file states we must convert; what it
// cannot open or decodes only in part we must refuse.

#include "QuilConvertCore/External/FFmpegEngineAdapter.hpp"
#include "QuilConvertCore/Utilities/OutputVerifier.hpp"
#include "Support/MediaConversion.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/TestEnvironment.hpp"

#include "QuilKit/System/Process/QuilProcessRunner.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <string>
#include <vector>

using quilconvert::TargetFormat;
namespace fs = std::filesystem;

namespace {

// The seconds of the last "<key>HH:MM:SS.ss" in `text`.
std::optional<double> clockAfter(const std::string& text, const std::string& key) {
    const std::size_t at = text.rfind(key);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    double parts[3] = {};
    const char* first = text.data() + at + key.size();
    const char* const last = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        const auto [end, error] = std::from_chars(first, last, parts[i]);
        if (error != std::errc() || (i < 2 && (end == last || *end != ':'))) {
            return std::nullopt;
        }
        first = end + 1;
    }
    return parts[0] * 3600 + parts[1] * 60 + parts[2];
}

// ffmpeg's judgement: the file opens, decodes without ffmpeg giving up, and what it decodes
// reaches the length the file states (within the same allowance our check gives an encoder).
bool ffmpegDecodesWhole(const fs::path& file) {
    const auto program = quilconvert::FFmpegEngineAdapter().executableURL();
    // At the "info" level ffmpeg states the input's length ("Duration: 00:00:02.00") before it
    // decodes, and its last statistics line tells how far decoding got ("time=00:00:02.00").
    const auto decoded = quilkit::QuilProcessRunner::run(
        *program, {"-nostdin", "-hide_banner", "-v", "info", "-i", file.string(), "-f", "null", "-"});
    if (decoded.exitCode != 0) {
        return false;
    }
    const std::string said = decoded.stderrString();
    const std::optional<double> stated = clockAfter(said, "Duration: ");
    const std::optional<double> reached = clockAfter(said, "time=");
    if (!stated) {
        return true; // a file that states no length is whole when it decodes
    }
    // Its clock stops where the last frame starts, a frame before the end: a tenth of a second
    // for these clips at ten frames a second. A file it says ended early lost what it stops short
    // of, without that frame's grace.
    const bool endedEarly = said.find("File ended prematurely") != std::string::npos;
    return reached && *reached >= quilconvert::OutputVerifier::shortestAllowed(*stated, endedEarly ? 0 : 0.1);
}

} // namespace

TEST(MediaDifferential, WeConvertWhatFFmpegDecodesWholeAndRefuseTheRest) {
    quiltest::TempDir dir;
    quiltest::makeClip(dir / "clip.mkv", {.seconds = 2, .width = 64, .height = 48, .fps = 10});
    quiltest::makeClip(dir / "clip.mp4", {.seconds = 2, .width = 64, .height = 48, .fps = 10});
    quiltest::makeUnevenClip(dir / "uneven.mkv", {.videoSeconds = 2,
                                                  .audioSeconds = 2.2,
                                                  .width = 64,
                                                  .height = 48,
                                                  .fps = 10,
                                                  .sampleRate = 0,
                                                  .audioKbps = 0,
                                                  .keepFrameTimes = false});
    quiltest::makeSong(dir / "song.mp3", 2);

    struct Base {
        std::string name;
        TargetFormat target;
    };
    std::vector<std::string> mismatches;
    int refused = 0, converted = 0;
    for (const Base& base : std::vector<Base>{{"clip.mkv", TargetFormat::mp4H264},
                                              {"clip.mp4", TargetFormat::mp4H264},
                                              {"uneven.mkv", TargetFormat::webmFFmpeg},
                                              {"song.mp3", TargetFormat::m4aAAC}}) {
        const std::string whole = quiltest::readFile(dir / base.name);
        std::vector<std::pair<std::string, std::string>> variants{{"whole", whole}};
        for (const double share : {0.35, 0.7, 0.95}) {
            variants.emplace_back("cut at " + std::to_string(int(share * 100)) + "%",
                                  whole.substr(0, std::size_t(double(whole.size()) * share)));
        }
        for (const double share : {0.2, 0.5, 0.8}) {
            std::string flipped = whole;
            flipped[std::size_t(double(flipped.size()) * share)] ^= char(0xFF);
            variants.emplace_back("byte flipped at " + std::to_string(int(share * 100)) + "%", flipped);
        }
        for (std::size_t i = 0; i < variants.size(); ++i) {
            const auto& [label, bytes] = variants[i];
            const fs::path variant = dir / ("v" + std::to_string(i) + "-" + base.name);
            quiltest::writeFile(variant, bytes);
            const bool reference = ffmpegDecodesWhole(variant);
            const fs::path output = dir / "out" / (variant.stem().string() + "." + base.target.fileExtension());
            const bool ours = quiltest::convertMedia(variant, output, base.target).empty() && fs::exists(output);
            (ours ? converted : refused) += 1;
            if (ours != reference) {
                mismatches.push_back(base.name + ", " + label + ": ffmpeg " +
                                     (reference ? "decodes it whole" : "does not") + ", we " +
                                     (ours ? "converted it" : "refused it"));
            }
        }
    }
    for (const std::string& mismatch : mismatches) {
        ADD_FAILURE() << mismatch;
    }
    // The table holds both kinds of file.
    EXPECT_GT(converted, 4);
    EXPECT_GT(refused, 4);
}
