// The image library's codec and retouching engines against the vips command line doing the same
// work. Every side runs as a child process so that each pays its own start-up and its peak
// memory can be read from wait4's resource usage. Prints times, peaks and ratios:
//   load + JPEG Q 85 of a 24 MP JPEG  vs  vips copy in.jpg out.jpg[Q=85,strip]  (goal: 2x time,
//     peak within 2 bitmaps + 64 MiB)
//   12 MP JPEG to HEIC Q 80            vs  vips copy x.jpg y.heic[Q=80]         (goal: 1.15x time)
//   tone with every field set on 24 MP, one small stroke erased on 100 MP: peaks within
//     2 bitmaps + 64 MiB, times printed.
//
//   build/bench/ImageCoreBench [folder]

#include "QuilImageCore/QuilColorAndToneEngine.hpp"
#include "QuilImageCore/QuilImageCodecEngine.hpp"
#include "QuilImageCore/QuilInpaintingRetouchEngine.hpp"
#include "QuilImageCore/VipsRuntime.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips8>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace quilimage;

struct ChildRun {
    double seconds = 0;
    double peakMiB = 0;
};

ChildRun runChild(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start " + arguments[0]);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(arguments[0] + " " + arguments[1] + " failed");
    }
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), usage.ru_maxrss / 1024.0};
}

// A photo-like picture: a gradient with noise.
void makeJpeg(const fs::path& path, int width, int height) {
    vips::VImage x = vips::VImage::xyz(width, height);
    vips::VImage picture = (x[0] * (200.0 / width)).bandjoin(x[1] * (200.0 / height)).bandjoin(x[0] * 0 + 90);
    picture = (picture + vips::VImage::gaussnoise(width, height, vips::VImage::option()->set("sigma", 12)))
                  .cast(VIPS_FORMAT_UCHAR)
                  .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    picture.jpegsave(path.c_str(), vips::VImage::option()->set("Q", 90));
}

int child(const std::string& mode, const std::vector<std::string>& args) {
    VipsRuntime::ensureStarted();
    const QuilImageCodecEngine codec;
    if (mode == "--load-write") {
        const auto image = codec.loadCGImage(args.at(0));
        const auto format = args.at(1).ends_with(".heic") ? QuilImageOutputFormat::heic : QuilImageOutputFormat::jpeg;
        codec.write(image, args.at(1), {.format = format, .quality = std::stod(args.at(2))});
        return 0;
    }
    if (mode == "--tone") {
        const auto image = codec.loadCGImage(args.at(0));
        const QuilToneAdjustments tone{.exposureEV = 0.3, .contrast = 1.1, .saturation = 1.2, .vibrance = 0.2,
                                       .warmth = 0.4, .vignette = 0.5, .look = QuilColorLookPreset::crispProduct};
        const auto out = QuilColorAndToneEngine().apply(tone, image);
        return out->width() == image->width() ? 0 : 1;
    }
    if (mode == "--erase") {
        const int width = std::stoi(args.at(0)), height = std::stoi(args.at(1));
        auto image = QuilBitmap::make(width, height);
        const auto out = QuilInpaintingRetouchEngine().eraseMaskedRegions(
            image, {QuilBrushStrokePoint::make(0.4, 0.6, 0.01)}, 36);
        return out->width() == width ? 0 : 1;
    }
    return 2;
}

void report(const char* what, const ChildRun& ours, const ChildRun* reference, double bitmapMiB) {
    std::printf("%-34s ours %6.2f s %7.0f MiB", what, ours.seconds, ours.peakMiB);
    if (reference) {
        std::printf(" | vips %6.2f s %7.0f MiB | time ratio %.2f", reference->seconds, reference->peakMiB,
                    ours.seconds / reference->seconds);
    }
    if (bitmapMiB > 0) {
        std::printf(" | peak budget %.0f MiB", 2 * bitmapMiB + 64);
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0].starts_with("--")) {
        return child(args[0], {args.begin() + 1, args.end()});
    }
    VIPS_INIT(argv[0]);
    const fs::path folder = args.empty() ? fs::temp_directory_path() / "quil-image-bench" : fs::path(args[0]);
    fs::create_directories(folder);
    const std::string self = fs::canonical("/proc/self/exe").string();
    const fs::path big = folder / "24mp.jpg", medium = folder / "12mp.jpg";
    if (!fs::exists(big)) makeJpeg(big, 6000, 4000);
    if (!fs::exists(medium)) makeJpeg(medium, 4000, 3000);
    const double bitmap24 = 6000.0 * 4000 * 4 / (1024 * 1024);

    const auto ours = runChild({self, "--load-write", big.string(), (folder / "ours.jpg").string(), "0.85"});
    const auto vips = runChild({"vips", "copy", big.string(), (folder / "vips.jpg").string() + "[Q=85,strip]"});
    report("24 MP JPEG load + JPEG Q 85", ours, &vips, bitmap24);

    const auto oursHeic = runChild({self, "--load-write", medium.string(), (folder / "ours.heic").string(), "0.8"});
    const auto vipsHeic = runChild({"vips", "copy", medium.string(), (folder / "vips.heic").string() + "[Q=80]"});
    report("12 MP JPEG to HEIC Q 80", oursHeic, &vipsHeic, 0);

    report("tone, every field, 24 MP", runChild({self, "--tone", big.string()}), nullptr, bitmap24);
    report("one stroke erased, 100 MP", runChild({self, "--erase", "12500", "8000"}), nullptr,
           12500.0 * 8000 * 4 / (1024 * 1024));
    return 0;
}
