/*
 * Hands out one engine of each kind for the whole process, each built on its first use, and routes
 * both ready operations through the codec engine.
 */
#include "QuilConvertCore/Engines/QuilConvertImageCoreBridge.hpp"

namespace quilconvert {

const quilimage::QuilImageCodecEngine& QuilConvertImageCoreBridge::codec() {
    // A function-local static is built exactly once, on the first call, even when several threads
    // call at once; later calls return the same engine.
    static const quilimage::QuilImageCodecEngine engine;
    return engine;
}

const quilimage::QuilSubjectSegmentationEngine& QuilConvertImageCoreBridge::segmentation() {
    static const quilimage::QuilSubjectSegmentationEngine engine;
    return engine;
}

const quilimage::QuilSuperResolutionEngine& QuilConvertImageCoreBridge::superResolution() {
    static const quilimage::QuilSuperResolutionEngine engine;
    return engine;
}

std::optional<quilimage::QuilImageMetadataSummary>
QuilConvertImageCoreBridge::inspectImageMetadata(const std::filesystem::path& file) {
    return codec().inspectMetadata(file);
}

std::vector<std::string> QuilConvertImageCoreBridge::extractDominantPalette(const std::filesystem::path& file,
                                                                            int maxColors) {
    // The file is decoded first, then the decoded picture goes back to the same engine, which
    // picks its colours.
    return codec().extractDominantHexPalette(codec().loadCGImage(file), maxColors);
}

} // namespace quilconvert
