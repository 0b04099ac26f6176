#pragma once

#include "QuilImageCore/QuilImageCodecEngine.hpp"
#include "QuilImageCore/QuilSubjectSegmentationEngine.hpp"
#include "QuilImageCore/QuilSuperResolutionEngine.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quilconvert {

// The conversion core's one door into the image engines: process-wide engines made on first use
// (exactly once, even when first reached from several threads) and two ready operations.
// Any thread.
struct QuilConvertImageCoreBridge {
    static const quilimage::QuilImageCodecEngine& codec();
    // Made on first use only: nothing in the bridge's own operations reaches it.
    static const quilimage::QuilSubjectSegmentationEngine& segmentation();
    static const quilimage::QuilSuperResolutionEngine& superResolution();

    // The file's stored properties; nothing when it cannot be read.
    static std::optional<quilimage::QuilImageMetadataSummary> inspectImageMetadata(const std::filesystem::path& file);
    // The dominant colours of the decoded file, most frequent first ("#RRGGBB").
    // Throws quilimage::QuilImageCoreError::unreadableImage(file name).
    static std::vector<std::string> extractDominantPalette(const std::filesystem::path& file, int maxColors);
};

} // namespace quilconvert
