// libFuzzer entry point for a sound or video file converted in process, with libavformat,
// libavcodec and the encoders underneath: the transcode pump's packet and frame loops (to WAV,
// to H.264 in MP4) and the GIF exporter's frame sampling, chosen by the input's length. Outputs
// are small (32 pixels at most, a few frames a second, a second at most of GIF). Any input must
// be converted, or refused with ConversionError or LibavError, without a crash or a sanitizer
// report, and leave nothing but a whole output behind; a hang is caught by libFuzzer's -timeout.
#include "FuzzFile.hpp"

#include "QuilConvertCore/Engines/NativeAVEngine.hpp"
#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Models/ConversionOptions.hpp"
#include "QuilConvertCore/Utilities/LibavError.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quilconvert::TargetFormat;
    static constexpr std::array<TargetFormat::Case, 3> targets = {TargetFormat::wav, TargetFormat::gif,
                                                                  TargetFormat::mp4H264};
    const TargetFormat target = targets[size % targets.size()];
    const std::filesystem::path source = quilfuzz::writeInput(data, size, "input.mkv");
    const std::filesystem::path folder = quilfuzz::scratchFolder() / "out";
    const std::filesystem::path output = folder / ("output." + target.fileExtension());
    const quilconvert::ConversionOptions options{.targetFormat = target,
                                                 .quality = 0.1,
                                                 .maxDimension = 32,
                                                 .stripMetadata = true,
                                                 .audioBitrateKbps = 32,
                                                 .gifFPS = 4,
                                                 .gifMaxDurationSeconds = 1.0,
                                                 .overwriteExisting = true};
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    bool converted = false;
    try {
        quilconvert::NativeAVEngine().convert(source, output, options);
        converted = true;
    } catch (const quilconvert::ConversionError&) {
    } catch (const quilconvert::LibavError&) {
    }
    // A failed conversion leaves nothing; a finished one its output alone.
    std::size_t left = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        if (!converted || entry.path() != output) {
            std::abort();
        }
        ++left;
    }
    if (converted && left != 1) {
        std::abort();
    }
    return 0;
}
