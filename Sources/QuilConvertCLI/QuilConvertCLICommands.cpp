#include "QuilConvertCLI/QuilConvertCLI.hpp"

#include "QuilConvertCore/Engines/NativeAVEngine.hpp"
#include "QuilConvertCore/Engines/NativeImageEngine.hpp"
#include "QuilConvertCore/External/FFmpegEngineAdapter.hpp"
#include "QuilConvertCore/Metadata/ExifStripperService.hpp"
#include "QuilConvertCore/Metadata/MediaInspectorService.hpp"
#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Models/ConversionOptions.hpp"
#include "QuilConvertCore/Models/MediaMetadata.hpp"
#include "QuilConvertCore/Utilities/ImageSource.hpp"
#include "QuilConvertCore/Utilities/OutputPathResolver.hpp"
#include "QuilConvertCore/Utilities/SourceFile.hpp"
#include "QuilKit/Utilities/CancellationError.hpp"
#include "QuilKit/Utilities/UnicodeText.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace quilconvert {
namespace {

namespace fs = std::filesystem;

// "--out", else "-o", resolved; absent when neither has a value. `namesFolder` tells whether it
// was written as a folder ("out/"), which resolving forgets.
struct OutputArgument {
    fs::path path;
    bool namesFolder = false;
};
std::optional<OutputArgument> outputArgument(const std::vector<std::string>& rest) {
    auto value = QuilConvertCLI::optionValue("--out", rest);
    if (!value) {
        value = QuilConvertCLI::optionValue("-o", rest);
    }
    if (!value) {
        return std::nullopt;
    }
    return OutputArgument{QuilConvertCLI::resolvePath(*value), value->ends_with('/')};
}

// --out names the file to write. A folder there would be found only once the conversion is
// done, when the result cannot take its name, so it is refused before anything is read, with the
// name the file would have had in it.
void refuseFolderAsOutput(const OutputArgument& given, const std::string& defaultName, bool jsonMode) {
    std::error_code error;
    if (given.namesFolder || fs::is_directory(given.path, error)) {
        QuilConvertCLI::emitError("The output path '" + given.path.string() + "' is a folder. --out takes the path " +
                                      "of the file to write, such as '" + (given.path / defaultName).string() +
                                      "'; nothing was converted.",
                                  jsonMode, 1);
    }
}

// The writers replace whatever sits at the output path without asking. An output that is the
// input itself, by name or through a link, would put the conversion in place of its own source,
// so it is refused before anything is read or written.
void refuseOutputOverInput(const fs::path& input, const fs::path& output, bool jsonMode) {
    std::error_code error;
    if (input == output || fs::equivalent(input, output, error)) {
        QuilConvertCLI::emitError("The output path '" + output.string() + "' is the input file itself. " +
                                      "Choose another path with --out; the input was left unchanged.",
                                  jsonMode, 1);
    }
}

// Whether the file holds a picture stream other than a cover (the inspector then takes it for
// video whatever its name). One the inspector cannot read holds none that could be converted.
bool holdsMovingPicture(const fs::path& input, std::stop_token stop) {
    try {
        return MediaInspectorService{}.inspect(input, stop).first == MediaKind::video;
    } catch (const quilkit::CancellationError&) {
        throw;
    } catch (...) {
        return false;
    }
}

// Whether the file opens as a still picture: anything libvips reads but an animated GIF, which
// ffmpeg reads as a film of its own frames. One that does not open is left to its engine, which
// says what is wrong with it in its own words.
bool isStillPicture(const fs::path& input, std::stop_token stop) {
    try {
        const ImageSource picture = ImageSource::open(input, stop);
        const vips::VImage& header = picture.header();
        return picture.fileType() != ImageFileType::gif || !header.get_typeof(VIPS_META_N_PAGES) ||
               header.get_int(VIPS_META_N_PAGES) <= 1;
    } catch (const ConversionError&) {
        return false;
    }
}

std::string dimensionsText(const MediaMetadata& metadata) {
    if (metadata.width && metadata.height) {
        return std::to_string(*metadata.width) + "\u00D7" + std::to_string(*metadata.height);
    }
    return "-";
}

} // namespace

