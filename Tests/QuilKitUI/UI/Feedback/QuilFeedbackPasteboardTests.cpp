/*
 * Checks how QuilFeedbackPasteboard turns clipboard contents into a PNG screenshot. A table of
 * QMimeData setups drives readScreenshot, and each result is judged by the colour its decoded
 * pixel shows. Exact bytes are compared only where a PNG must pass through untouched. The second
 * test puts data on the application clipboard, reads it twice, and checks the time-stamped file
 * name and the distinct ids.
 */
#include "QuilKit/UI/Feedback/QuilFeedbackPasteboard.hpp"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

using namespace quilkit;

namespace {

// A 6×4 image filled with one colour, so any pixel, such as (0, 0), tells which source the reader
// chose.
QImage sample(QColor color) {
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// Encodes into an in-memory QBuffer. A failed save is reported with the format name, but whatever
// bytes were written, possibly none, are still returned.
QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return bytes;
}

// Copies the screenshot's byte vector into a QByteArray so it can be compared with encoded()
// output or handed to QImage.
QByteArray bytesOf(const QuilFeedbackScreenshot& shot) {
    return QByteArray(reinterpret_cast<const char*>(shot.data.data()), static_cast<qsizetype>(shot.data.size()));
}

// Returns an invalid QColor when the bytes don't decode as PNG, so the colour comparison fails
// instead of reading a pixel from a null image.
QColor colorOf(const QuilFeedbackScreenshot& shot) {
    const QImage image = QImage::fromData(bytesOf(shot), "PNG");
    return image.isNull() ? QColor() : image.pixelColor(0, 0);
}

} // namespace

TEST(QuilFeedbackPasteboard, TakesPNGThenTIFFThenAnyImage) {
    const QByteArray png = encoded(sample(Qt::red), "PNG");
    const QByteArray tiff = encoded(sample(Qt::green), "TIFF");
    const QByteArray jpeg = encoded(sample(Qt::blue), "JPEG");
    struct Case {
        const char* name;
        std::vector<std::pair<QString, QByteArray>> formats;
        QImage qtImage;
        std::optional<QColor> expected; // colour of the resulting PNG, absent when nothing is read
        // Set only where the source PNG must come back byte for byte rather than re-encoded.
        bool unchangedPNG = false;
    };
    const std::vector<Case> cases{
        {"png and tiff: the png as it stands", {{"image/png", png}, {"image/tiff", tiff}}, {}, QColor(Qt::red), true},
        {"empty png falls through to tiff", {{"image/png", {}}, {"image/tiff", tiff}}, {}, QColor(Qt::green)},
        {"tiff alone", {{"image/tiff", tiff}}, {}, QColor(Qt::green)},
        {"broken tiff falls through to a jpeg", {{"image/tiff", "II*\0broken"}, {"image/jpeg", jpeg}}, {},
         QColor(Qt::blue)},
        {"an image Qt made of the clipboard", {}, sample(Qt::yellow), QColor(Qt::yellow)},
        {"text only", {{"text/plain", "hello"}}, {}, std::nullopt},
        {"nothing readable", {{"image/png", {}}, {"image/tiff", "nope"}}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMimeData data;
        for (const auto& [format, bytes] : c.formats) {
            data.setData(format, bytes);
        }
        if (!c.qtImage.isNull()) {
            data.setImageData(c.qtImage);
        }
        // Formats are set in table order, and the Qt image, if any, is set last. The expected
        // colour shows which source readScreenshot took.
        const auto shot = QuilFeedbackPasteboard::readScreenshot(&data);
        ASSERT_EQ(shot.has_value(), c.expected.has_value());
        if (!shot) {
            continue;
        }
        EXPECT_EQ(shot->mimeType, "image/png");
        // Masking each channel's low four bits tolerates lossy sources. For example, a JPEG blue
        // read back as 0x0000fe still matches 0x0000ff, since both give 0x0000f0 after & 0xf0f0f0.
        EXPECT_EQ(colorOf(*shot).rgb() & 0xf0f0f0, c.expected->rgb() & 0xf0f0f0) << colorOf(*shot).name().toStdString();
        if (c.unchangedPNG) {
            EXPECT_EQ(bytesOf(*shot), png);
        }
    }
    // The test expects a null data pointer to give no screenshot.
    EXPECT_FALSE(QuilFeedbackPasteboard::readScreenshot(nullptr).has_value());
}

TEST(QuilFeedbackPasteboard, ReadsTheApplicationClipboardWithATimeStampedName) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Cleared first so the empty case doesn't depend on what earlier tests left on the clipboard.
    clipboard->clear();
    EXPECT_FALSE(QuilFeedbackPasteboard::readScreenshotFromPasteboard().has_value());

    auto* data = new QMimeData;
    data->setData(QStringLiteral("image/png"), encoded(sample(Qt::red), "PNG"));
    // The clipboard takes ownership of the QMimeData, so no delete follows.
    clipboard->setMimeData(data);
    // Seconds are captured before reading so the number in the name can be compared. The slack of
    // 2 covers a read that crosses a second boundary.
    const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    const auto first = QuilFeedbackPasteboard::readScreenshotFromPasteboard();
    const auto second = QuilFeedbackPasteboard::readScreenshotFromPasteboard();
    ASSERT_TRUE(first && second);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(first->filename, match, std::regex("clipboard-([0-9]+)\\.png")))
        << first->filename;
    EXPECT_LE(std::abs(std::stoll(match[1].str()) - before), 2);
    // Two reads of the same clipboard get distinct ids but identical bytes.
    EXPECT_NE(first->id, second->id);
    EXPECT_EQ(first->data, second->data);
    clipboard->clear();
}
