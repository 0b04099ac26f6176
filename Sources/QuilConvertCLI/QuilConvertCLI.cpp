#include "QuilConvertCLI/QuilConvertCLI.hpp"

#include "QuilConvertCLI/InterruptWatch.hpp"

#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Utilities/MediaDiagnostics.hpp"
#include "QuilConvertCore/Utilities/MemoryRoom.hpp"
#include "QuilConvertCore/Utilities/PrivateTemporaryFolder.hpp"
#include "QuilConvertCore/Utilities/UnstoppableCall.hpp"
#include "QuilKit/System/Process/QuilProcessError.hpp"
#include "QuilKit/Utilities/QuilAppVersion.hpp"
#include "QuilKit/Utilities/QuilBundle.hpp"
#include "QuilKit/Utilities/QuilPaths.hpp"
#include "QuilKit/Utilities/UnicodeText.hpp"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <pwd.h>
#include <unistd.h>

namespace quilconvert {
namespace {

// The watch of the command main() runs; null outside main().
std::atomic<const InterruptWatch*> activeWatch{nullptr};
// Whether the run answers in JSON, for the words of a run that GLib ends for lack of memory.
std::atomic<bool> answersInJSON{false};

void writeLine(std::FILE* stream, std::string_view text) {
    // Every run ends in one such line; once the command writes it, the watch leaves the end to
    // the command.
    if (const InterruptWatch* watch = activeWatch.load()) {
        watch->beginReport();
    }
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// The home folder of `user`, from the password database; absent for an unknown user.
std::optional<std::filesystem::path> homeOfUser(const std::string& user) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr) {
        return std::nullopt;
    }
    return std::filesystem::path(found->pw_dir);
}

std::filesystem::path expandingTilde(std::string_view argument) {
    if (argument.empty() || argument.front() != '~') {
        return std::filesystem::path(argument);
    }
    const std::size_t slash = argument.find('/');
    const std::string user(argument.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1));
    const std::string_view remainder =
        slash == std::string_view::npos ? std::string_view() : argument.substr(slash + 1);
    std::optional<std::filesystem::path> home = user.empty() ? std::optional(quilkit::QuilPaths::home()) : homeOfUser(user);
    if (!home) {
        // "~nobody-known" is an ordinary relative name.
        return std::filesystem::path(argument);
    }
    return remainder.empty() ? *home : *home / remainder;
}

} // namespace

std::string QuilConvertCLI::localizedDescription(const std::exception_ptr& failure) {
    return quilconvert::localizedDescription(failure);
}

namespace {

template <typename T>
void putOptional(nlohmann::json& json, const char* key, const std::optional<T>& value) {
    if (value) {
        json[key] = *value;
    }
}

template <typename T>
void getOptional(const nlohmann::json& json, const char* key, std::optional<T>& value) {
    const auto found = json.find(key);
    if (found == json.end() || found->is_null()) {
        value.reset();
    } else {
        value = found->template get<T>();
    }
}

} // namespace