void QuilConvertCLI::inspect(const std::vector<std::string>& rest, bool jsonMode, std::stop_token stop) {
    const auto positionals = collectPositionals(rest, {});
    if (positionals.empty()) {
        emitError(std::string(inspectUsage), jsonMode, 2);
    }
    const fs::path input = resolvePath(positionals.front());

    std::optional<std::pair<MediaKind, MediaMetadata>> found;
    try {
        found = MediaInspectorService{}.inspect(input, stop);
    } catch (...) {
        emitFailure(std::current_exception(), jsonMode);
    }
    const auto& [kind, metadata] = *found;

    const std::string summary = input.filename().string() + " [" + kind.rawValue() + "]: " +
                                dimensionsText(metadata) + ", " + std::to_string(metadata.fileSizeBytes) +
                                " bytes, codec=" + metadata.codecSummary.value_or("unknown") +
                                (metadata.hdrFormat ? ", " + *metadata.dynamicRangeText() : std::string());
    if (!jsonMode) {
        printLine(summary);
        return;
    }
    printJSON(Inspect::Payload{.ok = true,
                               .path = input.string(),
                               .kind = kind.rawValue(),
                               .fileSizeBytes = metadata.fileSizeBytes,
                               .width = metadata.width,
                               .height = metadata.height,
                               .durationSeconds = metadata.durationSeconds,
                               .hasAlpha = metadata.hasAlpha,
                               .hasExifOrGPS = metadata.hasExifOrGPS,
                               .codec = metadata.codecSummary,
                               .hdrFormat = metadata.hdrFormat,
                               .summary = summary});
}

void QuilConvertCLI::stripExif(const std::vector<std::string>& rest, bool jsonMode, std::stop_token stop) {
    const auto positionals = collectPositionals(rest, {"--out", "-o", "--quality"});
    if (positionals.empty()) {
        emitError(std::string(stripExifUsage), jsonMode, 2);
    }
    const fs::path input = resolvePath(positionals.front());
    const auto qualityText = optionValue("--quality", rest);
    const double quality = (qualityText ? parseDecimal(*qualityText) : std::nullopt).value_or(0.92);

    // The name is ours to choose, so it never contradicts the content: a source type that cannot
    // be written (DNG, ICO) gives a name with the extension of the type written.
    const auto defaultName = [&] {
        std::string extension = input.extension().string();
        extension = extension.size() > 1 ? extension.substr(1) : std::string();
        const ImageFileType written = ExifStripperService::outputType(input, extension);
        if (ImageFileType::fromExtension(extension) != written) {
            extension = written == ImageFileType::jpeg ? std::string("jpg") : written.preferredExtension();
        }
        return input.stem().string() + "-clean." + extension;
    };
    fs::path output;
    if (auto given = outputArgument(rest)) {
        std::string example;
        try {
            example = defaultName();
        } catch (...) {
            example = input.filename().string(); // the source's own failure comes later, in its words
        }
        refuseFolderAsOutput(*given, example, jsonMode);
        output = std::move(given->path);
    } else {
        try {
            output = input.parent_path() / defaultName();
        } catch (...) {
            emitError(localizedDescription(std::current_exception()), jsonMode, 1);
        }
    }
    refuseOutputOverInput(input, output, jsonMode);

    fs::path written;
    try {
        // The copy is one short write; an interruption is honoured before it starts.
        quilkit::checkCancellation(stop);
        written = ExifStripperService{}.stripMetadata(input, output, quality);
    } catch (...) {
        emitFailure(std::current_exception(), jsonMode);
    }

    const std::int64_t bytes = OutputPathResolver::fileSize(written);
    const std::string summary = "Stripped EXIF/GPS metadata: " + input.filename().string() + " -> " +
                                written.filename().string() + " (" + std::to_string(bytes) + " bytes).";
    if (!jsonMode) {
        printLine(summary);
        return;
    }
    printJSON(StripExif::Payload{.ok = true,
                                 .inputPath = input.string(),
                                 .outputPath = written.string(),
                                 .outputBytes = bytes,
                                 .summary = summary});
}

