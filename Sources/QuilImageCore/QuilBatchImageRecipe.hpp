#pragma once

#include "QuilImageCore/QuilImageEncodeOptions.hpp"
#include "QuilImageCore/QuilSegmentationSettings.hpp"
#include "QuilImageCore/QuilStudioBackdropOptions.hpp"
#include "QuilImageCore/QuilToneAdjustments.hpp"
#include "QuilImageCore/QuilUpscaleOptions.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace quilimage {

// One stored treatment for many pictures: erase, upscale, tone, cut-out, backdrop and encode.
// No field has a default. Plain value; any thread.
struct QuilBatchImageRecipe {
    bool removeBackground;
    QuilSegmentationSettings segmentation;
    QuilUpscaleOptions upscale;
    bool enableUpscale;
    bool applyStudioBackdrop;
    QuilStudioBackdropOptions backdrop;
    QuilToneAdjustments tone;
    QuilImageEncodeOptions encode;
    // Appended to each output file's stem.
    std::string filenameSuffix;

    friend bool operator==(const QuilBatchImageRecipe&, const QuilBatchImageRecipe&) = default;
};

} // namespace quilimage

// Keys equal the field names; all nine required.
template <>
struct nlohmann::adl_serializer<quilimage::QuilBatchImageRecipe> {
    static void to_json(nlohmann::json& json, const quilimage::QuilBatchImageRecipe& recipe);
    static quilimage::QuilBatchImageRecipe from_json(const nlohmann::json& json);
};
