#pragma once

#include "QuilConvertCore/Models/MediaKind.hpp"
#include "QuilConvertCore/Models/TargetFormat.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace quilconvert {

// `quilconvert`, the headless converter: one invocation runs one command (inspect, strip-exif or
// convert) on one file and ends with an exit status. It calls the conversion core directly, one
// component per command, and reports either as one text line or as one JSON object per run.
//
// Exit statuses: 0 for help, version or a command that succeeded; 1 when a command failed; 2 for
// a usage error (an unknown command word, or a command without its path); 128 + the signal's
// number (130, 143, 129, 131) when SIGINT, SIGTERM, SIGHUP or SIGQUIT interrupted the command,
// which then stops its work and removes what it had written before it reports (within half a
// second, or at once on a second signal: see InterruptWatch).
//
// The tool's own messages are English; errors from the conversion core are shown in the
// interface language. In JSON mode nothing at all is written to standard error, so the media
// libraries' diagnostics are kept quiet for the whole run.
//
// Everything runs on the calling thread, besides the watch for interrupting signals; the helpers
// are pure and may be called from any thread.
struct QuilConvertCLI {
    // Thrown by emitError to end the run with `status` once every local has been unwound;
    // main() turns it into the process's exit status.
    struct Exit {
        int status;
    };

    // The JSON records of the three commands and of a failure. Keys equal the field names; an
    // absent optional is left out of the object.
    struct Inspect {
        struct Payload {
            bool ok = true;
            std::string path;
            std::string kind;
            std::int64_t fileSizeBytes = 0;
            std::optional<int> width = std::nullopt;
            std::optional<int> height = std::nullopt;
            std::optional<double> durationSeconds = std::nullopt;
            bool hasAlpha = false;
            bool hasExifOrGPS = false;
            std::optional<std::string> codec = std::nullopt;
            // "PQ" or "HLG" for HDR video.
            std::optional<std::string> hdrFormat = std::nullopt;
            std::string summary;
            friend bool operator==(const Payload&, const Payload&) = default;
        };
    };
    struct StripExif {
        struct Payload {
            bool ok = true;
            std::string inputPath;
            std::string outputPath;
            std::int64_t outputBytes = 0;
            std::string summary;
            friend bool operator==(const Payload&, const Payload&) = default;
        };
    };
    struct Convert {
        struct Payload {
            bool ok = true;
            std::string inputPath;
            std::string outputPath;
            std::string format;
            std::int64_t outputBytes = 0;
            int elapsedMs = 0;
            std::string summary;
            friend bool operator==(const Payload&, const Payload&) = default;
        };
    };
    struct Err {
        bool ok = false;
        std::string error;
        std::string summary;
        friend bool operator==(const Err&, const Err&) = default;
    };

    // Runs one invocation. `arguments` are the process arguments without the program's own path.
    // Returns the exit status; never throws.
    static int main(const std::vector<std::string>& arguments);

    // The help text, without a final line feed.
    static const std::string& usageText();
    // "quilconvert v1.0.0 (100) (Lumigrove Headless Media Converter CLI)" for the running bundle.
    static std::string versionLine();

    // The usage lines that the commands print when their path is missing.
    static constexpr std::string_view inspectUsage = "Usage: quilconvert inspect <media-path> [--json]";
    static constexpr std::string_view stripExifUsage =
        "Usage: quilconvert strip-exif <image-path> [--out <path>] [--quality 0.92] [--json]";
    static constexpr std::string_view convertUsage =
        "Usage: quilconvert convert <input-path> --to <jpg|png|heic|tiff|gif|mp4|hevc|mov|m4a|wav> "
        "[--out <path>] [--quality 0.85] [--max-dim N] [--keep-exif] [--json]";

    // True when some argument is exactly "--json" (letter case matters), the command word included.
    static bool isJSONMode(const std::vector<std::string>& arguments);

    // The positional arguments in order: an option named in `flagsWithValues` is skipped with the
    // argument after it, any other argument that begins with "-" (a lone "-" and negative numbers
    // included) is skipped alone.
    static std::vector<std::string> collectPositionals(const std::vector<std::string>& arguments,
                                                       const std::set<std::string>& flagsWithValues);

