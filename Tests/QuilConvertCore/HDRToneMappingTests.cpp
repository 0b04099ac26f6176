/*
 * Tests HDR-to-SDR conversion end to end and at the level of the tone curve itself. makeHDRClip
 * turns a cropped photograph into a 10-bit BT.2020 HLG or PQ clip using zimg, then encodes it with
 * the ffmpeg command-line tool. The app's engines convert that clip, and middleFrame and
 * meanDeltaE decode the result and score it in CIEDE2000 against the photograph. Other tests call
 * HDRToneMapper's toneCurve and mapPixel directly, check that 10-bit targets keep their HLG tags,
 * and check that SDR sources get no tonemap filter.
 */
#include "QuilConvertCore/Engines/NativeAVEngine.hpp"
#include "QuilConvertCore/Engines/NativeGIFExporter.hpp"
#include "QuilConvertCore/External/FFmpegEngineAdapter.hpp"
#include "QuilConvertCore/Metadata/MediaInspectorService.hpp"
#include "QuilConvertCore/Utilities/HDRToneMapper.hpp"
#include "QuilConvertCore/Utilities/LibavRuntime.hpp"
#include "QuilConvertCore/Utilities/VipsRuntime.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>
#include <vips/vips8>
#include <zimg++.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
}

// HDR clips are made here from a real photograph with zimg's exact BT.2100 transfers (the
// photograph's white at the 203 cd/m² reference white), so the SDR picture a tone mapper should
// give back is known: the photograph itself.

namespace fs = std::filesystem;
using quilconvert::ConversionOptions;
using quilconvert::HDRToneMapper;
using quilconvert::HDRTransfer;
using quilconvert::TargetFormat;

namespace {

// The clip size is even in both directions, which the 4:2:0 chroma planes below need: 320x240
// gives 160x120 chroma.
constexpr int clipWidth = 320;
constexpr int clipHeight = 240;
constexpr int clipFrames = 12;

// std::aligned_alloc memory must be released with std::free, so the unique_ptr uses this deleter
// instead of delete.
struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
using AlignedBuffer = std::unique_ptr<std::uint8_t, FreeDeleter>;

AlignedBuffer alignedBuffer(std::size_t bytes) {
    // std::aligned_alloc needs a size that is a multiple of the alignment, so the size is rounded
    // up to 64 bytes: 100 becomes 128, and 640 stays 640.
    return AlignedBuffer(static_cast<std::uint8_t*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64)));
}

// The photograph as the SDR original: sRGB 8-bit, clipWidth x clipHeight.
vips::VImage original() {
    // Starts the vips runtime before the first vips call in the process.
    quilconvert::VipsRuntime::ensureStarted();
    const vips::VImage photo =
        vips::VImage::new_from_file((fs::path(QUIL_TEST_FIXTURES_DIR) / "segmentation" / "coffee.jpg").c_str());
    // The thumbnail crops from the centre to exactly clipWidth x clipHeight. Keeping only three
    // bands drops any alpha, so later code can read the pixels as packed 3-byte RGB.
    return photo.thumbnail_image(clipWidth, vips::VImage::option()->set("height", clipHeight)->set("crop", VIPS_INTERESTING_CENTRE))
        .colourspace(VIPS_INTERPRETATION_sRGB)
        .extract_band(0, vips::VImage::option()->set("n", 3));
}

