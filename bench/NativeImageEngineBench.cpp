// The native image engine against libvips' own command line doing the same work, on photo-like
// pictures (a fractal surface per channel with fine grain, as large as a camera's):
//
//   24 MP JPEG (upright, and turned by its EXIF orientation) -> clean JPEG of at most 1920 px at
//       quality 80, against vipsthumbnail. Goal: within 1.15x the time.
//   12 MP JPEG -> HEIC at quality 80, against `vips copy x.jpg y.heic[Q=80,compression=hevc,strip]`:
//       the encoding. Goal: within 1.1x the time.
//   2 MP PNG whose eXIf chunk holds 30 MB (chained directories of orientation tags), and a 2 MP
//       TIFF carrying a 50 MB ICC profile -> clean JPEG at quality 80, against
//       `vips copy x y.jpg[Q=80,strip]`: libpng reads such a chunk a byte at a time, and libtiff
//       copies such a tag at every directory it reads, each time the file's header is read. The
//       engine reads the header once more than vips does (to plan the conversion before it
//       decodes). Goal: within 2x the time.
//   2 MP PNG carrying a 6 MB XMP packet (a keyword list, the orientation stated) -> JPEG and
//       TIFF keeping the metadata (--keep-exif), against `vips copy x y.jpg[Q=80]` and
//       `vips copy x y.tif`, which keep the packet as it is. The packet goes out as stored but for
//       its orientation, as its bytes: nothing asks exiv2 to parse it (which took 2.3 s for 6 MB).
//
// Both sides run as child processes in alternating pairs (see BenchSupport.hpp); output sizes and
// the PSNR of each output against the same reference (the source, shrunk with Lanczos-3 where the
// output is smaller) are printed beside the times. QUIL_BENCH_PAIRS sets the number of pairs
// (default 5).
//
//   build/bench/NativeImageEngineBench
//   build/bench/NativeImageEngineBench --convert-one <jpg|heic> <source> <output>   (our side)
//   build/bench/NativeImageEngineBench --make-fixtures <folder>
//   build/bench/NativeImageEngineBench --psnr <output> <source>                     (prints the PSNR)

#include "BenchSupport.hpp"

#include "QuilConvertCore/Engines/NativeImageEngine.hpp"
#include "QuilConvertCore/Utilities/VipsRuntime.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <optional>

namespace {

namespace fs = std::filesystem;
using vips::VImage;

constexpr int kLimit = 1920;
constexpr double kQuality = 0.8;

std::optional<quilbench::ScratchFolder> scratch;

struct Workload {
    std::string name;
    std::string target; // "jpg", "heic", or "jpg-keep" / "tiff-keep" (the metadata kept)
    fs::path source;
    double goal;
    quilbench::PairedRuns runs;
    std::string extension() const { return target.substr(0, target.find('-')); }
    fs::path ours() const { return *scratch / (name + "-ours." + extension()); }
    fs::path theirs() const { return *scratch / (name + "-vips." + extension()); }

    std::vector<std::string> reference() const {
        if (target == "jpg-keep") {
            return {"vips", "copy", source.string(), theirs().string() + "[Q=80]"};
        }
        if (target == "tiff-keep") {
            return {"vips", "copy", source.string(), theirs().string()};
        }
        if (target == "heic") {
            return {"vips", "copy", source.string(), theirs().string() + "[Q=80,compression=hevc,strip]"};
        }
        // Pictures smaller than the limit: nothing to shrink.
        if (source.extension() != ".jpg") {
            return {"vips", "copy", source.string(), theirs().string() + "[Q=80,strip]"};
        }
        return {"vipsthumbnail", source.string(), "-s", std::to_string(kLimit), "-o", theirs().string() + "[Q=80,strip]"};
    }
};

void measure(benchmark::State& state, Workload* work) {
    for (auto _ : state) {
        work->runs.runPair(
            [&] {
                return quilbench::runChild({quilbench::selfPath(), "--convert-one", work->target, work->source.string(),
                                            work->ours().string()});
            },
            [&] { return quilbench::runChild(work->reference()); });
        state.SetIterationTime(work->runs.ours.back());
        state.counters["ratio"] = work->runs.ours.back() / work->runs.theirs.back();
    }
}

void makeFixtures(const fs::path& folder) {
    const fs::path texture = folder / "texture.png";
    quilbench::makeTexture(texture, 6000, 4000);
    VImage picture = VImage::new_from_file(texture.c_str());
    picture.jpegsave((folder / "camera-24mp.jpg").c_str(), VImage::option()->set("Q", 92));
    VImage turned = picture.copy();
    turned.set(VIPS_META_ORIENTATION, 6);
    turned.jpegsave((folder / "camera-24mp-turned.jpg").c_str(), VImage::option()->set("Q", 92));
    picture.crop(0, 0, 4032, 3024).jpegsave((folder / "phone-12mp.jpg").c_str(), VImage::option()->set("Q", 92));
    fs::remove(texture);

    const VImage small = picture.crop(0, 0, 1600, 1200).copy_memory();
    VImage profiled = small.copy();
    const std::vector<char> profile(50u << 20, '\0');
    vips_image_set_blob_copy(profiled.get_image(), VIPS_META_ICC_NAME, profile.data(), profile.size());
    profiled.tiffsave((folder / "icc-50mb.tif").c_str());
    // libvips writes no EXIF block past 64 kB: the eXIf chunk goes in by hand, after IHDR.
    const fs::path plain = folder / "plain.png";
    small.pngsave(plain.c_str());
    std::string png = quilbench::readText(plain);
    fs::remove(plain);
    std::string exif = std::string("II*\0\x08\0\0\0", 8);
    while (exif.size() < (30u << 20)) {
        const auto next = static_cast<std::uint32_t>(exif.size() + 2 + 12 * 1000 + 4);
        exif += std::string("\xe8\x03", 2);
        for (int entry = 0; entry < 1000; ++entry) {
            exif += std::string("\x12\x01\x03\0\x01\0\0\0\x01\0\0\0", 12);
        }
        exif += std::string(reinterpret_cast<const char*>(&next), 4);
    }
    exif.replace(exif.size() - 4, 4, std::string(4, '\0'));
    const std::string chunk = "eXIf" + exif;
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const unsigned char byte : chunk) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    const auto bigEndian = [](std::uint32_t value) {
        return std::string{char(value >> 24), char((value >> 16) & 0xFF), char((value >> 8) & 0xFF),
                           char(value & 0xFF)};
    };
    png.insert(33, bigEndian(std::uint32_t(exif.size())) + chunk + bigEndian(~crc));
    std::ofstream((folder / "exif-30mb.png").c_str(), std::ios::binary).write(png.data(), std::streamsize(png.size()));