int QuilConvertCLI::main(const std::vector<std::string>& arguments) {
    quilkit::QuilBundle::setMain(
        quilkit::QuilBundle::make("com.lumigrove.quilconvert.cli", "quilconvert", "quilconvert"));
    const bool jsonMode = isJSONMode(arguments);
    // The media libraries would otherwise print their warnings straight to standard error; JSON
    // mode promises an empty standard error, and text mode writes nothing but its own line. Nor
    // do their messages go to a log: the tool writes no file but the one it was asked for.
    MediaDiagnostics::install();
    MediaDiagnostics::setHandler({});
    MediaDiagnostics::setSilent(jsonMode);

    if (arguments.empty()) {
        writeLine(stdout, usageText());
        return 0;
    }
    // GLib ends the process when libvips cannot have the memory it asks for: the run still
    // removes what it began to write and ends in its documented form, straight to the
    // descriptor, past the stream buffers the command might hold.
    answersInJSON.store(jsonMode);
    MemoryRoom::cleanUpOnFailedAllocation([](std::string_view description) {
        const std::string message(description);
        const std::string line = (answersInJSON.load() ? encodeJSON(Err{.ok = false, .error = message, .summary = message})
                                                        : "Error: " + message) +
                                 "\n";
        [[maybe_unused]] const ssize_t written =
            ::write(answersInJSON.load() ? STDOUT_FILENO : STDERR_FILENO, line.data(), line.size());
        // Ends as an interrupted run does: the libraries' threads are left where they are.
        UnstoppableCall::endProcessNow(1);
    });
    // Before anything starts a thread, so that only the watch ever takes these signals.
    const InterruptWatch interrupts([jsonMode](int signal) {
        // The watch ends the process while the command may still be running: straight to the
        // descriptor, past the stream buffers the command might hold.
        const std::string message = interruptedMessage(signal);
        const std::string line =
            (jsonMode ? encodeJSON(Err{.ok = false, .error = message, .summary = message}) : "Error: " + message) + "\n";
        [[maybe_unused]] const ssize_t written =
            ::write(jsonMode ? STDOUT_FILENO : STDERR_FILENO, line.data(), line.size());
    });
    activeWatch.store(&interrupts);
    struct Unwatch {
        ~Unwatch() { activeWatch.store(nullptr); }
    } unwatch;
    const std::stop_token stop = interrupts.token();
    // A run killed outright (SIGKILL, a power cut) cannot remove its private folder; the next
    // run does, once no conversion can still be using it.
    PrivateTemporaryFolder::removeStale(std::chrono::hours(24));
    const std::string command = quilkit::UnicodeText::lowercased(arguments.front());
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    try {
        try {
            if (command == "-h" || command == "--help" || command == "help") {
                writeLine(stdout, usageText());
            } else if (command == "-v" || command == "--version" || command == "version") {
                writeLine(stdout, versionLine());
            } else if (command == "inspect" || command == "info") {
                inspect(rest, jsonMode, stop);
            } else if (command == "strip-exif") {
                stripExif(rest, jsonMode, stop);
            } else if (command == "convert") {
                convert(rest, jsonMode, stop);
            } else {
                emitError("Unknown command '" + command + "'. Run `quilconvert --help`.", jsonMode, 2);
            }
        } catch (const Exit&) {
            throw;
        } catch (...) {
            // The commands report their own failures; this catches what slipped past them
            // (out of memory, say), so that even then the run ends in its documented form.
            emitFailure(std::current_exception(), jsonMode);
        }
    } catch (const Exit& exit) {
        return exit.status;
    }
    return 0;
}

const std::string& QuilConvertCLI::usageText() {
    static const std::string text =
        "QuilConvert CLI (quilconvert) \u2014 Headless Image, Audio & Video Converter CLI\n"
        "\n"
        "USAGE:\n"
        "  quilconvert inspect <file> [--json]\n"
        "  quilconvert convert <file> --to <jpg|png|heic|tiff|gif|mp4|hevc|mov|m4a|wav|webp|mp3> [--out <path>] "
        "[--quality 0.85] [--max-dim N] [--keep-exif] [--json]\n"
        "  quilconvert strip-exif <image> [--out <path>] [--quality 0.92] [--json]\n"
        "  quilconvert --version";
    return text;
}

std::string QuilConvertCLI::versionLine() {
    const auto version = quilkit::QuilAppVersion::current(quilkit::QuilBundle::main(), "1.0.0", "100");
    return "quilconvert " + version.detailedDisplay() + " (Lumigrove Headless Media Converter CLI)";
}

bool QuilConvertCLI::isJSONMode(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        if (argument == "--json") {
            return true;
        }
    }
    return false;
}

std::vector<std::string> QuilConvertCLI::collectPositionals(const std::vector<std::string>& arguments,
                                                            const std::set<std::string>& flagsWithValues) {
    std::vector<std::string> positionals;
    std::size_t index = 0;
    while (index < arguments.size()) {
        const std::string& argument = arguments[index];
        if (flagsWithValues.contains(argument)) {
            index += 2;
        } else if (argument.starts_with('-')) {
            index += 1;
        } else {
            positionals.push_back(argument);
            index += 1;
        }
    }
    return positionals;
}

