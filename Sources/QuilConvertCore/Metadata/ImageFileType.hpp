#pragma once

#include "QuilConvertCore/Models/TargetFormat.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quilconvert {

// The file type of a still image, as read from a source or chosen for an output: our stand-in
// for a platform type identifier, named by its MIME type. Which types we can write is fixed here
// (the libvips savers our formats use); the others can only be read. A value class around an
// enumeration: `ImageFileType t = ImageFileType::jpeg;`. Immutable; any thread.
class ImageFileType {
public:
    enum Case : std::uint8_t { jpeg, png, heic, avif, tiff, gif, webp, bmp, jp2, ico, dng, raw };

    constexpr ImageFileType(Case value) : value_(value) {}
    constexpr Case value() const { return value_; }
    friend constexpr bool operator==(ImageFileType, ImageFileType) = default;

    // "image/jpeg", "image/png", "image/heic", ...
    std::string mimeType() const;
    // The preferred file-name extension, lower case, without the dot: "jpeg", "png", "heic", "tiff", ...
    std::string preferredExtension() const;
    // JPEG, PNG, HEIC, AVIF, TIFF, GIF, WebP, BMP and JPEG 2000: the types libvips writes.
    bool isWritable() const;

    // The type an extension (without the dot, any letter case) names; absent when none.
    static std::optional<ImageFileType> fromExtension(std::string_view extension);
    static std::optional<ImageFileType> fromMimeType(std::string_view mimeType);
    // The type written for an image target; absent for targets that are not written as images here.
    static std::optional<ImageFileType> forTarget(TargetFormat target);

private:
    Case value_;
};

} // namespace quilconvert