// An HEVC Main 10 MP4 of the photograph standing still, in BT.2020 with `transfer`.
fs::path makeHDRClip(const fs::path& path, HDRTransfer transfer) {
    const vips::VImage picture = original();
    std::size_t bytes = 0;
    // write_to_memory hands back a g_malloc'd copy, so it is freed with g_free.
    const std::unique_ptr<std::uint8_t, decltype(&g_free)> packed(
        static_cast<std::uint8_t*>(picture.write_to_memory(&bytes)), &g_free);

    // zimg takes planar input. With 320 one-byte samples per row, this stride works out to exactly
    // 320.
    constexpr std::ptrdiff_t sourceStride = (clipWidth + 63) / 64 * 64;
    AlignedBuffer sourcePlanes[3];
    for (int c = 0; c < 3; ++c) {
        sourcePlanes[c] = alignedBuffer(std::size_t(sourceStride) * clipHeight);
        for (int y = 0; y < clipHeight; ++y) {
            for (int x = 0; x < clipWidth; ++x) {
                // Splits interleaved RGB into one plane per channel. For example, the green sample
                // of pixel (1, 0) is packed byte 4.
                sourcePlanes[c].get()[y * sourceStride + x] = packed.get()[(std::size_t(y) * clipWidth + x) * 3 + c];
            }
        }
    }

    zimgxx::zimage_format source;
    source.width = clipWidth;
    source.height = clipHeight;
    source.pixel_type = ZIMG_PIXEL_BYTE;
    source.color_family = ZIMG_COLOR_RGB;
    source.matrix_coefficients = ZIMG_MATRIX_RGB;
    // The 8-bit photograph is described to zimg as full-range RGB with BT.709 primaries and
    // transfer.
    source.transfer_characteristics = ZIMG_TRANSFER_BT709;
    source.color_primaries = ZIMG_PRIMARIES_BT709;
    source.pixel_range = ZIMG_RANGE_FULL;
    zimgxx::zimage_format target;
    target.width = clipWidth;
    target.height = clipHeight;
    target.pixel_type = ZIMG_PIXEL_WORD;
    target.depth = 10;
    // A subsampling of 1 in each direction halves chroma width and height, which gives 4:2:0.
    target.subsample_w = 1;
    target.subsample_h = 1;
    target.color_family = ZIMG_COLOR_YUV;
    target.matrix_coefficients = ZIMG_MATRIX_BT2020_NCL;
    target.transfer_characteristics =
        transfer == HDRTransfer::hlg ? ZIMG_TRANSFER_ARIB_B67 : ZIMG_TRANSFER_ST2084;
    target.color_primaries = ZIMG_PRIMARIES_BT2020;
    target.pixel_range = ZIMG_RANGE_LIMITED;
    zimgxx::zfilter_graph_builder_params parameters;
    // This is the parameter the header note relies on: zimg places the photograph's white at 203
    // cd/m² in the PQ or HLG signal.
    parameters.nominal_peak_luminance = 203;
    parameters.resample_filter_uv = ZIMG_RESIZE_LANCZOS;
    const zimgxx::FilterGraph graph = zimgxx::FilterGraph::build(source, target, &parameters);

    // Byte strides: luma is 320 samples x 2 bytes = 640. Each chroma plane is 160 samples x 2
    // bytes = 320, which is the value this expression gives.
    const std::ptrdiff_t strides[3] = {(clipWidth * 2 + 63) / 64 * 64, (clipWidth + 63) / 64 * 64,
                                       (clipWidth + 63) / 64 * 64};
    const int rows[3] = {clipHeight, clipHeight / 2, clipHeight / 2};
    AlignedBuffer targetPlanes[3];
    zimgxx::zimage_buffer_const input;
    zimgxx::zimage_buffer output;
    for (unsigned c = 0; c < 3; ++c) {
        targetPlanes[c] = alignedBuffer(std::size_t(strides[c]) * rows[c]);
        input.data(c) = sourcePlanes[c].get();
        input.stride(c) = sourceStride;
        // ZIMG_BUFFER_MAX marks each buffer as holding the whole plane rather than a ring of rows.
        input.mask(c) = ZIMG_BUFFER_MAX;
        output.data(c) = targetPlanes[c].get();
        output.stride(c) = strides[c];
        output.mask(c) = ZIMG_BUFFER_MAX;
    }
    // zimg needs its own scratch space, sized by the built graph, for the single process call.
    const AlignedBuffer scratch = alignedBuffer(graph.get_tmp_size());
    graph.process(input, output, scratch.get());

    // The raw YUV file sits next to the requested output, named after its stem.
    const fs::path raw = path.parent_path() / (path.stem().string() + ".yuv");
    {
        std::ofstream file(raw, std::ios::binary);
        // The same converted picture is written once per frame, so all clipFrames frames are
        // identical.
        for (int frame = 0; frame < clipFrames; ++frame) {
            for (int c = 0; c < 3; ++c) {
                const int width = c == 0 ? clipWidth : clipWidth / 2;
                for (int y = 0; y < rows[c]; ++y) {
                    // Each row is written without stride padding: width samples x 2 bytes,
                    // little-endian 16-bit words, which is what rawvideo yuv420p10le expects.
                    file.write(reinterpret_cast<const char*>(targetPlanes[c].get() + y * strides[c]),
                               std::streamsize(width) * 2);
                }
            }
        }
    }
    // These ffmpeg transfer names match the curve zimg was told to apply, so the tags agree with
    // the pixels.
    const std::string trc = transfer == HDRTransfer::hlg ? "arib-std-b67" : "smpte2084";
    // libx265 at CRF 6 keeps coding loss small next to the 4.5 ΔE limits. The colour tags are what
    // MediaInspectorService and the converters read to decide the clip is HDR.
    const int status = quiltest::runProgram(
        {"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p10le", "-s",
         std::to_string(clipWidth) + "x" + std::to_string(clipHeight), "-r", "12", "-i", raw.string(), "-c:v",
         "libx265", "-preset", "ultrafast", "-crf", "6", "-x265-params", "log-level=error", "-pix_fmt",
         "yuv420p10le", "-color_primaries", "bt2020", "-color_trc", trc, "-colorspace", "bt2020nc", "-color_range",
         "tv", "-tag:v", "hvc1", path.string()});
    // On failure the exception leaves the raw file in place; the caller's TempDir holds it.
    if (status != 0) {
        throw std::runtime_error("ffmpeg could not encode the HDR clip");
    }
    fs::remove(raw);
    return path;
}

