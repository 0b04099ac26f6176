#pragma once

#include "QuilConvertCore/Utilities/HDRLight.hpp"
#include "QuilConvertCore/Utilities/LibavHandles.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quilconvert {

// The HDR transfer a stream or frame is tagged with; nullopt for every SDR transfer.
std::optional<HDRTransfer> hdrTransferOf(AVColorTransferCharacteristic transfer);

// Maps HDR light (BT.2020 primaries, PQ or HLG signal) to BT.709 SDR, for outputs that carry
// 8 bits or no HDR tags. Per pixel:
//   1. the signal is linearised with its own transfer: PQ from its absolute scale, HLG through
//      its inverse OETF and the BT.2100 OOTF (system gamma 1.2 at a nominal 1,000 cd/m² peak);
//   2. light is measured against the 203 cd/m² HDR reference white (BT.2408), which becomes the
//      SDR output's white;
//   3. BT.2020 primaries become BT.709 ones; a colour outside BT.709 loses chroma at its own
//      lightness and hue (in Oklab) until it fits;
//   4. the largest of R, G and B is tone-mapped with the BT.2390 EETF, evaluated in the PQ domain,
//      from the source's peak (its mastering display or content light level, else 1,000 cd/m²)
//      down to reference white; all three channels are scaled by the same factor, so hue and
//      saturation stay;
//   5. the result is encoded for BT.709 screens: the inverse of their BT.1886 EOTF (gamma 2.4).
// Immutable once built; any thread may map light at the same time.
class HDRToneMapper {
public:
    // `peakNits`: the brightest light the source holds, in cd/m² (used for PQ; HLG's is 1,000).
    HDRToneMapper(HDRTransfer transfer, double peakNits);

    // The source's brightest light: the content light level's MaxCLL, else the mastering
    // display's peak, else 1,000 cd/m² (HLG always 1,000, its nominal peak). From a decoded
    // frame's side data, or from a stream's.
    static double peakNitsOf(const AVFrame& frame, HDRTransfer transfer);
    static double peakNitsOf(const AVStream& stream, HDRTransfer transfer);

    // The mapping of one pixel, each channel in 0...1 (signal in, SDR signal out).
    std::array<double, 3> mapPixel(std::array<double, 3> signal) const;

    // The tone curve alone: relative light (1 = reference white) in, SDR light in 0...1 out.
    double toneCurve(double relativeLight) const;

    // Steps 3 and 4 alone, in place, on linear BT.709 light relative to reference white whose
    // channels may be negative (a colour outside BT.709): the result is SDR light in 0...1.
    void mapLight(float* red, float* green, float* blue, int count) const;

    HDRTransfer transfer() const { return transfer_; }

private:
    static void fitAndMap(float& red, float& green, float& blue, const float* curve, float inversePeak);

    HDRTransfer transfer_;
    double sourcePeak_;          // relative to reference white
    std::vector<float> curve_;   // sqrt(light / peak) -> tone-mapped light
};

// Converts whole decoded HDR frames into SDR pictures of another size with zimg (the library
// behind ffmpeg's zscale) and an HDRToneMapper: zimg scales the frame and turns it into linear
// BT.709 light with the 203 cd/m² reference white as 1 (the transfer's exact inverse, with
// HLG's OOTF), the mapper fits and tone-maps it, and zimg encodes it for BT.709 screens as 8-bit
// RGBA or the planes of a YUV format (BT.709 matrix, limited range).
// Confined to the thread that uses it.
class HDRFrameConverter {
public:
    HDRFrameConverter(HDRTransfer transfer, double peakNits);
    ~HDRFrameConverter();
    HDRFrameConverter(const HDRFrameConverter&) = delete;
    HDRFrameConverter& operator=(const HDRFrameConverter&) = delete;

    // `frame` scaled to width x height into `rgba` (rows `stride` bytes apart). False when the
    // frame cannot be converted.
    bool toRGBA(const AVFrame& frame, int width, int height, std::uint8_t* rgba, int stride);
    // `frame` scaled to width x height into the planes of `format`, an 8-bit planar YUV format.
    bool toPlanes(const AVFrame& frame, int width, int height, AVPixelFormat format, std::uint8_t* const planes[4],
                  const int linesizes[4]);

    const HDRToneMapper& mapper() const { return mapper_; }

private:
    struct Plane;
    struct Graphs;
    bool prepare(const AVFrame& frame, int width, int height, AVPixelFormat target);
    bool toLight(const AVFrame& frame);

    HDRToneMapper mapper_;
    std::unique_ptr<Graphs> graphs_;
};

} // namespace quilconvert
