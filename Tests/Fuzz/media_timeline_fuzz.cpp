// libFuzzer entry point for the whole path of a sound or video file through our reading of it,
// with libavformat and libavcodec underneath: the inspector, the packet timeline that tells a
// file cut short (with our own reading of WAV, CAF, MP3 and FLAC headers) and the check that its
// streams decode whole. Any input must be answered, or refused with ConversionError or
// LibavError, without a crash or a sanitizer report; a hang is caught by libFuzzer's -timeout.
#include "FuzzFile.hpp"

#include "QuilConvertCore/Metadata/MediaInspectorService.hpp"
#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Utilities/LibavError.hpp"
#include "QuilConvertCore/Utilities/OutputVerifier.hpp"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quilconvert::OutputVerifier;
    // The name gives the kind; the bytes alone choose the demuxer.
    const std::filesystem::path path = quilfuzz::writeInput(data, size, "input.mkv");
    try {
        quilconvert::MediaInspectorService().inspect(path);
    } catch (const quilconvert::ConversionError&) {
    } catch (const quilconvert::LibavError&) {
    }
    if (const auto timeline = OutputVerifier::sourceTimeline(path)) {
        timeline->cutShortProblem();
        OutputVerifier::lengthsOf(*timeline);
        OutputVerifier::decodesWhole(path);
    }
    return 0;
}