struct VideoFacts {
    std::string transfer, primaries, matrix, pixelFormat;
};

// Reads the first best video stream's colour tags and pixel format as libav's short names. A name
// that is not known comes back as "?".
VideoFacts videoFacts(const fs::path& path) {
    const quilconvert::FormatInputPtr input = quilconvert::LibavRuntime::openLocalInput(path);
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        throw std::runtime_error("no video stream");
    }
    const AVCodecParameters& parameters = *input->streams[index]->codecpar;
    const auto name = [](const char* text) { return std::string(text ? text : "?"); };
    return {name(av_color_transfer_name(parameters.color_trc)), name(av_color_primaries_name(parameters.color_primaries)),
            name(av_color_space_name(parameters.color_space)),
            name(av_get_pix_fmt_name(static_cast<AVPixelFormat>(parameters.format)))};
}

// The middle frame of `path` as 8-bit sRGB-like RGB, decoded with the matrix and range its
// stream is tagged with (BT.709 and limited range where it says nothing).
vips::VImage middleFrame(const fs::path& path) {
    const quilconvert::FormatInputPtr input = quilconvert::LibavRuntime::openLocalInput(path);
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // The decoder is opened with 1 as its second argument.
    const quilconvert::CodecContextPtr decoder = quilconvert::LibavRuntime::openDecoder(*input->streams[index], 1);
    quilconvert::PacketPtr packet = quilconvert::makePacket();
    std::vector<quilconvert::FramePtr> frames;
    // Drains every frame the decoder has ready. A new frame is made after each move because the
    // moved-from pointer no longer owns one.
    const auto collect = [&] {
        quilconvert::FramePtr frame = quilconvert::makeFrame();
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            frames.push_back(std::move(frame));
            frame = quilconvert::makeFrame();
        }
    };
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == index) {
            // The return value of avcodec_send_packet is ignored. Only frames that actually come
            // out are counted.
            avcodec_send_packet(decoder.get(), packet.get());
            collect();
        }
        av_packet_unref(packet.get());
    }
    // A null packet puts the decoder in drain mode, so frames it is still holding back are
    // collected as well.
    avcodec_send_packet(decoder.get(), nullptr);
    collect();
    if (frames.empty()) {
        throw std::runtime_error("no frame decoded");
    }
    // The middle frame is chosen. For a 12-frame output that is index 6.
    const AVFrame& frame = *frames[frames.size() / 2];
    std::vector<std::uint8_t> rgb(std::size_t(frame.width) * frame.height * 3);
    // Source and destination sizes are equal, so swscale only converts pixel format and matrix.
    // SWS_POINT keeps it from filtering.
    const quilconvert::SwsContextPtr scaler(sws_getContext(frame.width, frame.height,
                                                           static_cast<AVPixelFormat>(frame.format), frame.width,
                                                           frame.height, AV_PIX_FMT_RGB24, SWS_POINT | SWS_ACCURATE_RND,
                                                           nullptr, nullptr, nullptr));
    // Untagged streams are read as BT.709. Otherwise the stream's colorspace number is passed
    // straight to sws_getCoefficients.
    const int matrix = frame.colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_ITU709 : int(frame.colorspace);
    // Input range is full only for JPEG-range frames. Output is full-range RGB, with brightness 0
    // and contrast and saturation 1<<16, which is 1.0 in swscale's 16.16 fixed point.
    sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(matrix), frame.color_range == AVCOL_RANGE_JPEG,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    std::uint8_t* planes[4] = {rgb.data(), nullptr, nullptr, nullptr};
    int linesizes[4] = {frame.width * 3, 0, 0, 0};
    sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, planes, linesizes);
    // copy_memory gives the image its own pixels, since the rgb vector it was built over is
    // destroyed on return.
    return vips::VImage::new_from_memory(rgb.data(), rgb.size(), frame.width, frame.height, 3, VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .copy_memory();
}

