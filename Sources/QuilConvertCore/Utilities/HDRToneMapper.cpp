#include "QuilConvertCore/Utilities/HDRToneMapper.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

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
constexpr double hlgSystemGamma = 1.2;
// Without light-level metadata a PQ master is taken to reach what HDR10 masters most often do.
constexpr double defaultPeakNits = 1000.0;

constexpr int signalSteps = 65536;
constexpr int curveSteps = 4096;
constexpr int encodeSteps = 16384;

// SMPTE ST 2084 constants.
constexpr double pqM1 = 2610.0 / 16384.0;
constexpr double pqM2 = 2523.0 / 4096.0 * 128.0;
constexpr double pqC1 = 3424.0 / 4096.0;
constexpr double pqC2 = 2413.0 / 4096.0 * 32.0;
constexpr double pqC3 = 2392.0 / 4096.0 * 32.0;

// PQ signal 0...1 -> cd/m².
double pqToNits(double signal) {
    const double p = std::pow(std::clamp(signal, 0.0, 1.0), 1.0 / pqM2);
    return 10000.0 * std::pow(std::max(p - pqC1, 0.0) / (pqC2 - pqC3 * p), 1.0 / pqM1);
}

// cd/m² -> PQ signal 0...1.
double nitsToPQ(double nits) {
    const double y = std::pow(std::clamp(nits / 10000.0, 0.0, 1.0), pqM1);
    return std::pow((pqC1 + pqC2 * y) / (1.0 + pqC3 * y), pqM2);
}