    // The argument after the first one equal to `option`, whatever it is; absent when the option is
    // missing or given last.
    static std::optional<std::string> optionValue(std::string_view option, const std::vector<std::string>& arguments);

    // The target named by the already lower-cased `--to` text; absent or unknown text gives the
    // default target of `fallbackKind`.
    static TargetFormat parseTargetFormat(const std::optional<std::string>& text, MediaKind fallbackKind);

    // A path argument as quilkit::QuilPaths::standardized spells it (absolute, no "." and no
    // trailing separator, ".." resolved as the system resolves it through a link): a leading "~" or
    // "~user" is expanded to that home folder, a relative path is taken against the current
    // folder. Throws std::filesystem::filesystem_error only when the current folder is gone.
    static std::filesystem::path resolvePath(std::string_view argument);

    // A decimal floating-point number that is the whole of `text` (an optional sign, digits, a
    // fraction and an exponent; "inf" too); absent otherwise, and for "nan".
    static std::optional<double> parseDecimal(std::string_view text);
    // A decimal integer that is the whole of `text` (an optional sign, then digits only) and fits
    // into an int; absent otherwise.
    static std::optional<int> parseInteger(std::string_view text);

    // The one-line JSON text printJSON writes: keys sorted, no spaces, "/" written as "\/", text
    // that is not valid UTF-8 replaced by U+FFFD.
    static std::string encodeJSON(const nlohmann::json& value);
    // Prints encodeJSON(value) and a line feed on standard output; prints nothing when encoding
    // fails.
    static void printJSON(const nlohmann::json& value);

    // Prints one text-mode result line on standard output.
    static void printLine(std::string_view text);

    // The text a failure shows the user: a ConversionError's or QuilProcessError's description in
    // the interface language, any other exception's what().
    static std::string localizedDescription(const std::exception_ptr& failure);

    // Reports `message` and ends the run with `exitCode` (by throwing Exit): in JSON mode an Err
    // object on standard output, otherwise "Error: " + message on standard error.
    [[noreturn]] static void emitError(const std::string& message, bool jsonMode, int exitCode);

    // The signal (SIGINT, SIGTERM, SIGHUP or SIGQUIT) that interrupted the running command; 0 when none
    // did or when no command runs through main().
    static int interruptingSignal();
    // The line an interrupted run reports: "Interrupted by SIGTERM; nothing was written."
    static std::string interruptedMessage(int signal);
    // Ends a command that failed with `failure`: when a signal interrupted it, with
    // interruptedMessage and the status 128 + the signal's number; otherwise as
    // emitError(localizedDescription(failure), jsonMode, 1).
    [[noreturn]] static void emitFailure(const std::exception_ptr& failure, bool jsonMode);

    // The three commands. `rest` is the argument list after the command word. They print their
    // result and return, or end the run through emitError or emitFailure. A stop request on
    // `stop` (an interruption) cancels the work: a conversion removes what it had written.
    static void inspect(const std::vector<std::string>& rest, bool jsonMode, std::stop_token stop = {});
    static void stripExif(const std::vector<std::string>& rest, bool jsonMode, std::stop_token stop = {});
    static void convert(const std::vector<std::string>& rest, bool jsonMode, std::stop_token stop = {});
};

void to_json(nlohmann::json& json, const QuilConvertCLI::Inspect::Payload& payload);
void from_json(const nlohmann::json& json, QuilConvertCLI::Inspect::Payload& payload);
void to_json(nlohmann::json& json, const QuilConvertCLI::StripExif::Payload& payload);
void from_json(const nlohmann::json& json, QuilConvertCLI::StripExif::Payload& payload);
void to_json(nlohmann::json& json, const QuilConvertCLI::Convert::Payload& payload);
void from_json(const nlohmann::json& json, QuilConvertCLI::Convert::Payload& payload);
void to_json(nlohmann::json& json, const QuilConvertCLI::Err& err);
void from_json(const nlohmann::json& json, QuilConvertCLI::Err& err);

} // namespace quilconvert