// Mean CIEDE2000 difference between two sRGB pictures of one size.
double meanDeltaE(const vips::VImage& picture, const vips::VImage& reference) {
    // Decoded GIF or WebP images may carry alpha or another interpretation. The first three bands
    // are taken and tagged as sRGB before the conversion to Lab.
    const vips::VImage a = picture.extract_band(0, vips::VImage::option()->set("n", 3))
                               .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
                               .colourspace(VIPS_INTERPRETATION_LAB);
    const vips::VImage b = reference.colourspace(VIPS_INTERPRETATION_LAB);
    // dE00 yields a per-pixel CIEDE2000 image, and avg averages it over all pixels.
    return a.dE00(b).avg();
}

ConversionOptions optionsFor(TargetFormat target) {
    // Every target uses the same options apart from targetFormat, so differences between outputs
    // come only from the engine and format.
    return ConversionOptions{.targetFormat = target,
                             .quality = 0.9,
                             .maxDimension = std::nullopt,
                             .targetSize = std::nullopt,
                             .stripMetadata = true,
                             .audioBitrateKbps = 192,
                             .gifFPS = 6,
                             .gifMaxDurationSeconds = 15.0,
                             .outputDirectory = std::nullopt,
                             .overwriteExisting = false};
}

// These labels double as the expected values of metadata.hdrFormat and dynamicRangeText.
std::string transferLabel(HDRTransfer transfer) { return transfer == HDRTransfer::hlg ? "HLG" : "PQ"; }

} // namespace

// The tone curve must be the identity through shadows and midtones, compress reference white
// slightly, and bring 1000 cd/m² (1000/203 relative) to SDR white.
TEST(HDRToneMapper, LeavesShadowsAndMidtonesAndBendsOnlyTheHighlights) {
    for (const HDRTransfer transfer : {HDRTransfer::hlg, HDRTransfer::pq}) {
        SCOPED_TRACE(transferLabel(transfer));
        // With 1000 as the second argument, the test expects light at 1000/203 of reference white
        // to land on 1.0.
        const HDRToneMapper mapper(transfer, 1000);
        // Relative light (1 = the 203 cd/m² reference white) and the SDR light it becomes.
        EXPECT_DOUBLE_EQ(mapper.toneCurve(0), 0);
        EXPECT_NEAR(mapper.toneCurve(0.1), 0.1, 1e-6);
        EXPECT_NEAR(mapper.toneCurve(0.4), 0.4, 1e-6);
        EXPECT_LT(mapper.toneCurve(1.0), 1.0);
        EXPECT_GT(mapper.toneCurve(1.0), 0.75);
        EXPECT_NEAR(mapper.toneCurve(1000.0 / 203.0), 1.0, 1e-3);
        double last = 0;
        // Walks light from 0.01 up by 10% a step to just below 6, which is 68 samples. The curve
        // must never fall and never brighten its input.
        for (double light = 0.01; light < 6; light *= 1.1) {
            const double mapped = mapper.toneCurve(light);
            EXPECT_GE(mapped, last);
            EXPECT_LE(mapped, light + 1e-9);
            last = mapped;
        }
    }
}

