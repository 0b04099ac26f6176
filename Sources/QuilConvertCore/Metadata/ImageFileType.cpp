/*
 * Maps each ImageFileType case to a fixed table row holding its MIME type, preferred extension and
 * whether it is written, and looks types up from extensions, MIME types and conversion targets.
 * The row for a case is found by using the case's numeric value as the index, so the table order
 * must follow the enumeration.
 */
#include "QuilConvertCore/Metadata/ImageFileType.hpp"

#include "QuilConvertCore/Models/ModelSupport.hpp"

#include <array>

namespace quilconvert {
namespace {

struct Row {
    ImageFileType::Case value;
    std::string_view mime;
    std::string_view preferred;
    bool writable;
};

// Row i must describe case i: jpeg is 0 and raw is 11. Adding a case means adding its row at the
// same position and raising the count.
constexpr std::array<Row, 12> rows = {{
    {ImageFileType::jpeg, "image/jpeg", "jpeg", true},
    {ImageFileType::png, "image/png", "png", true},
    {ImageFileType::heic, "image/heic", "heic", true},
    {ImageFileType::avif, "image/avif", "avif", true},
    {ImageFileType::tiff, "image/tiff", "tiff", true},
    {ImageFileType::gif, "image/gif", "gif", true},
    {ImageFileType::webp, "image/webp", "webp", true},
    {ImageFileType::bmp, "image/bmp", "bmp", true},
    {ImageFileType::jp2, "image/jp2", "jp2", true},
    {ImageFileType::ico, "image/vnd.microsoft.icon", "ico", false},
    {ImageFileType::dng, "image/x-adobe-dng", "dng", false},
    // The cameras' own raw formats, read alike.
    {ImageFileType::raw, "image/x-dcraw", "raw", false},
}};

const Row& rowOf(ImageFileType::Case value) { return rows[static_cast<std::size_t>(value)]; }

} // namespace

std::string ImageFileType::mimeType() const { return std::string(rowOf(value_).mime); }

std::string ImageFileType::preferredExtension() const { return std::string(rowOf(value_).preferred); }

bool ImageFileType::isWritable() const { return rowOf(value_).writable; }

std::optional<ImageFileType> ImageFileType::fromExtension(std::string_view extension) {
    const std::string lower = detail::lowercased(extension);
    // Aliases are checked before the table, because the table stores one extension per type. For
    // example, "JPG" lowercases to "jpg" and gives jpeg.
    if (lower == "jpg" || lower == "jpeg" || lower == "jpe") return jpeg;
    if (lower == "tif" || lower == "tiff") return tiff;
    if (lower == "heic" || lower == "heif") return heic;
    if (lower == "j2k" || lower == "jpf") return jp2;
    for (const Row& row : rows) {
        if (row.preferred == lower) {
            return row.value;
        }
    }
    return std::nullopt;
}

// The comparison is exact and case-sensitive, so "IMAGE/PNG" finds nothing.
std::optional<ImageFileType> ImageFileType::fromMimeType(std::string_view mimeType) {
    for (const Row& row : rows) {
        if (row.mime == mimeType) {
            return row.value;
        }
    }
    return std::nullopt;
}

std::optional<ImageFileType> ImageFileType::forTarget(TargetFormat target) {
    switch (target.value()) {
    case TargetFormat::jpg: return jpeg;
    case TargetFormat::png: return png;
    case TargetFormat::heic: return heic;
    case TargetFormat::tiff: return tiff;
    case TargetFormat::gif: return gif;
    // Every other target gives absent.
    default: return std::nullopt;
    }
}

} // namespace quilconvert