void QuilConvertCLI::convert(const std::vector<std::string>& rest, bool jsonMode, std::stop_token stop) {
    const auto positionals = collectPositionals(rest, {"--to", "-t", "--out", "-o", "--quality", "--max-dim"});
    if (positionals.empty()) {
        emitError(std::string(convertUsage), jsonMode, 2);
    }
    const fs::path input = resolvePath(positionals.front());
    const std::string inputName = input.filename().string();
    const std::optional<MediaKind> kind = MediaKind::detect(input);
    if (!kind) {
        emitError("Unsupported media file '" + inputName + "'.", jsonMode, 1);
    }

    auto targetText = optionValue("--to", rest);
    if (!targetText) {
        targetText = optionValue("-t", rest);
    }
    if (targetText) {
        targetText = quilkit::UnicodeText::lowercased(*targetText);
    }
    const TargetFormat target = parseTargetFormat(targetText, *kind);

    const auto qualityText = optionValue("--quality", rest);
    const double quality = (qualityText ? parseDecimal(*qualityText) : std::nullopt).value_or(0.85);
    const auto maxDimensionText = optionValue("--max-dim", rest);
    const std::optional<int> maxDimension = maxDimensionText ? parseInteger(*maxDimensionText) : std::nullopt;
    const bool stripMetadata = std::find(rest.begin(), rest.end(), "--keep-exif") == rest.end();

    const std::string defaultName = input.stem().string() + "-converted." + target.fileExtension();
    fs::path output;
    if (auto given = outputArgument(rest)) {
        refuseFolderAsOutput(*given, defaultName, jsonMode);
        output = std::move(given->path);
    } else {
        output = input.parent_path() / defaultName;
    }
    refuseOutputOverInput(input, output, jsonMode);

    const ConversionOptions options = ConversionOptions::make(target, quality, maxDimension, std::nullopt,
                                                              stripMetadata, 192, 12, 15.0, std::nullopt, true);

    const auto start = std::chrono::steady_clock::now();
    fs::path written;
    try {
        SourceFile::requireRegularFile(input);
        // A sound file has no picture to make one of; the engines would only say what they lack.
        // A name taken for sound may still hold a moving picture (Theora in .ogg), which goes where
        // it would under a video's name.
        if (*kind == MediaKind::audio && target.outputKind() == MediaKind::image && !holdsMovingPicture(input, stop)) {
            throw ConversionError::incompatibleFormat(*kind, target);
        }
        // Nor has a still picture a film or a sound to make of it, and the app refuses the pair
        // by its kinds before anything runs. Handed to ffmpeg, the file would meet ffmpeg's own
        // probe, which takes a TIFF of floating-point samples for a tracker module and fails in
        // words that say nothing of why.
        if (*kind == MediaKind::image && target.requiresFFmpeg() &&
            !target.supportedInputKinds().contains(MediaKind::image) && isStillPicture(input, stop)) {
            throw ConversionError::incompatibleFormat(*kind, target);
        }
        if (*kind == MediaKind::image && !target.requiresFFmpeg()) {
            written = NativeImageEngine{}.convert(input, output, options, {}, stop);
        } else if (target.requiresFFmpeg()) {
            written = FFmpegEngineAdapter().convert(input, output, options, std::nullopt, {}, stop);
        } else {
            written = NativeAVEngine{}.convert(input, output, options, {}, stop);
        }
    } catch (...) {
        emitFailure(std::current_exception(), jsonMode);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const int elapsedMs = static_cast<int>(elapsed.count() * 1000);

    const std::int64_t bytes = OutputPathResolver::fileSize(written);
    const std::string summary = "Converted " + inputName + " -> " + written.filename().string() + " (" +
                                target.shortBadge() + ", " + std::to_string(bytes) + " bytes) in " +
                                std::to_string(elapsedMs) + " ms.";
    if (!jsonMode) {
        printLine(summary);
        return;
    }
    printJSON(Convert::Payload{.ok = true,
                               .inputPath = input.string(),
                               .outputPath = written.string(),
                               .format = target.rawValue(),
                               .outputBytes = bytes,
                               .elapsedMs = elapsedMs,
                               .summary = summary});
}

} // namespace quilconvert