// The CIELAB hue angle, in degrees, of linear light in the primaries `toXYZ` converts from.
double labHue(const double (&toXYZ)[3][3], const std::array<double, 3>& light) {
    // D65 white in XYZ, used to normalise each row before the CIELAB nonlinearity.
    constexpr double white[3] = {0.95047, 1.0, 1.08883};
    double f[3];
    for (int row = 0; row < 3; ++row) {
        const double t = (toXYZ[row][0] * light[0] + toXYZ[row][1] * light[1] + toXYZ[row][2] * light[2]) / white[row];
        // CIELAB's f: cube root above (6/29)³ = 216/24389, and the linear segment below it.
        f[row] = t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116;
    }
    // a* = 500(fx − fy) and b* = 200(fy − fz). The hue is atan2(b*, a*) in degrees.
    const double hue = std::atan2(200 * (f[1] - f[2]), 500 * (f[0] - f[1])) * 180 / M_PI;
    // Wraps the angle into [0, 360), so −30 becomes 330.
    return hue < 0 ? hue + 360 : hue;
}

TEST(HDRToneMapper, GreysStayGreyAndSaturatedColoursKeepTheirHue) {
    const HDRToneMapper mapper(HDRTransfer::pq, 1000);
    // PQ 0.58 is the reference white; a grey there lands a little under SDR white, still grey.
    const auto grey = mapper.mapPixel({0.5807, 0.5807, 0.5807});
    // Equal outputs within 2e-4 show that mapping adds no colour cast to neutrals.
    EXPECT_NEAR(grey[0], grey[1], 2e-4);
    EXPECT_NEAR(grey[1], grey[2], 2e-4);
    EXPECT_GT(grey[0], 0.85);

    // The BT.2020 primaries lie outside BT.709: each loses chroma until it fits, keeping its hue
    // within a few degrees (clipping the negative channels turns green 10° towards yellow; drawing
    // them towards white along a straight line turns red 16° towards magenta).
    constexpr double bt2020[3][3] = {{0.636958, 0.144617, 0.168881}, {0.262700, 0.677998, 0.059302},
                                     {0.0, 0.028073, 1.060985}};
    constexpr double bt709[3][3] = {{0.412391, 0.357584, 0.180481}, {0.212639, 0.715169, 0.072192},
                                    {0.019331, 0.119195, 0.950532}};
    for (int primary = 0; primary < 3; ++primary) {
        SCOPED_TRACE(primary);
        std::array<double, 3> signal{0, 0, 0};
        signal[std::size_t(primary)] = 0.45; // well under reference white: no tone mapping
        const auto mapped = mapper.mapPixel(signal);
        std::array<double, 3> light{};
        for (int c = 0; c < 3; ++c) {
            // The mapped output is read as a 2.4-power signal to get back linear BT.709 light.
            light[std::size_t(c)] = std::pow(mapped[std::size_t(c)], 2.4);
        }
        std::array<double, 3> source{0, 0, 0};
        // The reference is the same primary at unit level in linear BT.2020. Hue does not depend
        // on level, so the scale does not matter.
        source[std::size_t(primary)] = 1;
        double difference = std::abs(labHue(bt709, light) - labHue(bt2020, source));
        // Hue differences wrap around. For example, 355° against 5° gives 350, then min(350, 10) =
        // 10.
        difference = std::min(difference, 360 - difference);
        // CIELAB's own hue lines bend towards purple in the blues, so blue is held to its channel.
        if (primary != 2) {
            EXPECT_LT(difference, 10.0);
        }
        // Even blue must keep its own channel as the brightest, so no primary turns into another.
        EXPECT_EQ(std::max_element(light.begin(), light.end()) - light.begin(), primary);
    }
}

