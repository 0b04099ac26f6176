#pragma once

#include "QuilConvertCore/Models/MediaKind.hpp"
#include "QuilConvertCore/Models/TargetFormat.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <variant>

namespace quilconvert {

// The one error of the conversion core: a kind and its payload. Build one with the factory of its
// kind (`throw ConversionError::exportFailed("Video duration is too short for GIF export.")`).
// The user-facing text is made when it is read, in the interface language then in force;
// what() gives the English text for logs. Immutable value; any thread.
class ConversionError : public std::exception {
public:
    enum class Kind : std::uint8_t {
        unsupportedInput,
        incompatibleFormat,
        invalidImageSource,
        imageEncodeFailed,
        outputCannotHold,
        exportFailed,
        ffmpegNotInstalled,
        ffmpegFailed,
        outputWriteFailed,
        noAudioTrack,
        noVideoTrack,
        damagedMedia,
        notEnoughMemory,
        cancelled,
    };

    // What is wrong with an image source whose pixels do not decode to the end.
    enum class ImageDamage : std::uint8_t {
        truncated,   // the file is cut off before its last row (an interrupted download or copy)
        corrupt,     // the picture data is damaged: the decoder reports an error in it
        unsupported, // the file is whole but holds a kind of picture no decoder here reads
        empty,       // the file holds no bytes at all
        notAFile,    // a folder (or a pipe, a device) named like a picture
        tooLarge,    // the picture has more pixels than MediaLimits::maxPixels
        notAPicture, // the file does not start as any picture format read here (text, an archive)
        missing,     // nothing is at the path: never there, or moved or deleted since
    };

    // No media kind could be detected; the payload is the file name.
    static ConversionError unsupportedInput(std::string fileName);
    // The target does not accept a source of this kind.
    static ConversionError incompatibleFormat(MediaKind input, TargetFormat target);
    // The payloads below are a file name or a short English diagnostic.
    static ConversionError invalidImageSource(std::string detail);
    // An image file (named by `fileName`) that is cut off, damaged or of a kind not read here;
    // the description says which.
    static ConversionError invalidImageSource(std::string fileName, ImageDamage damage);
    static ConversionError imageEncodeFailed(std::string detail);
    // The picture is larger, or longer and thinner, than the target format can store; the detail
    // says the format's limit and the picture's size. Nothing broke: the format cannot hold it.
    static ConversionError outputCannotHold(std::string detail);
    static ConversionError exportFailed(std::string detail);
    // The target needs the external ffmpeg and none was found.
    static ConversionError ffmpegNotInstalled(TargetFormat format);
    // ffmpeg exited with `code`; `message` is the end of its error output.
    static ConversionError ffmpegFailed(std::int32_t code, std::string message);
    // The same kind for an ffmpeg ended by the signal numbered `signal` (SIGKILL from the
    // out-of-memory killer, SIGSEGV in a crash) rather than exiting; the description says so in
    // words, with the signal's number and name.
    static ConversionError ffmpegKilled(std::int32_t signal, std::string message);
    // Whether this is ffmpegKilled's error.
    bool isFFmpegKilled() const;
    static ConversionError outputWriteFailed(std::string detail);
    // The same kind for a destination `folder` that could not be created; `reason` is the
    // system's ("Permission denied", "Read-only file system").
    static ConversionError outputFolderFailed(std::string folder, std::string reason);
    static ConversionError noAudioTrack();
    static ConversionError noVideoTrack();
    // An audio or video file (named by `fileName`) whose container or streams do not decode:
    // damaged, cut short, or with a header stating sizes or counts no real file has.
    static ConversionError damagedMedia(std::string fileName);
    // The same kind for a file named like audio or video whose content does not start as any
    // sound or video format read here (text, an archive, a program): no media file at all.
    static ConversionError notMediaFile(std::string fileName);
    // Whether this is notMediaFile's error.
    bool isNotMediaFile() const;
    // The conversion needs more memory than this process can still have; the detail names the
    // file and, where known, what needs how much. Nothing is wrong with the file.
    static ConversionError notEnoughMemory(std::string detail);
    static ConversionError cancelled();

    Kind kind() const { return kind_; }
    // The text payload of unsupportedInput, invalidImageSource (the file name when it names a
    // damage), imageEncodeFailed, outputCannotHold, exportFailed, outputWriteFailed (the folder
    // when one could not be created), damagedMedia and notMediaFile (the file name), notEnoughMemory
    // and the message of ffmpegFailed; empty for the other kinds.
    const std::string& text() const;
    // invalidImageSource's damage, when it names one.
    std::optional<ImageDamage> imageDamage() const;
    // incompatibleFormat's input kind.
    std::optional<MediaKind> input() const;
    // incompatibleFormat's target or ffmpegNotInstalled's format.
    std::optional<TargetFormat> format() const;
    // ffmpegFailed's exit status, or the signal's number when ffmpeg was killed.
    std::optional<std::int32_t> code() const;

    // The description in QuilLanguage::current(), read at the moment of the call.
    std::string errorDescription() const;
    // The description resolved through quilText for `language`.
    std::string description(quilkit::QuilLanguage language) const;
    // The English description.
    const char* what() const noexcept override { return english_.c_str(); }

    // Same kind and equal payloads.
    friend bool operator==(const ConversionError& a, const ConversionError& b) {
        return a.kind_ == b.kind_ && a.payload_ == b.payload_;
    }

private:
    struct Incompatible {
        MediaKind input;
        TargetFormat target;
        friend bool operator==(const Incompatible&, const Incompatible&) = default;
    };
    struct FFmpegFailure {
        std::int32_t code;
        std::string message;
        bool killed = false; // `code` is the number of the signal that ended ffmpeg
        friend bool operator==(const FFmpegFailure&, const FFmpegFailure&) = default;
    };
    struct DamagedImage {
        std::string fileName;
        ImageDamage damage;
        friend bool operator==(const DamagedImage&, const DamagedImage&) = default;
    };
    struct FolderFailure {
        std::string folder;
        std::string reason;
        friend bool operator==(const FolderFailure&, const FolderFailure&) = default;
    };
    struct NotMedia {
        std::string fileName;
        friend bool operator==(const NotMedia&, const NotMedia&) = default;
    };
    using Payload = std::variant<std::monostate, std::string, Incompatible, TargetFormat, FFmpegFailure, DamagedImage,
                                 FolderFailure, NotMedia>;

    ConversionError(Kind kind, Payload payload);
    // The English and Turkish texts; with `resolveKindNames` the kind names in them are read
    // through quilText, otherwise (for what()) they are the plain English words.
    struct Pair {
        std::string en;
        std::string tr;
    };
    Pair texts(bool resolveKindNames) const;

    Kind kind_;
    Payload payload_;
    std::string english_;
};

// The text a user reads for any failure a conversion can end with, in the interface language of
// this moment: a ConversionError's or QuilProcessError's description, else the exception's own
// message. Never throws; any thread.
std::string localizedDescription(const std::exception_ptr& failure);

} // namespace quilconvert