    std::string xmp = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n <rdf:RDF "
                      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n  <rdf:Description rdf:about=\"\" "
                      "xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                      "tiff:Orientation=\"1\">\n   <dc:subject>\n    <rdf:Bag>\n";
    for (int keyword = 0; xmp.size() < (6u << 20); ++keyword) {
        xmp += "     <rdf:li>keyword " + std::to_string(keyword) + " of a large catalogue</rdf:li>\n";
    }
    xmp += "    </rdf:Bag>\n   </dc:subject>\n  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
    VImage tagged = small.copy();
    vips_image_set_blob_copy(tagged.get_image(), VIPS_META_XMP_NAME, xmp.data(), xmp.size());
    tagged.pngsave((folder / "xmp-6mb.png").c_str());
}

int convertOne(const std::string& target, const char* source, const char* output) {
    const bool heic = target == "heic";
    const bool keep = target.ends_with("-keep");
    const quilconvert::ConversionOptions options{
        .targetFormat = heic                        ? quilconvert::TargetFormat::heic
                        : target.starts_with("tiff") ? quilconvert::TargetFormat::tiff
                                                     : quilconvert::TargetFormat::jpg,
        .quality = kQuality,
        .maxDimension = heic ? std::nullopt : std::optional<int>(kLimit),
        .stripMetadata = !keep,
        .audioBitrateKbps = 128,
        .gifFPS = 12,
        .overwriteExisting = true};
    quilconvert::NativeImageEngine().convert(source, output, options);
    return 0;
}

void report(const Workload& work) {
    work.runs.print(work.name, work.target != "jpg" || work.source.extension() != ".jpg" ? "vips copy" : "vipsthumbnail",
                    work.goal);
    quilbench::printSizesAndPSNR(work.ours(), work.theirs(), work.source, *scratch / "psnr.txt");
}

} // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 3 && std::string(argv[1]) == "--make-fixtures") {
            quilconvert::VipsRuntime::ensureStarted();
            makeFixtures(argv[2]);
            return 0;
        }
        if (argc == 5 && std::string(argv[1]) == "--convert-one") {
            return convertOne(argv[2], argv[3], argv[4]);
        }
        if (const auto status = quilbench::runSharedChildMode(argc, argv)) {
            return *status;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    quilbench::startWithFixtures(scratch);

    const int pairs = quilbench::pairCount(5);
    Workload upright{.name = "24mp-jpeg-to-1920px", .target = "jpg", .source = *scratch / "camera-24mp.jpg",
                     .goal = 1.15, .runs = {}};
    Workload turned{.name = "24mp-turned-to-1920px", .target = "jpg", .source = *scratch / "camera-24mp-turned.jpg",
                    .goal = 1.15, .runs = {}};
    Workload heic{.name = "12mp-jpeg-to-heic", .target = "heic", .source = *scratch / "phone-12mp.jpg",
                  .goal = 1.1, .runs = {}};
    Workload exif{.name = "png-30mb-exif-to-jpeg", .target = "jpg", .source = *scratch / "exif-30mb.png",
                  .goal = 2.0, .runs = {}};
    Workload icc{.name = "tiff-50mb-icc-to-jpeg", .target = "jpg", .source = *scratch / "icc-50mb.tif",
                 .goal = 2.0, .runs = {}};
    Workload xmpJpeg{.name = "png-6mb-xmp-kept-to-jpeg", .target = "jpg-keep", .source = *scratch / "xmp-6mb.png",
                     .goal = 2.0, .runs = {}};
    Workload xmpTiff{.name = "png-6mb-xmp-kept-to-tiff", .target = "tiff-keep", .source = *scratch / "xmp-6mb.png",
                     .goal = 2.0, .runs = {}};
    for (Workload* work : {&upright, &turned, &heic, &exif, &icc, &xmpJpeg, &xmpTiff}) {
        benchmark::RegisterBenchmark(work->name.c_str(), measure, work)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(pairs);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nmedians of alternating child runs, ratio = median of per-pair ratios (ours / reference):\n");
    for (const Workload* work : {&upright, &turned, &heic, &exif, &icc, &xmpJpeg, &xmpTiff}) {
        if (!work->runs.ours.empty()) report(*work);
    }
    scratch.reset();
    return 0;
}
