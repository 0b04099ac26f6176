#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace quilimage {

// The one error of the image engines: a kind and its payload, with a fixed English description
// (the image library has no second language). Build one with the factory of its kind
// (`throw QuilImageCoreError::unreadableImage("photo.cr3")`). Immutable value; any thread.
class QuilImageCoreError : public std::exception {
public:
    enum class Kind : std::uint8_t {
        unreadableImage,
        encodingFailed,
        coreMLModelUnavailable,
        noForegroundSubject,
        maskGenerationFailed,
    };

    // The payload is the file name.
    static QuilImageCoreError unreadableImage(std::string fileName);
    static QuilImageCoreError encodingFailed(std::string detail);
    // A user-supplied model could not be used. Super resolution falls back to its classical path;
    // the person cut-out passes it on.
    static QuilImageCoreError coreMLModelUnavailable(std::string detail);
    static QuilImageCoreError noForegroundSubject();
    static QuilImageCoreError maskGenerationFailed();

    Kind kind() const { return kind_; }
    // The text payload; empty for noForegroundSubject and maskGenerationFailed.
    const std::string& payload() const { return payload_; }
    // "Could not decode image: photo.cr3" and the like; always a text.
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const QuilImageCoreError& a, const QuilImageCoreError& b) {
        return a.kind_ == b.kind_ && a.payload_ == b.payload_;
    }

private:
    QuilImageCoreError(Kind kind, std::string payload);

    Kind kind_;
    std::string payload_;
    std::string description_;
};

} // namespace quilimage
