// A phone's HEIC photo through the quilconvert command line against the same picture as a JPEG,
// on a photo-like 12 MP picture (4032 x 3024, a fractal surface per channel with fine grain). The
// HEIC is made as phones write it: a grid of 8 x 6 tiles of 512 px, each its own HEVC picture.
//
//   tiled HEIC -> JPEG of at most 1920 px, stripped, against the JPEG source doing the same.
//       Goal: at most 1.5x the time.
//   tiled HEIC -> WebP of at most 1920 px, against the JPEG source doing the same. Goal: 1.5x.
//   tiled HEIC -> WebP, against ffmpeg making the same WebP from the JPEG (ffmpeg reads no HEIC).
//   tiled HEIC -> JPEG, against vipsthumbnail reading the HEIC through libvips' own loader.
//
// Every side runs as a child process in alternating pairs (see BenchSupport.hpp); output sizes
// and the PSNR of each output against the source picture are printed beside the times.
// QUIL_BENCH_PAIRS sets the number of pairs (default 7).
//
//   build/bench/HeicPhotoBench
//   build/bench/HeicPhotoBench --make-fixtures <folder>

#include "BenchSupport.hpp"

#include "QuilConvertCore/Utilities/VipsRuntime.hpp"
#include "Support/TiledHeic.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>

namespace {

namespace fs = std::filesystem;
using vips::VImage;

constexpr int kLimit = 1920;

std::optional<quilbench::ScratchFolder> scratch;

struct Workload {
    std::string name;
    std::string referenceName;
    std::vector<std::string> ours;
    std::vector<std::string> theirs;
    fs::path oursOutput;
    fs::path theirsOutput;
    std::optional<double> goal;
    quilbench::PairedRuns runs;
};

std::vector<std::string> commandLine(const fs::path& source, const std::string& target, const fs::path& output) {
    return {QUIL_BENCH_CLI, "convert", source.string(), "--to", target, "--max-dim", std::to_string(kLimit),
            "--quality", "0.8", "--out", output.string()};
}

void measure(benchmark::State& state, Workload* work) {
    for (auto _ : state) {
        work->runs.runPair([&] { return quilbench::runChild(work->ours); },
                           [&] { return quilbench::runChild(work->theirs); });
        state.SetIterationTime(work->runs.ours.back());
        state.counters["ratio"] = work->runs.ours.back() / work->runs.theirs.back();
    }
}

void makeFixtures(const fs::path& folder) {
    const fs::path texture = folder / "texture.png";
    quilbench::makeTexture(texture, 4032, 3024);
    const VImage picture = VImage::new_from_file(texture.c_str());
    picture.jpegsave((folder / "phone-12mp.jpg").c_str(), VImage::option()->set("Q", 92));
    quiltest::makeTiledHeic(folder / "phone-12mp.heic", picture.extract_band(0, VImage::option()->set("n", 3)),
                            {.tileSize = 512, .quality = 85});
    fs::rename(texture, folder / "phone-12mp.png");
}

void report(const Workload& work) {
    work.runs.print(work.name, work.referenceName, work.goal);
    quilbench::printSizesAndPSNR(work.oursOutput, work.theirsOutput, *scratch / "phone-12mp.png",
                                 *scratch / "psnr.txt");
}

} // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 3 && std::string(argv[1]) == "--make-fixtures") {
            quilconvert::VipsRuntime::ensureStarted();
            makeFixtures(argv[2]);
            return 0;
        }
        if (const auto status = quilbench::runSharedChildMode(argc, argv)) {
            return *status;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    quilbench::startWithFixtures(scratch);

    const fs::path heic = *scratch / "phone-12mp.heic";
    const fs::path jpeg = *scratch / "phone-12mp.jpg";
    const auto out = [&](const std::string& name) { return *scratch / name; };
    std::vector<Workload> works;
    works.push_back({"tiled-heic-to-jpeg", "the JPEG source", commandLine(heic, "jpg", out("heic-ours.jpg")),
                     commandLine(jpeg, "jpg", out("jpeg-ours.jpg")), out("heic-ours.jpg"), out("jpeg-ours.jpg"), 1.5,
                     {}});
    works.push_back({"tiled-heic-to-webp", "the JPEG source", commandLine(heic, "webp", out("heic-ours.webp")),
                     commandLine(jpeg, "webp", out("jpeg-ours.webp")), out("heic-ours.webp"), out("jpeg-ours.webp"),
                     1.5, {}});
    works.push_back({"tiled-heic-to-webp-vs-ffmpeg", "ffmpeg from the JPEG",
                     commandLine(heic, "webp", out("heic-ours-2.webp")),
                     {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", jpeg.string(), "-vf",
                      "scale=" + std::to_string(kLimit) + ":-2", "-c:v", "libwebp", "-quality", "80", "-frames:v", "1",
                      out("jpeg-ffmpeg.webp").string()},
                     out("heic-ours-2.webp"), out("jpeg-ffmpeg.webp"), std::nullopt, {}});
    works.push_back({"tiled-heic-to-jpeg-vs-vips-loader", "vipsthumbnail",
                     commandLine(heic, "jpg", out("heic-ours-2.jpg")),
                     {"vipsthumbnail", heic.string(), "-s", std::to_string(kLimit), "-o",
                      out("heic-vips.jpg").string() + "[Q=80,strip]"},
                     out("heic-ours-2.jpg"), out("heic-vips.jpg"), std::nullopt, {}});

    const int pairs = quilbench::pairCount(7);
    for (Workload& work : works) {
        benchmark::RegisterBenchmark(work.name.c_str(), measure, &work)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(pairs);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nmedians of alternating child runs, ratio = median of per-pair ratios (ours / reference):\n");
    for (const Workload& work : works) {
        if (!work.runs.ours.empty()) report(work);
    }
    scratch.reset();
    return 0;
}
