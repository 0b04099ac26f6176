#pragma once

#include <string_view>

namespace quilconvert {

// The two ways phones and cameras record high dynamic range video.
enum class HDRTransfer {
    pq,  // SMPTE ST 2084: absolute light, up to 10,000 cd/m²
    hlg, // ARIB STD-B67 / BT.2100 hybrid log-gamma: relative, shown at a nominal 1,000 cd/m² peak
};

// "PQ" or "HLG".
std::string_view hdrTransferName(HDRTransfer transfer);

// What an HDR source holds: its transfer and the brightest light it reaches, in cd/m².
struct HDRLight {
    HDRTransfer transfer = HDRTransfer::pq;
    double peakNits = 1000;
    friend bool operator==(const HDRLight&, const HDRLight&) = default;
};

} // namespace quilconvert
