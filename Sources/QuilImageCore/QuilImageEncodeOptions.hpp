#pragma once

#include "QuilImageCore/QuilImageOutputFormat.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace quilimage {

// How a bitmap is encoded. Plain value; any thread.
// make(...) clamps `quality` into [0.1, 1.0]; designated initialisers, field writes and decoding
// store values unchanged (the encoder clamps its own Q again).
struct QuilImageEncodeOptions {
    QuilImageOutputFormat format = QuilImageOutputFormat::png;
    // Lossy quality, used by jpeg and heic only.
    double quality = 1.0;
    // Written files never carry the source's metadata; this asks that no GPS data is written.
    bool stripGPSAndSensitiveEXIF = false;
    // Longest side of the output, when present (see QuilImageCodecEngine::aspectFittedResize).
    std::optional<int> maxDimension{};

    static QuilImageEncodeOptions make(QuilImageOutputFormat format, double quality, bool stripGPSAndSensitiveEXIF,
                                       std::optional<int> maxDimension);
    friend bool operator==(const QuilImageEncodeOptions&, const QuilImageEncodeOptions&) = default;
};

} // namespace quilimage

// Keys equal the field names; `maxDimension` written only when present and read as absent when
// missing or null; the other keys are required. Decoding does not clamp.
template <>
struct nlohmann::adl_serializer<quilimage::QuilImageEncodeOptions> {
    static void to_json(nlohmann::json& json, const quilimage::QuilImageEncodeOptions& options);
    static quilimage::QuilImageEncodeOptions from_json(const nlohmann::json& json);
};