std::optional<std::string> QuilConvertCLI::optionValue(std::string_view option,
                                                       const std::vector<std::string>& arguments) {
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        if (arguments[index] == option) {
            if (index + 1 < arguments.size()) {
                return arguments[index + 1];
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

TargetFormat QuilConvertCLI::parseTargetFormat(const std::optional<std::string>& text, MediaKind fallbackKind) {
    static const std::map<std::string, TargetFormat, std::less<>> names{
        {"jpg", TargetFormat::jpg},          {"jpeg", TargetFormat::jpg},
        {"png", TargetFormat::png},          {"heic", TargetFormat::heic},
        {"heif", TargetFormat::heic},        {"tif", TargetFormat::tiff},
        {"tiff", TargetFormat::tiff},        {"gif", TargetFormat::gif},
        {"mp4", TargetFormat::mp4H264},      {"h264", TargetFormat::mp4H264},
        {"mp4h264", TargetFormat::mp4H264},  {"hevc", TargetFormat::mp4HEVC},
        {"h265", TargetFormat::mp4HEVC},     {"mp4hevc", TargetFormat::mp4HEVC},
        {"mov", TargetFormat::movProRes},    {"prores", TargetFormat::movProRes},
        {"m4a", TargetFormat::m4aAAC},       {"aac", TargetFormat::m4aAAC},
        {"wav", TargetFormat::wav},          {"mkv", TargetFormat::mkvFFmpeg},
        {"webm", TargetFormat::webmFFmpeg},  {"mp3", TargetFormat::mp3FFmpeg},
        {"webp", TargetFormat::webpFFmpeg},
    };
    if (text) {
        if (const auto found = names.find(*text); found != names.end()) {
            return found->second;
        }
    }
    return TargetFormat::defaultTarget(fallbackKind);
}

std::filesystem::path QuilConvertCLI::resolvePath(std::string_view argument) {
    std::filesystem::path path = expandingTilde(argument);
    if (path.is_relative()) {
        path = std::filesystem::current_path() / path;
    }
    // "a/link/.." is where the system goes through the link, which a text edit cannot know.
    return quilkit::QuilPaths::standardized(path);
}

std::optional<double> QuilConvertCLI::parseDecimal(std::string_view text) {
    // from_chars knows no leading plus sign; a number may still carry one.
    if (text.starts_with('+') && !text.starts_with("+-")) {
        text.remove_prefix(1);
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || std::isnan(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<int> QuilConvertCLI::parseInteger(std::string_view text) {
    if (text.starts_with('+') && !text.starts_with("+-")) {
        text.remove_prefix(1);
    }
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::string QuilConvertCLI::encodeJSON(const nlohmann::json& value) {
    const std::string compact = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Outside strings the compact form holds only punctuation, digits and literals, so every "/"
    // belongs to a string and may be escaped in place.
    std::string escaped;
    escaped.reserve(compact.size());
    for (const char c : compact) {
        if (c == '/') {
            escaped += "\\/";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

void QuilConvertCLI::printJSON(const nlohmann::json& value) {
    std::string text;
    try {
        text = encodeJSON(value);
    } catch (const std::exception&) {
        return;
    }
    writeLine(stdout, text);
}

void QuilConvertCLI::printLine(std::string_view text) { writeLine(stdout, text); }

void QuilConvertCLI::emitError(const std::string& message, bool jsonMode, int exitCode) {
    if (jsonMode) {
        printJSON(Err{.ok = false, .error = message, .summary = message});
    } else {
        writeLine(stderr, "Error: " + message);
    }
    throw Exit{exitCode};
}

int QuilConvertCLI::interruptingSignal() {
    const InterruptWatch* watch = activeWatch.load();
    return watch ? watch->signalNumber() : 0;
}

std::string QuilConvertCLI::interruptedMessage(int signal) {
    return "Interrupted by " + InterruptWatch::signalName(signal) + "; nothing was written.";
}

void QuilConvertCLI::emitFailure(const std::exception_ptr& failure, bool jsonMode) {
    // A signal usually reaches a conversion as a cancellation, but it may also surface as
    // whatever failure the stop caused (a child that died of the same Ctrl+C, say): the cause is
    // the interruption either way.
    if (const int signal = interruptingSignal(); signal != 0) {
        emitError(interruptedMessage(signal), jsonMode, InterruptWatch::exitStatus(signal));
    }
    emitError(localizedDescription(failure), jsonMode, 1);
}

void to_json(nlohmann::json& json, const QuilConvertCLI::Inspect::Payload& payload) {
    json = nlohmann::json::object();
    json["ok"] = payload.ok;
    json["path"] = payload.path;
    json["kind"] = payload.kind;
    json["fileSizeBytes"] = payload.fileSizeBytes;
    putOptional(json, "width", payload.width);
    putOptional(json, "height", payload.height);
    putOptional(json, "durationSeconds", payload.durationSeconds);
    json["hasAlpha"] = payload.hasAlpha;
    json["hasExifOrGPS"] = payload.hasExifOrGPS;
    putOptional(json, "codec", payload.codec);
    putOptional(json, "hdrFormat", payload.hdrFormat);
    json["summary"] = payload.summary;
}

void from_json(const nlohmann::json& json, QuilConvertCLI::Inspect::Payload& payload) {
    json.at("ok").get_to(payload.ok);
    json.at("path").get_to(payload.path);
    json.at("kind").get_to(payload.kind);
    json.at("fileSizeBytes").get_to(payload.fileSizeBytes);
    getOptional(json, "width", payload.width);
    getOptional(json, "height", payload.height);
    getOptional(json, "durationSeconds", payload.durationSeconds);
    json.at("hasAlpha").get_to(payload.hasAlpha);
    json.at("hasExifOrGPS").get_to(payload.hasExifOrGPS);
    getOptional(json, "codec", payload.codec);
    getOptional(json, "hdrFormat", payload.hdrFormat);
    json.at("summary").get_to(payload.summary);
}

void to_json(nlohmann::json& json, const QuilConvertCLI::StripExif::Payload& payload) {
    json = nlohmann::json{{"ok", payload.ok},
                          {"inputPath", payload.inputPath},
                          {"outputPath", payload.outputPath},
                          {"outputBytes", payload.outputBytes},
                          {"summary", payload.summary}};
}

void from_json(const nlohmann::json& json, QuilConvertCLI::StripExif::Payload& payload) {
    json.at("ok").get_to(payload.ok);
    json.at("inputPath").get_to(payload.inputPath);
    json.at("outputPath").get_to(payload.outputPath);
    json.at("outputBytes").get_to(payload.outputBytes);
    json.at("summary").get_to(payload.summary);
}

void to_json(nlohmann::json& json, const QuilConvertCLI::Convert::Payload& payload) {
    json = nlohmann::json{{"ok", payload.ok},
                          {"inputPath", payload.inputPath},
                          {"outputPath", payload.outputPath},
                          {"format", payload.format},
                          {"outputBytes", payload.outputBytes},
                          {"elapsedMs", payload.elapsedMs},
                          {"summary", payload.summary}};
}

void from_json(const nlohmann::json& json, QuilConvertCLI::Convert::Payload& payload) {
    json.at("ok").get_to(payload.ok);
    json.at("inputPath").get_to(payload.inputPath);
    json.at("outputPath").get_to(payload.outputPath);
    json.at("format").get_to(payload.format);
    json.at("outputBytes").get_to(payload.outputBytes);
    json.at("elapsedMs").get_to(payload.elapsedMs);
    json.at("summary").get_to(payload.summary);
}

void to_json(nlohmann::json& json, const QuilConvertCLI::Err& err) {
    json = nlohmann::json{{"ok", err.ok}, {"error", err.error}, {"summary", err.summary}};
}

void from_json(const nlohmann::json& json, QuilConvertCLI::Err& err) {
    json.at("ok").get_to(err.ok);
    json.at("error").get_to(err.error);
    json.at("summary").get_to(err.summary);
}

} // namespace quilconvert
