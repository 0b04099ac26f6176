/*
 * Turns clipboard contents into a PNG screenshot attachment. clipboardPNG tries sources in a fixed
 * order — raw PNG bytes, TIFF re-encoded, Qt's own decoded image, then every other image type Qt
 * can decode — and the first that yields non-empty PNG bytes wins. readScreenshot wraps those
 * bytes with a fresh id, a timestamped file name and the PNG type; readScreenshotFromPasteboard
 * feeds it the application clipboard.
 */
#include "QuilKit/UI/Feedback/QuilFeedbackPasteboard.hpp"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <chrono>

namespace quilkit {
namespace {

// Null images and failed or empty encodings both give nullopt, so callers never receive an empty
// PNG.
std::optional<QByteArray> encodedAsPNG(const QImage& image) {
    if (image.isNull()) {
        return std::nullopt;
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || png.isEmpty()) {
        return std::nullopt;
    }
    return png;
}

std::optional<QByteArray> decodedAsPNG(const QByteArray& data, const char* format) {
    // Empty data is refused before decoding; a null format lets Qt detect the type from the bytes.
    if (data.isEmpty()) {
        return std::nullopt;
    }
    return encodedAsPNG(QImage::fromData(data, format));
}

std::optional<QByteArray> clipboardPNG(const QMimeData& data) {
    // PNG bytes are passed on exactly as the clipboard holds them, with no decode or re-encode.
    if (const QByteArray png = data.data(QStringLiteral("image/png")); !png.isEmpty()) {
        return png;
    }
    if (auto png = decodedAsPNG(data.data(QStringLiteral("image/tiff")), "TIFF")) {
        return png;
    }
    // Any other image: what Qt itself made of the clipboard (application/x-qt-image), then every
    // image type on offer that a Qt image reader understands (JPEG, BMP, WebP, ...).
    if (data.hasImage()) {
        if (auto png = encodedAsPNG(qvariant_cast<QImage>(data.imageData()))) {
            return png;
        }
    }
    // PNG and TIFF are skipped here because both were already tried above.
    for (const QString& format : data.formats()) {
        if (format.startsWith(QStringLiteral("image/")) && format != QStringLiteral("image/png") &&
            format != QStringLiteral("image/tiff")) {
            if (auto png = decodedAsPNG(data.data(format), nullptr)) {
                return png;
            }
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<QuilFeedbackScreenshot> QuilFeedbackPasteboard::readScreenshot(const QMimeData* data) {
    if (data == nullptr) {
        return std::nullopt;
    }
    const std::optional<QByteArray> png = clipboardPNG(*data);
    if (!png) {
        return std::nullopt;
    }
    // Whole seconds of the system clock since the epoch; two pastes within one second share a file
    // name and differ only by id.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return QuilFeedbackScreenshot{
        .id = Uuid::random(),
        .filename = "clipboard-" + std::to_string(seconds) + ".png",
        .mimeType = "image/png",
        .data = std::vector<std::uint8_t>(png->begin(), png->end()),
    };
}

std::optional<QuilFeedbackScreenshot> QuilFeedbackPasteboard::readScreenshotFromPasteboard() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // A null clipboard gives nullopt instead of being read.
    return clipboard ? readScreenshot(clipboard->mimeData()) : std::nullopt;
}

} // namespace quilkit