// HLG signal 0...1 -> scene light 0...1 (BT.2100 inverse OETF).
double hlgToScene(double signal) {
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
    const std::array<double, 3> lab = toOklab(red, green, blue);
    if (!(lab[0] > 0)) {
        red = green = blue = 0;
        return;
    }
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

std::string_view hdrTransferName(HDRTransfer transfer) { return transfer == HDRTransfer::pq ? "PQ" : "HLG"; }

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
      linear_(signalSteps), curve_(curveSteps + 1), encode_(encodeSteps + 1) {
    for (int code = 0; code < signalSteps; ++code) {
        const double signal = code / double(signalSteps - 1);
        linear_[std::size_t(code)] = transfer == HDRTransfer::pq
                                         ? static_cast<float>(pqToNits(signal) / referenceWhiteNits)
                                         : static_cast<float>(hlgToScene(signal));
    }
    if (transfer == HDRTransfer::hlg) {
        hlgGain_.resize(signalSteps);
        for (int code = 0; code < signalSteps; ++code) {
            const double luminance = code / double(signalSteps - 1);
            hlgGain_[std::size_t(code)] = static_cast<float>(
                hlgPeakNits / referenceWhiteNits * std::pow(luminance, hlgSystemGamma - 1.0));
        }
    }
    for (int step = 0; step <= curveSteps; ++step) {
        const double u = step / double(curveSteps);
        curve_[std::size_t(step)] = static_cast<float>(toneCurve(u * u * sourcePeak_));
    }
    // Indexed by the square root of light: the encoding is steepest in the shadows.
    for (int step = 0; step <= encodeSteps; ++step) {
        const double root = step / double(encodeSteps);
        encode_[std::size_t(step)] = static_cast<std::uint16_t>(std::lround(bt709Encode(root * root) * 65535.0));
    }
}

namespace {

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

double HDRToneMapper::peakNitsOf(const AVFrame& frame, HDRTransfer transfer) {
    if (transfer == HDRTransfer::hlg) {
        return hlgPeakNits;
    }
    const AVFrameSideData* level = av_frame_get_side_data(&frame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);
    const AVFrameSideData* display = av_frame_get_side_data(&frame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
    return peakNitsFrom(level ? reinterpret_cast<const AVContentLightMetadata*>(level->data) : nullptr,
                        display ? reinterpret_cast<const AVMasteringDisplayMetadata*>(display->data) : nullptr);
}

double HDRToneMapper::peakNitsOf(const AVStream& stream, HDRTransfer transfer) {
    if (transfer == HDRTransfer::hlg) {
        return hlgPeakNits;
    }
    return peakNitsFrom(reinterpret_cast<const AVContentLightMetadata*>(
                            av_stream_get_side_data(&stream, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, nullptr)),
                        reinterpret_cast<const AVMasteringDisplayMetadata*>(
                            av_stream_get_side_data(&stream, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, nullptr)));
}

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
    const double maxLum = nitsToPQ(referenceWhiteNits) / sourcePQ;
    const double kneeStart = 1.5 * maxLum - 0.5;
    const double e1 = std::min(nitsToPQ(relativeLight * referenceWhiteNits) / sourcePQ, 1.0);
    double e2 = e1;
    if (e1 >= kneeStart) {
        const double t = (e1 - kneeStart) / (1.0 - kneeStart);
        const double t2 = t * t, t3 = t2 * t;
        e2 = (2 * t3 - 3 * t2 + 1) * kneeStart + (t3 - 2 * t2 + t) * (1.0 - kneeStart) + (-2 * t3 + 3 * t2) * maxLum;
    }
    return std::min(pqToNits(e2 * sourcePQ) / referenceWhiteNits, 1.0);
}

template <typename Store>
void HDRToneMapper::mapPixels(const std::uint16_t* rgb, int count, Store&& store) const {
    const float* linear = linear_.data();
    const float* gain = hlgGain_.data();
    const float* curve = curve_.data();
    const std::uint16_t* encode = encode_.data();
    const bool hlg = transfer_ == HDRTransfer::hlg;
    const float inversePeak = static_cast<float>(1.0 / sourcePeak_);
    for (int i = 0; i < count; ++i) {
        const std::uint16_t* in = rgb + std::ptrdiff_t(i) * 3;
        float r = linear[in[0]], g = linear[in[1]], b = linear[in[2]];
        if (hlg) {
            // The OOTF scales all three channels by a power of the scene's luminance.
            const float luminance = 0.2627f * r + 0.6780f * g + 0.0593f * b;
            const float k = gain[std::clamp(int(luminance * float(signalSteps - 1) + 0.5f), 0, signalSteps - 1)];
            r *= k, g *= k, b *= k;
        }
        float R = float(toBT709[0][0]) * r + float(toBT709[0][1]) * g + float(toBT709[0][2]) * b;
        float G = float(toBT709[1][0]) * r + float(toBT709[1][1]) * g + float(toBT709[1][2]) * b;
        float B = float(toBT709[2][0]) * r + float(toBT709[2][1]) * g + float(toBT709[2][2]) * b;
        if (std::min(R, std::min(G, B)) < 0) {
            intoBT709(R, G, B);
        }
        const float highest = std::max(R, std::max(G, B));
        if (highest > 0) {
            const float u = std::min(std::sqrt(highest * inversePeak), 1.0f) * float(curveSteps);
            const int step = std::min(int(u), curveSteps - 1);
            const float fraction = u - float(step);
            const float mapped = curve[step] + (curve[step + 1] - curve[step]) * fraction;
            const float scale = mapped / highest;
            R *= scale, G *= scale, B *= scale;
        }
        const auto encoded = [encode](float light) {
            return encode[std::clamp(int(std::sqrt(std::max(light, 0.0f)) * float(encodeSteps) + 0.5f), 0, encodeSteps)];
        };
        store(i, encoded(R), encoded(G), encoded(B));
    }
}

void HDRToneMapper::mapRow(std::uint16_t* rgb, int count) const {
    mapPixels(rgb, count, [rgb](int i, std::uint16_t r, std::uint16_t g, std::uint16_t b) {
        std::uint16_t* out = rgb + std::ptrdiff_t(i) * 3;
        out[0] = r, out[1] = g, out[2] = b;
    });
}

void HDRToneMapper::mapRowToRGBA(const std::uint16_t* rgb, std::uint8_t* rgba, int count) const {
    const auto narrow = [](std::uint16_t value) {
        return static_cast<std::uint8_t>((std::uint32_t(value) * 255u + 32767u) / 65535u);
    };
    mapPixels(rgb, count, [rgba, narrow](int i, std::uint16_t r, std::uint16_t g, std::uint16_t b) {
        std::uint8_t* out = rgba + std::ptrdiff_t(i) * 4;
        out[0] = narrow(r), out[1] = narrow(g), out[2] = narrow(b), out[3] = 255;
    });
}

std::array<double, 3> HDRToneMapper::mapPixel(std::array<double, 3> signal) const {
    std::uint16_t pixel[3];
    for (int c = 0; c < 3; ++c) {
        pixel[c] = static_cast<std::uint16_t>(std::lround(std::clamp(signal[std::size_t(c)], 0.0, 1.0) * 65535.0));
    }
    mapRow(pixel, 1);
    return {pixel[0] / 65535.0, pixel[1] / 65535.0, pixel[2] / 65535.0};
}

namespace {

struct AvFree {
    void operator()(std::uint8_t* data) const { av_free(data); }
};

// Rows `first` to `last` of a same-size conversion of `source` into `target`. The scaler runs on
// the band widened by a few rows, so its filters see the neighbours they would see on the whole
// picture and no seam shows between bands.
bool convertRows(SwsContext*& context, std::unique_ptr<std::uint8_t, AvFree>& scratch, std::size_t& scratchSize,
                 AVPixelFormat from, const std::uint8_t* const source[4], const int sourceLinesizes[4], AVPixelFormat to,
                 std::uint8_t* const target[4], const int targetLinesizes[4], int width, int height, int first,
                 int last, const int* fromMatrix, int fromFullRange, const int* toMatrix, int toFullRange) {
    constexpr int margin = 8;
    const int top = std::max(0, first - margin) & ~1;
    const int bottom = std::min(height, last + margin);
    const int rows = bottom - top;
    context = sws_getCachedContext(context, width, rows, from, width, rows, to, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!context) {
        return false;
    }
    sws_setColorspaceDetails(context, fromMatrix, fromFullRange, toMatrix, toFullRange, 0, 1 << 16, 1 << 16);
    const AVPixFmtDescriptor* fromLayout = av_pix_fmt_desc_get(from);
    const AVPixFmtDescriptor* toLayout = av_pix_fmt_desc_get(to);
    const std::uint8_t* band[4] = {};
    for (int plane = 0; plane < 4 && source[plane]; ++plane) {
        const int shift = plane == 1 || plane == 2 ? fromLayout->log2_chroma_h : 0;
        band[plane] = source[plane] + std::ptrdiff_t(top >> shift) * sourceLinesizes[plane];
    }
    const int needed = av_image_get_buffer_size(to, width, rows, 64);
    if (needed < 0) {
        return false;
    }
    if (scratchSize < std::size_t(needed)) {
        scratch.reset(static_cast<std::uint8_t*>(av_malloc(std::size_t(needed))));
        if (!scratch) {
            throw std::bad_alloc();
        }
        scratchSize = std::size_t(needed);
    }
    std::uint8_t* out[4] = {};
    int outLinesizes[4] = {};
    if (av_image_fill_arrays(out, outLinesizes, scratch.get(), to, width, rows, 64) < 0 ||
        sws_scale(context, band, sourceLinesizes, 0, rows, out, outLinesizes) <= 0) {
        return false;
    }
    for (int plane = 0; plane < 4 && out[plane]; ++plane) {
        const int shift = plane == 1 || plane == 2 ? toLayout->log2_chroma_h : 0;
        const int bytes = av_image_get_linesize(to, width, plane);
        for (int row = first >> shift; row < ((last + (1 << shift) - 1) >> shift); ++row) {
            std::memcpy(target[plane] + std::ptrdiff_t(row) * targetLinesizes[plane],
                        out[plane] + std::ptrdiff_t(row - (top >> shift)) * outLinesizes[plane], std::size_t(bytes));
        }
    }
    return true;
}

} // namespace

struct HDRFrameConverter::Band {
    SwsContext* in = nullptr;
    SwsContext* out = nullptr;
    std::unique_ptr<std::uint8_t, AvFree> inScratch, outScratch;
    std::size_t inSize = 0, outSize = 0;
    ~Band() {
        sws_freeContext(in);
        sws_freeContext(out);
    }
};

HDRFrameConverter::HDRFrameConverter(HDRTransfer transfer, double peakNits) : mapper_(transfer, peakNits) {
    // A few bands are enough to keep pace with the encoder, which runs on every core itself.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned band = 0; band < std::clamp(cores / 2, 1u, 4u); ++band) {
        bands_.push_back(std::make_unique<Band>());
    }
}

HDRFrameConverter::~HDRFrameConverter() { sws_freeContext(toRGB_); }

bool HDRFrameConverter::toRGB48(const AVFrame& frame, int width, int height) {
    toRGB_ = sws_getCachedContext(toRGB_, frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), width,
                                  height, AV_PIX_FMT_RGB48, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!toRGB_) {
        return false;
    }
    // HDR video is BT.2020 even where the matrix tag is missing.
    const int matrix = frame.colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_BT2020 : int(frame.colorspace);
    sws_setColorspaceDetails(toRGB_, sws_getCoefficients(matrix), frame.color_range == AVCOL_RANGE_JPEG,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    rgb_.resize(std::size_t(width) * std::size_t(height) * 3);
    std::uint8_t* planes[4] = {reinterpret_cast<std::uint8_t*>(rgb_.data()), nullptr, nullptr, nullptr};
    int linesizes[4] = {width * 6, 0, 0, 0};
    return sws_scale(toRGB_, frame.data, frame.linesize, 0, frame.height, planes, linesizes) > 0;
}

bool HDRFrameConverter::toRGBA(const AVFrame& frame, int width, int height, std::uint8_t* rgba, int stride) {
    if (!toRGB48(frame, width, height)) {
        return false;
    }
    for (int y = 0; y < height; ++y) {
        mapper_.mapRowToRGBA(rgb_.data() + std::ptrdiff_t(y) * width * 3, rgba + std::ptrdiff_t(y) * stride, width);
    }
    return true;
}

bool HDRFrameConverter::toPlanes(const AVFrame& frame, int width, int height, AVPixelFormat format,
                                 std::uint8_t* const planes[4], const int linesizes[4]) {
    // A picture kept at its size is read band by band too; a scaled one is scaled whole first.
    const bool sameSize = frame.width == width && frame.height == height;
    if (!sameSize && !toRGB48(frame, width, height)) {
        return false;
    }
    rgb_.resize(std::size_t(width) * std::size_t(height) * 3);
    const int matrix = frame.colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_BT2020 : int(frame.colorspace);
    const int* fromMatrix = sws_getCoefficients(matrix);
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    const int fullRange = frame.color_range == AVCOL_RANGE_JPEG;
    std::uint8_t* rgbPlanes[4] = {reinterpret_cast<std::uint8_t*>(rgb_.data()), nullptr, nullptr, nullptr};
    const int rgbLinesizes[4] = {width * 6, 0, 0, 0};

    const int count = height < 64 ? 1 : int(bands_.size());
    const int rowsPerBand = ((height + count - 1) / count + 1) & ~1;
    std::vector<char> succeeded(std::size_t(count), 0);
    const auto convertBand = [&](int index) {
        Band& band = *bands_[std::size_t(index)];
        const int first = std::min(height, index * rowsPerBand);
        const int last = std::min(height, first + rowsPerBand);
        if (first >= last) {
            succeeded[std::size_t(index)] = 1;
            return;
        }
        if (sameSize && !convertRows(band.in, band.inScratch, band.inSize, static_cast<AVPixelFormat>(frame.format),
                                     frame.data, frame.linesize, AV_PIX_FMT_RGB48, rgbPlanes, rgbLinesizes, width,
                                     height, first, last, fromMatrix, fullRange, bt709, 1)) {
            return;
        }
        mapper_.mapRow(rgb_.data() + std::ptrdiff_t(first) * width * 3, (last - first) * width);
        succeeded[std::size_t(index)] = 1;
    };
    const auto convertOut = [&](int index) {
        Band& band = *bands_[std::size_t(index)];
        const int first = std::min(height, index * rowsPerBand);
        const int last = std::min(height, first + rowsPerBand);
        if (first < last &&
            !convertRows(band.out, band.outScratch, band.outSize, AV_PIX_FMT_RGB48, rgbPlanes, rgbLinesizes, format,
                         planes, linesizes, width, height, first, last, bt709, 1, bt709, 0)) {
            succeeded[std::size_t(index)] = 0;
        }
    };
    // Mapping and converting out are two passes: a band's conversion out reads a few mapped rows
    // of its neighbours.
    for (const auto& pass : {std::function<void(int)>(convertBand), std::function<void(int)>(convertOut)}) {
        std::vector<std::jthread> helpers;
        for (int index = 1; index < count; ++index) {
            helpers.emplace_back(pass, index);
        }
        pass(0);
    }
    return std::all_of(succeeded.begin(), succeeded.end(), [](char ok) { return ok != 0; });
}

} // namespace quilconvert
