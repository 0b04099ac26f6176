/*
 * Turns PQ or HLG video into SDR BT.709 pictures, either one signal triple at a time (mapPixel) or
 * whole decoded frames through zimg. HDRToneMapper builds a 4097-entry tone curve table from the
 * source peak at construction; fitAndMap brings each colour inside BT.709 through Oklab, then
 * scales all three channels by the curve's value for the brightest one. HDRFrameConverter::prepare
 * builds and caches two zimg graphs: source YUV to linear BT.709 light with reference white as 1,
 * and that light to 8-bit output. toLight runs the first graph, tone maps the float planes in
 * place and runs the second; toRGBA and toPlanes call prepare, then toLight, then copy the output
 * planes out.
 */
#include "QuilConvertCore/Utilities/HDRToneMapper.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <zimg++.hpp>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

namespace quilconvert {
namespace {

// BT.2408: the light of diffuse white in HDR, and so the white of the SDR picture made from it.
constexpr double referenceWhiteNits = 203.0;
// BT.2100: HLG is shown at a nominal peak of 1,000 cd/m², where its system gamma is 1.2.
constexpr double hlgPeakNits = 1000.0;
// Used by mapPixel's HLG OOTF: the gain there is 1000/203 × Y^0.2, so a scene luminance of 1 comes
// out about 4.93 times reference white, that is 1,000 cd/m².
constexpr double hlgSystemGamma = 1.2;
// Without light-level metadata a PQ master is taken to reach what HDR10 masters most often do.
constexpr double defaultPeakNits = 1000.0;

// The curve table has curveSteps + 1 entries indexed by the square root of light over the source
// peak, so steps are finer in the shadows: entry 2048 (u = 0.5) holds the curve at a quarter of
// the peak.
constexpr int curveSteps = 4096;

// SMPTE ST 2084 constants.
constexpr double pqM1 = 2610.0 / 16384.0;
constexpr double pqM2 = 2523.0 / 4096.0 * 128.0;
constexpr double pqC1 = 3424.0 / 4096.0;
constexpr double pqC2 = 2413.0 / 4096.0 * 32.0;
constexpr double pqC3 = 2392.0 / 4096.0 * 32.0;

// PQ signal 0...1 -> cd/m².
double pqToNits(double signal) {
    // The max(…, 0) keeps signals below the curve's foot at zero light. Signal 1 gives p = 1, and
    // 1 − c1 equals c2 − c3 (both 672/4096), so the ratio is 1 and the result is exactly 10,000
    // cd/m².
    const double p = std::pow(std::clamp(signal, 0.0, 1.0), 1.0 / pqM2);
    return 10000.0 * std::pow(std::max(p - pqC1, 0.0) / (pqC2 - pqC3 * p), 1.0 / pqM1);
}

// cd/m² -> PQ signal 0...1.
double nitsToPQ(double nits) {
    // Light above 10,000 cd/m² is clamped to signal 1, the inverse of pqToNits above.
    const double y = std::pow(std::clamp(nits / 10000.0, 0.0, 1.0), pqM1);
    return std::pow((pqC1 + pqC2 * y) / (1.0 + pqC3 * y), pqM2);
}

// HLG signal 0...1 -> scene light 0...1 (BT.2100 inverse OETF).
double hlgToScene(double signal) {
    // Below signal 0.5 the square-law part applies: 0.5 gives 0.25 / 3 ≈ 0.083. Above it the log
    // part does: signal 1 gives c ≈ 0.56, exp(2.46) ≈ 11.72, plus b ≈ 0.28, over 12, which is 1.0.
    constexpr double a = 0.17883277;
    constexpr double b = 1.0 - 4.0 * a;
    const double c = 0.5 - a * std::log(4.0 * a);
    signal = std::clamp(signal, 0.0, 1.0);
    return signal <= 0.5 ? signal * signal / 3.0 : (std::exp((signal - c) / a) + b) / 12.0;
}

// SDR display light 0...1 -> BT.709 signal 0...1: the inverse of the BT.1886 EOTF (gamma 2.4)
// with which SDR screens show BT.709 video. The mapping works in display light throughout, so
// the camera's BT.709 OETF would brighten every shadow.
double bt709Encode(double light) { return std::pow(std::clamp(light, 0.0, 1.0), 1.0 / 2.4); }

// BT.2087: linear BT.2020 RGB -> linear BT.709 RGB.
constexpr double toBT709[3][3] = {{1.660491, -0.587641, -0.072850},
                                  {-0.124550, 1.132900, -0.008349},
                                  {-0.018151, -0.100579, 1.118730}};

// A colour outside BT.709 (a negative channel) brought inside at its own lightness and hue: its
// chroma in Oklab, a space whose hue lines follow what people see as one hue, is reduced until
// no channel is negative. Chroma zero is a grey of the same lightness, which always fits.
void intoBT709(float& red, float& green, float& blue) {
    // std::cbrt takes negative arguments, so colours with a negative BT.709 channel still convert
    // to a finite Oklab value.
    const auto toOklab = [](double r, double g, double b) {
        const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
        const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
        const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
        return std::array<double, 3>{0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
                                     1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
                                     0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
    };
    const auto toRGB = [](double lightness, double a, double b) {
        const double l0 = lightness + 0.3963377774 * a + 0.2158037573 * b;
        const double m0 = lightness - 0.1055613458 * a - 0.0638541728 * b;
        const double s0 = lightness - 0.0894841775 * a - 1.2914855480 * b;
        const double l = l0 * l0 * l0, m = m0 * m0 * m0, s = s0 * s0 * s0;
        return std::array<double, 3>{4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
                                     -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
                                     -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s};
    };
    // A lightness that is zero, negative or NaN (the negated comparison catches NaN) has no grey
    // with non-negative channels, so it becomes black.
    const std::array<double, 3> lab = toOklab(red, green, blue);
    if (!(lab[0] > 0)) {
        red = green = blue = 0;
        return;
    }
    // Bisection on the fraction of the original chroma kept: inside always fits and outside does
    // not. Fourteen halvings leave the fraction within 1/16384; the first try is 0.5, then 0.75 or
    // 0.25. If no try fits, fitted stays the grey.
    double inside = 0, outside = 1;
    std::array<double, 3> fitted = toRGB(lab[0], 0, 0);
    for (int step = 0; step < 14; ++step) {
        const double chroma = (inside + outside) / 2;
        const std::array<double, 3> rgb = toRGB(lab[0], lab[1] * chroma, lab[2] * chroma);
        if (std::min(rgb[0], std::min(rgb[1], rgb[2])) >= 0) {
            inside = chroma;
            fitted = rgb;
        } else {
            outside = chroma;
        }
    }
    red = static_cast<float>(fitted[0]);
    green = static_cast<float>(fitted[1]);
    blue = static_cast<float>(fitted[2]);
}

} // namespace

// Any value other than pq is named HLG.
std::string_view hdrTransferName(HDRTransfer transfer) { return transfer == HDRTransfer::pq ? "PQ" : "HLG"; }

// Only the two HDR transfers map; every other tag, unspecified included, yields absent.
std::optional<HDRTransfer> hdrTransferOf(AVColorTransferCharacteristic transfer) {
    switch (transfer) {
    case AVCOL_TRC_SMPTE2084: return HDRTransfer::pq;
    case AVCOL_TRC_ARIB_STD_B67: return HDRTransfer::hlg;
    default: return std::nullopt;
    }
}

HDRToneMapper::HDRToneMapper(HDRTransfer transfer, double peakNits)
    : transfer_(transfer),
      sourcePeak_((transfer == HDRTransfer::hlg ? hlgPeakNits : std::clamp(peakNits, 100.0, 10000.0)) /
                  referenceWhiteNits),
      curve_(curveSteps + 1) {
    // Entry i holds the curve at (i/4096)² × peak, the inverse of the square root fitAndMap takes
    // before looking up. The last entry is the source peak itself.
    for (int step = 0; step <= curveSteps; ++step) {
        const double u = step / double(curveSteps);
        curve_[std::size_t(step)] = static_cast<float>(toneCurve(u * u * sourcePeak_));
    }
}

namespace {

// MaxCLL wins over the mastering display's maximum, and a PQ source with neither falls back to
// 1,000 cd/m². The den > 0 test keeps av_q2d from dividing by zero.
double peakNitsFrom(const AVContentLightMetadata* level, const AVMasteringDisplayMetadata* display) {
    if (level && level->MaxCLL > 0) {
        return level->MaxCLL;
    }
    if (display && display->has_luminance && display->max_luminance.den > 0 && av_q2d(display->max_luminance) > 0) {
        return av_q2d(display->max_luminance);
    }
    return defaultPeakNits;
}

} // namespace

// HLG is relative light shown at its nominal peak, so its side data is not read.
double HDRToneMapper::peakNitsOf(const AVFrame& frame, HDRTransfer transfer) {
    if (transfer == HDRTransfer::hlg) {
        return hlgPeakNits;
    }
    const AVFrameSideData* level = av_frame_get_side_data(&frame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);
    const AVFrameSideData* display = av_frame_get_side_data(&frame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
    return peakNitsFrom(level ? reinterpret_cast<const AVContentLightMetadata*>(level->data) : nullptr,
                        display ? reinterpret_cast<const AVMasteringDisplayMetadata*>(display->data) : nullptr);
}

// The same choice as the frame overload, made from a stream's side data before any frame is
// decoded.
double HDRToneMapper::peakNitsOf(const AVStream& stream, HDRTransfer transfer) {
    if (transfer == HDRTransfer::hlg) {
        return hlgPeakNits;
    }
    return peakNitsFrom(reinterpret_cast<const AVContentLightMetadata*>(
                            av_stream_get_side_data(&stream, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, nullptr)),
                        reinterpret_cast<const AVMasteringDisplayMetadata*>(
                            av_stream_get_side_data(&stream, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, nullptr)));
}

// Takes light with reference white as 1 and returns SDR display light 0…1. A source whose peak is
// no brighter than reference white is only clipped.
double HDRToneMapper::toneCurve(double relativeLight) const {
    if (relativeLight <= 0) {
        return 0;
    }
    if (sourcePeak_ <= 1.0) {
        return std::min(relativeLight, 1.0);
    }
    // BT.2390 EETF with black at zero: a Hermite knee in the PQ domain, normalised to the
    // source's peak, that leaves the shadows and mid-tones as they are.
    const double sourcePQ = nitsToPQ(sourcePeak_ * referenceWhiteNits);
    // maxLum is where the source peak must land in normalised PQ so it comes out at reference
    // white. For a 1,000 cd/m² source, PQ(203) ≈ 0.58 over PQ(1000) ≈ 0.75 gives about 0.77, and
    // the knee starts near 0.66.
    const double maxLum = nitsToPQ(referenceWhiteNits) / sourcePQ;
    const double kneeStart = 1.5 * maxLum - 0.5;
    const double e1 = std::min(nitsToPQ(relativeLight * referenceWhiteNits) / sourcePQ, 1.0);
    double e2 = e1;
    // At e1 = 1 (the source peak) t is 1, and the Hermite terms leave exactly maxLum, so the peak
    // maps to 203 cd/m², which is SDR white. Below kneeStart light passes unchanged.
    if (e1 >= kneeStart) {
        const double t = (e1 - kneeStart) / (1.0 - kneeStart);
        const double t2 = t * t, t3 = t2 * t;
        e2 = (2 * t3 - 3 * t2 + 1) * kneeStart + (t3 - 2 * t2 + t) * (1.0 - kneeStart) + (-2 * t3 + 3 * t2) * maxLum;
    }
    // The min guards against values just above 1 from rounding in the PQ round trip.
    return std::min(pqToNits(e2 * sourcePQ) / referenceWhiteNits, 1.0);
}

// Every channel is scaled by one factor found from the brightest, so ratios between channels, and
// so hue, stay put. u is clamped at 1, so light above the source peak takes the curve's end. step
// is capped at curveSteps − 1 so that step + 1 stays inside the 4097 entries when u is exactly
// 4096. Example: highest = peak/4 gives √0.25 × 4096 = 2048, fraction 0.
inline void HDRToneMapper::fitAndMap(float& R, float& G, float& B, const float* curve, float inversePeak) {
    if (std::min(R, std::min(G, B)) < 0) {
        intoBT709(R, G, B);
    }
    const float highest = std::max(R, std::max(G, B));
    // After fitting no channel is negative, so a zero highest is black and is left as it is.
    if (highest > 0) {
        const float u = std::min(std::sqrt(highest * inversePeak), 1.0f) * float(curveSteps);
        const int step = std::min(int(u), curveSteps - 1);
        const float fraction = u - float(step);
        const float mapped = curve[step] + (curve[step + 1] - curve[step]) * fraction;
        const float scale = mapped / highest;
        R *= scale, G *= scale, B *= scale;
    }
}

// Works in place on three separate channel arrays, as one row of zimg's planar float output. It
// only reads the table, so one mapper can serve several rows.
void HDRToneMapper::mapLight(float* red, float* green, float* blue, int count) const {
    const float* curve = curve_.data();
    const float inversePeak = static_cast<float>(1.0 / sourcePeak_);
    for (int i = 0; i < count; ++i) {
        fitAndMap(red[i], green[i], blue[i], curve, inversePeak);
    }
}

// Follows the frame path in plain code for one pixel: non-linear signals 0…1 in, BT.709 signals
// 0…1 out.
std::array<double, 3> HDRToneMapper::mapPixel(std::array<double, 3> signal) const {
    float light[3];
    for (int c = 0; c < 3; ++c) {
        const double value = std::clamp(signal[std::size_t(c)], 0.0, 1.0);
        // PQ becomes absolute light over 203; HLG becomes scene light 0…1 and needs the OOTF
        // below.
        light[c] = static_cast<float>(transfer_ == HDRTransfer::pq ? pqToNits(value) / referenceWhiteNits
                                                                   : hlgToScene(value));
    }
    if (transfer_ == HDRTransfer::hlg) {
        // The OOTF scales all three channels by a power of the scene's luminance.
        const double luminance = 0.2627 * light[0] + 0.6780 * light[1] + 0.0593 * light[2];
        // Luminance 0 gives gain 0, as pow(0, 0.2) is 0; luminance 1 gives 1000/203.
        const double gain = hlgPeakNits / referenceWhiteNits * std::pow(luminance, hlgSystemGamma - 1.0);
        for (float& channel : light) {
            channel = static_cast<float>(channel * gain);
        }
    }
    // The BT.2020-to-BT.709 matrix can make channels negative for saturated colours; mapLight's
    // fit handles them.
    float mapped[3];
    for (int row = 0; row < 3; ++row) {
        mapped[row] = static_cast<float>(toBT709[row][0] * light[0] + toBT709[row][1] * light[1] +
                                         toBT709[row][2] * light[2]);
    }
    mapLight(&mapped[0], &mapped[1], &mapped[2], 1);
    // bt709Encode clamps each channel to 0…1 before encoding.
    return {bt709Encode(mapped[0]), bt709Encode(mapped[1]), bt709Encode(mapped[2])};
}

namespace {

// Deleter pairing with std::aligned_alloc, whose memory must go to std::free.
struct AlignedFree {
    void operator()(void* data) const { std::free(data); }
};

constexpr std::size_t zimgAlignment = 64;

// Rounds up to a multiple of 64: 100 bytes become 128. std::aligned_alloc needs a size that is a
// multiple of its alignment, so every buffer here is sized through this.
std::ptrdiff_t alignedStride(std::size_t bytes) {
    return std::ptrdiff_t((bytes + zimgAlignment - 1) / zimgAlignment * zimgAlignment);
}

// Frames whose data and stride both pass this 32-byte test go to zimg without a copy; buffers from
// Plane::allocate always pass.
bool aligned(const void* pointer, std::ptrdiff_t stride) {
    return reinterpret_cast<std::uintptr_t>(pointer) % 32 == 0 && stride % 32 == 0;
}

// Unspecified and any other location are read as left, the usual MPEG siting.
zimg_chroma_location_e chromaLocation(AVChromaLocation location) {
    switch (location) {
    case AVCHROMA_LOC_CENTER: return ZIMG_CHROMA_CENTER;
    case AVCHROMA_LOC_TOPLEFT: return ZIMG_CHROMA_TOP_LEFT;
    case AVCHROMA_LOC_TOP: return ZIMG_CHROMA_TOP;
    case AVCHROMA_LOC_BOTTOMLEFT: return ZIMG_CHROMA_BOTTOM_LEFT;
    case AVCHROMA_LOC_BOTTOM: return ZIMG_CHROMA_BOTTOM;
    default: return ZIMG_CHROMA_LEFT;
    }
}

zimg_matrix_coefficients_e matrixOf(AVColorSpace space) {
    switch (space) {
    case AVCOL_SPC_BT709: return ZIMG_MATRIX_BT709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return ZIMG_MATRIX_BT470_BG;
    case AVCOL_SPC_BT2020_CL: return ZIMG_MATRIX_BT2020_CL;
    default: return ZIMG_MATRIX_BT2020_NCL; // HDR video is BT.2020 even where the tag is missing
    }
}

// Planar YUV of 8 to 16 bits in native order, each component in a plane of its own: what zimg
// reads directly. Anything else (semi-planar P010 from hardware decoders, packed formats) is
// first rewritten as 16-bit 4:4:4.
bool readsDirectly(const AVPixFmtDescriptor& layout) {
    // P010 fails through its second and third components sharing plane 1 and its nonzero shift;
    // packed formats fail through step.
    if (!(layout.flags & AV_PIX_FMT_FLAG_PLANAR) || (layout.flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_BE |
                                                                      AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_PAL)) ||
        layout.nb_components < 3) {
        return false;
    }
    for (int c = 0; c < 3; ++c) {
        const AVComponentDescriptor& component = layout.comp[c];
        // A component stores 1 byte up to depth 8 and 2 above, and step must equal that, so
        // interleaved components are refused.
        const int bytes = component.depth > 8 ? 2 : 1;
        if (component.plane != c || component.shift != 0 || component.offset != 0 || component.step != bytes ||
            component.depth > 16) {
            return false;
        }
    }
    return true;
}

} // namespace

// One picture plane we own, aligned as zimg wants it.
struct HDRFrameConverter::Plane {
    std::unique_ptr<std::uint8_t, AlignedFree> data;
    std::ptrdiff_t stride = 0;
    // The stride is rounded to 64, so the allocation size is a multiple of the alignment, as
    // std::aligned_alloc requires. Failure throws std::bad_alloc rather than returning.
    void allocate(std::size_t rowBytes, int rows) {
        stride = alignedStride(rowBytes);
        data.reset(static_cast<std::uint8_t*>(std::aligned_alloc(zimgAlignment, std::size_t(stride) * std::size_t(rows))));
        if (!data) {
            throw std::bad_alloc();
        }
    }
};

// Cached per converter and rebuilt whole by prepare when a frame of another shape, format or
// colour tag arrives.
struct HDRFrameConverter::Graphs {
    // What the graphs were built for; a frame of another shape builds them again.
    int sourceWidth = 0, sourceHeight = 0, sourceFormat = -1, width = 0, height = 0, targetFormat = -1;
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    AVChromaLocation chroma = AVCHROMA_LOC_UNSPECIFIED;
    std::optional<zimgxx::FilterGraph> toLight, fromLight;
    // One scratch buffer serves both graphs, as they run one after another; it is sized to the
    // larger need.
    std::unique_ptr<std::uint8_t, AlignedFree> scratch;
    SwsContext* widen = nullptr; // owned: formats zimg cannot read, to 16-bit 4:4:4
    // widened is used only for formats zimg cannot read; input only for copies of unaligned
    // planes. light holds float planes at the target size, output 8-bit planes in the target's
    // subsampling.
    Plane widened[3], light[3], input[3], output[3];
    ~Graphs() { sws_freeContext(widen); }
};

// The tone curve is built here; the zimg graphs wait for the first frame.
HDRFrameConverter::HDRFrameConverter(HDRTransfer transfer, double peakNits) : mapper_(transfer, peakNits) {}

HDRFrameConverter::~HDRFrameConverter() = default;

// Returns true at once when all nine recorded keys match. Otherwise everything is built into a
// local Graphs that replaces graphs_ only on success, so a false return leaves the previous graphs
// in place. Allocation failures throw.
bool HDRFrameConverter::prepare(const AVFrame& frame, int width, int height, AVPixelFormat target) {
    Graphs* g = graphs_.get();
    if (g && g->sourceWidth == frame.width && g->sourceHeight == frame.height && g->sourceFormat == frame.format &&
        g->width == width && g->height == height && g->targetFormat == target && g->matrix == frame.colorspace &&
        g->range == frame.color_range && g->chroma == frame.chroma_location) {
        return true;
    }
    const AVPixFmtDescriptor* sourceLayout = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    const AVPixFmtDescriptor* targetLayout = av_pix_fmt_desc_get(target);
    // Unknown pixel formats and non-positive sizes are refused before anything is built.
    if (!sourceLayout || !targetLayout || frame.width <= 0 || frame.height <= 0 || width <= 0 || height <= 0) {
        return false;
    }
    auto fresh = std::make_unique<Graphs>();
    fresh->sourceWidth = frame.width;
    fresh->sourceHeight = frame.height;
    fresh->sourceFormat = frame.format;
    fresh->width = width;
    fresh->height = height;
    fresh->targetFormat = target;
    fresh->matrix = frame.colorspace;
    fresh->range = frame.color_range;
    fresh->chroma = frame.chroma_location;

    // A direct source keeps its own depth and subsampling; anything else is read as the 16-bit
    // 4:4:4 that toLight's swscale step produces.
    const bool direct = readsDirectly(*sourceLayout);
    zimgxx::zimage_format source;
    source.width = unsigned(frame.width);
    source.height = unsigned(frame.height);
    source.pixel_type = direct && sourceLayout->comp[0].depth <= 8 ? ZIMG_PIXEL_BYTE : ZIMG_PIXEL_WORD;
    source.depth = direct ? unsigned(sourceLayout->comp[0].depth) : 16;
    source.subsample_w = direct ? sourceLayout->log2_chroma_w : 0;
    source.subsample_h = direct ? sourceLayout->log2_chroma_h : 0;
    source.color_family = ZIMG_COLOR_YUV;
    source.matrix_coefficients = matrixOf(frame.colorspace);
    source.transfer_characteristics =
        mapper_.transfer() == HDRTransfer::hlg ? ZIMG_TRANSFER_ARIB_B67 : ZIMG_TRANSFER_ST2084;
    // Primaries are always taken as BT.2020, whatever the frame's tag says.
    source.color_primaries = ZIMG_PRIMARIES_BT2020;
    // Only a full (JPEG) range tag reads as full; unspecified is read as limited.
    source.pixel_range = frame.color_range == AVCOL_RANGE_JPEG ? ZIMG_RANGE_FULL : ZIMG_RANGE_LIMITED;
    source.chroma_location = chromaLocation(frame.chroma_location);

    // Linear BT.709 light with the reference white as 1, channels outside BT.709 left negative:
    // what HDRToneMapper::mapLight takes.
    zimgxx::zimage_format light;
    // Light has the target size, so the first graph also resizes, and it does so in linear light.
    light.width = unsigned(width);
    light.height = unsigned(height);
    light.pixel_type = ZIMG_PIXEL_FLOAT;
    light.color_family = ZIMG_COLOR_RGB;
    light.matrix_coefficients = ZIMG_MATRIX_RGB;
    light.transfer_characteristics = ZIMG_TRANSFER_LINEAR;
    light.color_primaries = ZIMG_PRIMARIES_BT709;
    light.pixel_range = ZIMG_RANGE_FULL;

    // The output starts as a copy of the light format (size, BT.709 primaries, full range) and
    // takes 8-bit BT.709 coding. An RGB target stays full-range RGB; a YUV target becomes
    // limited-range BT.709 with the target's subsampling and left chroma siting.
    zimgxx::zimage_format output = light;
    const bool rgb = targetLayout->flags & AV_PIX_FMT_FLAG_RGB;
    output.pixel_type = ZIMG_PIXEL_BYTE;
    output.depth = 8;
    output.transfer_characteristics = ZIMG_TRANSFER_BT709;
    if (!rgb) {
        output.subsample_w = targetLayout->log2_chroma_w;
        output.subsample_h = targetLayout->log2_chroma_h;
        output.color_family = ZIMG_COLOR_YUV;
        output.matrix_coefficients = ZIMG_MATRIX_BT709;
        output.pixel_range = ZIMG_RANGE_LIMITED;
        output.chroma_location = ZIMG_CHROMA_LEFT;
    }

    zimgxx::zfilter_graph_builder_params parameters;
    // With 203 as nominal peak, linear 1.0 in the light planes is reference white, the scale
    // mapLight expects.
    parameters.nominal_peak_luminance = referenceWhiteNits;
    parameters.resample_filter = ZIMG_RESIZE_BICUBIC;
    parameters.resample_filter_uv = ZIMG_RESIZE_BICUBIC;
    // Transfer curves from tables, as ffmpeg's zscale evaluates them: the exact curves cost two
    // to five times as much per frame. The tables are coarse on HLG (a mean ΔE2000 of 3.6 against
    // the SDR original of a test clip, 2.3 with exact curves); PQ loses nothing measurable.
    parameters.allow_approximate_gamma = 1;
    try {
        // A zimg error from either build returns false, and the half-built fresh graphs are
        // discarded.
        fresh->toLight.emplace(zimgxx::FilterGraph::build(source, light, &parameters));
        fresh->fromLight.emplace(zimgxx::FilterGraph::build(light, output, &parameters));
    } catch (const zimgxx::zerror&) {
        return false;
    }
    const std::size_t scratch = std::max(fresh->toLight->get_tmp_size(), fresh->fromLight->get_tmp_size());
    fresh->scratch.reset(static_cast<std::uint8_t*>(std::aligned_alloc(zimgAlignment, alignedStride(scratch))));
    if (!fresh->scratch) {
        throw std::bad_alloc();
    }
    // Per-plane sizes: a 1920×1080 10-bit 4:2:0 direct source needs 960 × 2 = 1920-byte input
    // chroma rows, 540 rows high. Light rows are width × 4 bytes; output rows are 1 byte per
    // sample in the target's plane size.
    for (int c = 0; c < 3; ++c) {
        const int shiftW = c == 0 || direct == false ? 0 : sourceLayout->log2_chroma_w;
        const int shiftH = c == 0 || direct == false ? 0 : sourceLayout->log2_chroma_h;
        const int bytes = source.pixel_type == ZIMG_PIXEL_BYTE ? 1 : 2;
        if (!direct) {
            fresh->widened[c].allocate(std::size_t(frame.width) * 2, frame.height);
        }
        fresh->input[c].allocate(std::size_t(AV_CEIL_RSHIFT(frame.width, shiftW)) * std::size_t(bytes),
                                 AV_CEIL_RSHIFT(frame.height, shiftH));
        fresh->light[c].allocate(std::size_t(width) * sizeof(float), height);
        const int outW = rgb || c == 0 ? 0 : targetLayout->log2_chroma_w;
        const int outH = rgb || c == 0 ? 0 : targetLayout->log2_chroma_h;
        fresh->output[c].allocate(std::size_t(AV_CEIL_RSHIFT(width, outW)), AV_CEIL_RSHIFT(height, outH));
    }
    // Only now does the new set replace the old one.
    graphs_ = std::move(fresh);
    return true;
}

// Needs a successful prepare for this very frame, since it reads graphs_ without checking it. It
// converts to light, tone maps in place, then encodes into g.output.
bool HDRFrameConverter::toLight(const AVFrame& frame) {
    Graphs& g = *graphs_;
    zimgxx::zimage_buffer_const input;
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    if (!readsDirectly(*layout)) {
        // The cached context is reused while size and format stay the same. It turns formats zimg
        // cannot read into 16-bit 4:4:4 in the widened planes.
        g.widen = sws_getCachedContext(g.widen, frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
                                       frame.width, frame.height, AV_PIX_FMT_YUV444P16, SWS_BICUBIC, nullptr,
                                       nullptr, nullptr);
        if (!g.widen) {
            return false;
        }
        std::uint8_t* planes[4] = {g.widened[0].data.get(), g.widened[1].data.get(), g.widened[2].data.get(), nullptr};
        int linesizes[4] = {int(g.widened[0].stride), int(g.widened[1].stride), int(g.widened[2].stride), 0};
        // sws_scale returns the height it wrote; zero or less is taken as failure.
        if (sws_scale(g.widen, frame.data, frame.linesize, 0, frame.height, planes, linesizes) <= 0) {
            return false;
        }
        for (unsigned c = 0; c < 3; ++c) {
            input.data(c) = g.widened[c].data.get();
            input.stride(c) = g.widened[c].stride;
            input.mask(c) = ZIMG_BUFFER_MAX;
        }
    } else {
        for (unsigned c = 0; c < 3; ++c) {
            const int shiftW = c == 0 ? 0 : layout->log2_chroma_w;
            const int shiftH = c == 0 ? 0 : layout->log2_chroma_h;
            const std::size_t rowBytes = std::size_t(AV_CEIL_RSHIFT(frame.width, shiftW)) * (layout->comp[0].depth > 8 ? 2 : 1);
            const void* data = frame.data[c];
            std::ptrdiff_t stride = frame.linesize[c];
            // An unaligned plane is copied row by row into this converter's aligned input plane,
            // and zimg reads the copy instead.
            if (!aligned(data, stride)) {
                // Decoders' frames are aligned; anything else is copied into a buffer that is.
                for (int row = 0; row < AV_CEIL_RSHIFT(frame.height, shiftH); ++row) {
                    std::memcpy(g.input[c].data.get() + row * g.input[c].stride, frame.data[c] + row * frame.linesize[c],
                                rowBytes);
                }
                data = g.input[c].data.get();
                stride = g.input[c].stride;
            }
            input.data(c) = data;
            input.stride(c) = stride;
            input.mask(c) = ZIMG_BUFFER_MAX;
        }
    }
    zimgxx::zimage_buffer light;
    for (unsigned c = 0; c < 3; ++c) {
        light.data(c) = g.light[c].data.get();
        light.stride(c) = g.light[c].stride;
        light.mask(c) = ZIMG_BUFFER_MAX;
    }
    try {
        g.toLight->process(input, light, g.scratch.get());
    } catch (const zimgxx::zerror&) {
        return false;
    }
    // The light planes have the target size, so rows and width come from g, not from the frame.
    for (int row = 0; row < g.height; ++row) {
        const auto at = [&](int c) { return reinterpret_cast<float*>(g.light[c].data.get() + row * g.light[c].stride); };
        mapper_.mapLight(at(0), at(1), at(2), g.width);
    }
    zimgxx::zimage_buffer output;
    for (unsigned c = 0; c < 3; ++c) {
        output.data(c) = g.output[c].data.get();
        output.stride(c) = g.output[c].stride;
        output.mask(c) = ZIMG_BUFFER_MAX;
    }
    try {
        // The second graph reads the tone-mapped light left in the same planes.
        g.fromLight->process(light.as_const(), output, g.scratch.get());
    } catch (const zimgxx::zerror&) {
        return false;
    }
    return true;
}

// The GBRP target makes the output planar RGB. The caller's buffer needs height rows of at least 4
// × width bytes at the given stride; alpha is always 255.
bool HDRFrameConverter::toRGBA(const AVFrame& frame, int width, int height, std::uint8_t* rgba, int stride) {
    if (!prepare(frame, width, height, AV_PIX_FMT_GBRP) || !toLight(frame)) {
        return false;
    }
    const Graphs& g = *graphs_;
    for (int y = 0; y < height; ++y) {
        // zimg's RGB planes come in R, G, B order.
        const std::uint8_t* r = g.output[0].data.get() + y * g.output[0].stride;
        const std::uint8_t* gr = g.output[1].data.get() + y * g.output[1].stride;
        const std::uint8_t* b = g.output[2].data.get() + y * g.output[2].stride;
        std::uint8_t* out = rgba + std::ptrdiff_t(y) * stride;
        for (int x = 0; x < width; ++x) {
            out[4 * x] = r[x], out[4 * x + 1] = gr[x], out[4 * x + 2] = b[x], out[4 * x + 3] = 255;
        }
    }
    return true;
}

// Accepts only 8-bit planar YUV formats that readsDirectly accepts, since it sets the RGB flag
// aside. Each plane is copied row by row into the caller's planes at the target's subsampled size.
bool HDRFrameConverter::toPlanes(const AVFrame& frame, int width, int height, AVPixelFormat format,
                                 std::uint8_t* const planes[4], const int linesizes[4]) {
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(format);
    if (!layout || layout->comp[0].depth != 8 || !readsDirectly(*layout) || !prepare(frame, width, height, format) ||
        !toLight(frame)) {
        return false;
    }
    const Graphs& g = *graphs_;
    for (int c = 0; c < 3; ++c) {
        const int shiftW = c == 0 ? 0 : layout->log2_chroma_w;
        const int shiftH = c == 0 ? 0 : layout->log2_chroma_h;
        for (int row = 0; row < AV_CEIL_RSHIFT(height, shiftH); ++row) {
            std::memcpy(planes[c] + std::ptrdiff_t(row) * linesizes[c], g.output[c].data.get() + row * g.output[c].stride,
                        std::size_t(AV_CEIL_RSHIFT(width, shiftW)));
        }
    }
    return true;
}

} // namespace quilconvert
