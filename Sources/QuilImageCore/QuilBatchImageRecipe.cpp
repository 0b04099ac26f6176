/*
 * Converts a batch recipe to and from JSON through nlohmann's adl_serializer. Writing builds one
 * object of nine keys and hands each member to its own type's serializer. Reading takes each key
 * with at(), so a missing key throws and no field falls back to a default. The nested settings
 * types need their own serializers for this to compile.
 */
#include "QuilImageCore/QuilBatchImageRecipe.hpp"

#include <nlohmann/json.hpp>

void nlohmann::adl_serializer<quilimage::QuilBatchImageRecipe>::to_json(nlohmann::json& json,
                                                                       const quilimage::QuilBatchImageRecipe& recipe) {
    // Assigning a whole new object replaces whatever `json` held before, so no keys from an
    // earlier value survive.
    json = nlohmann::json{{"removeBackground", recipe.removeBackground},
                          {"segmentation", recipe.segmentation},
                          {"upscale", recipe.upscale},
                          {"enableUpscale", recipe.enableUpscale},
                          {"applyStudioBackdrop", recipe.applyStudioBackdrop},
                          {"backdrop", recipe.backdrop},
                          {"tone", recipe.tone},
                          {"encode", recipe.encode},
                          {"filenameSuffix", recipe.filenameSuffix}};
}

quilimage::QuilBatchImageRecipe nlohmann::adl_serializer<quilimage::QuilBatchImageRecipe>::from_json(
    const nlohmann::json& json) {
    // Designated initialisers must follow the struct's declaration order. Each get<> throws on a
    // type mismatch, so a recipe is either read whole or not at all.
    return quilimage::QuilBatchImageRecipe{
        .removeBackground = json.at("removeBackground").get<bool>(),
        .segmentation = json.at("segmentation").get<quilimage::QuilSegmentationSettings>(),
        .upscale = json.at("upscale").get<quilimage::QuilUpscaleOptions>(),
        .enableUpscale = json.at("enableUpscale").get<bool>(),
        .applyStudioBackdrop = json.at("applyStudioBackdrop").get<bool>(),
        .backdrop = json.at("backdrop").get<quilimage::QuilStudioBackdropOptions>(),
        .tone = json.at("tone").get<quilimage::QuilToneAdjustments>(),
        .encode = json.at("encode").get<quilimage::QuilImageEncodeOptions>(),
        .filenameSuffix = json.at("filenameSuffix").get<std::string>(),
    };
}
