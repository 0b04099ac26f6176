#pragma once

#include "QuilImageCore/QuilBitmap.hpp"
#include "QuilImageCore/QuilImageEncodeOptions.hpp"
#include "QuilImageCore/QuilImageMetadataSummary.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quilimage {

// The entry and exit of every still image the engines handle: decodes files (camera raw
// through LibRaw, everything else through libvips) into upright sRGB bitmaps, resizes them, encodes
// PNG, JPEG, HEIC, TIFF or a one-page PDF, and offers three read-only analyses (a header summary,
// a histogram and a dominant-colour palette).
// Stateless: one engine may serve any number of calls at once, from any thread.
class QuilImageCodecEngine final {
public:
    QuilImageCodecEngine() = default;

    // The lower-case extensions offered to callers for choosing input files. No operation
    // consults it: loadCGImage tries any file.
    static const std::set<std::string>& supportedInputExtensions();

    // Decodes `file` upright, converted to sRGB, alpha premultiplied. Raw camera files are
    // developed with LibRaw (camera white balance, full size). Throws
    // QuilImageCoreError::unreadableImage(file name) for anything unreadable, blocked or larger
    // than the pixel budget.
    QuilBitmap::Ptr loadCGImage(const std::filesystem::path& file) const;

    // Exactly width x height (each raised to at least 1), aspect not kept; the image itself when
    // the size is already right. Never fails: returns the input when the memory cannot be had.
    QuilBitmap::Ptr resize(const QuilBitmap::Ptr& image, int width, int height) const;
    // Shrinks so that the longer side is max(16, maxDimension); never enlarges (the image itself).
    QuilBitmap::Ptr aspectFittedResize(const QuilBitmap::Ptr& image, int maxDimension) const;

    // Encodes into the options' format, shrunk first when `maxDimension` is present. No metadata
    // of any source reaches the output. Throws QuilImageCoreError::encodingFailed.
    std::vector<std::uint8_t> encode(const QuilBitmap::Ptr& image, const QuilImageEncodeOptions& options) const;
    // Encodes and replaces `file` atomically (a unique temporary file renamed on success), creating
    // missing folders. Throws QuilImageCoreError::encodingFailed (nothing written) or the file
    // system's std::system_error / std::filesystem::filesystem_error unchanged.
    void write(const QuilBitmap::Ptr& image, const std::filesystem::path& file,
               const QuilImageEncodeOptions& options) const;

    // The stored properties of `file`, pixels not decoded; nothing when no allowed reader opens it.
    std::optional<QuilImageMetadataSummary> inspectMetadata(const std::filesystem::path& file) const;
    // Histogram of the image sampled at (clamp(w, 16, 220), clamp(h, 16, 220)); bins raised to 8.
    QuilImageRGBHistogram computeHistogram(const QuilBitmap::Ptr& image, int bins) const;
    // Up to max(1, maxColors) "#RRGGBB" texts of the most frequent colour cells of a 48 x 48
    // sample, most frequent first; empty when every sample is nearly transparent.
    std::vector<std::string> extractDominantHexPalette(const QuilBitmap::Ptr& image, int maxColors) const;

private:
    // The PDF branch of encode: one page whose media box is the pixel size in points.
    static std::vector<std::uint8_t> encodeSinglePagePDF(const QuilBitmap& image);
};

} // namespace quilimage