TEST(HDRToneMapping, HDRClipsBecomeSDRThatMatchesTheirOriginal) {
    const vips::VImage reference = original();
    for (const HDRTransfer transfer : {HDRTransfer::hlg, HDRTransfer::pq}) {
        SCOPED_TRACE(transferLabel(transfer));
        quiltest::TempDir dir;
        const fs::path clip = makeHDRClip(dir / "clip.mp4", transfer);

        // Only metadata is checked. kind is unpacked but not used.
        const auto [kind, metadata] = quilconvert::MediaInspectorService{}.inspect(clip);
        EXPECT_EQ(metadata.hdrFormat, transferLabel(transfer));
        EXPECT_EQ(metadata.dynamicRangeText(), "HDR (" + transferLabel(transfer) + ")");

        // H.264 is 8-bit: SDR, tagged BT.709.
        const fs::path mp4 = quilconvert::NativeAVEngine().convert(clip, dir / "out.mp4", optionsFor(TargetFormat::mp4H264));
        const VideoFacts facts = videoFacts(mp4);
        EXPECT_EQ(facts.transfer, "bt709");
        EXPECT_EQ(facts.primaries, "bt709");
        EXPECT_EQ(facts.matrix, "bt709");
        EXPECT_EQ(facts.pixelFormat, "yuv420p");
        const double mp4Error = meanDeltaE(middleFrame(mp4), reference);
        EXPECT_LE(mp4Error, 4.5) << "H.264";

        // A GIF has no HDR either.
        const fs::path gif = quilconvert::NativeGIFExporter().exportGIF(clip, dir / "out.gif", optionsFor(TargetFormat::gif));
        // The GIF is read back by vips directly, so the sRGB tagging in meanDeltaE handles its
        // palette output.
        const double gifError = meanDeltaE(vips::VImage::new_from_file(gif.c_str()), reference);
        EXPECT_LE(gifError, 4.5) << "GIF";

        // An animated WebP through ffmpeg: 8 bits.
        const fs::path webp = quilconvert::FFmpegEngineAdapter().convert(clip, dir / "out.webp",
                                                                         optionsFor(TargetFormat::webpFFmpeg), 1.0);
        const double webpError = meanDeltaE(vips::VImage::new_from_file(webp.c_str()), reference);
        EXPECT_LE(webpError, 4.5) << "WebP";
        // The scores are printed so the margin under 4.5 shows up in test logs.
        std::cout << transferLabel(transfer) << ": mean ΔE2000 H.264 " << mp4Error << ", GIF " << gifError
                  << ", WebP " << webpError << "\n";
    }
}

// 10-bit targets should keep HLG rather than tone map. Only one HLG clip is made, and it is shared
// by every case.
TEST(HDRToneMapping, TenBitOutputsKeepTheSourceLight) {
    quiltest::TempDir dir;
    const fs::path clip = makeHDRClip(dir / "clip.mp4", HDRTransfer::hlg);
    struct Case {
        TargetFormat target;
        std::string name;
        std::string pixelFormat;
    };
    // ProRes comes out 4:2:2, so its expected pixel format differs from HEVC's 4:2:0.
    for (const Case& c : std::vector<Case>{{TargetFormat::mp4HEVC, "out.mp4", "yuv420p10le"},
                                           {TargetFormat::movProRes, "out.mov", "yuv422p10le"}}) {
        SCOPED_TRACE(c.name);
        const fs::path output = quilconvert::NativeAVEngine().convert(clip, dir / c.name, optionsFor(c.target));
        const VideoFacts facts = videoFacts(output);
        EXPECT_EQ(facts.transfer, "arib-std-b67");
        EXPECT_EQ(facts.primaries, "bt2020");
        EXPECT_EQ(facts.pixelFormat, c.pixelFormat);
    }
    // The WebM path through ffmpeg is checked only for transfer and pixel format, not primaries.
    const fs::path webm = quilconvert::FFmpegEngineAdapter().convert(clip, dir / "out.webm",
                                                                     optionsFor(TargetFormat::webmFFmpeg), 1.0);
    const VideoFacts facts = videoFacts(webm);
    EXPECT_EQ(facts.transfer, "arib-std-b67");
    EXPECT_EQ(facts.pixelFormat, "yuv420p10le");
}

TEST(HDRToneMapping, SDRSourcesAreNotTouched) {
    quiltest::TempDir dir;
    const fs::path clip = dir / "sdr.mp4";
    // testsrc2 produces a synthetic one-second SDR clip tagged BT.709 throughout, so there is
    // nothing to tone map.
    ASSERT_EQ(quiltest::runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                    "testsrc2=s=160x120:r=10:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                                    "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709",
                                    clip.string()}),
              0);
    const auto [kind, metadata] = quilconvert::MediaInspectorService{}.inspect(clip);
    EXPECT_FALSE(metadata.hdrFormat.has_value());
    // lightToToneMap is expected to report nothing for an SDR source.
    EXPECT_FALSE(quilconvert::FFmpegEngineAdapter::lightToToneMap(clip, TargetFormat::webpFFmpeg));
    const auto arguments = quilconvert::FFmpegEngineAdapter::buildArguments(clip, dir / "o.webp",
                                                                             optionsFor(TargetFormat::webpFFmpeg), 1.0);
    // No ffmpeg argument may contain "tonemap", which covers filter names inside -vf chains as
    // well.
    for (const std::string& argument : arguments) {
        EXPECT_EQ(argument.find("tonemap"), std::string::npos) << argument;
    }
}
