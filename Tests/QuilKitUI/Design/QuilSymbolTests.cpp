/*
 * Checks the QuilSymbol table that maps names to glyphs: every name the views use must be known
 * and draw a glyph, names must not repeat, glyphs of differing meanings must differ, unknown names
 * must draw nothing through every drawing path, and the tint must be applied when drawing.
 * inkedPixels, a count of mostly opaque pixels, is the shared measure of whether anything was
 * drawn.
 */
#include "QuilKit/Design/QuilSymbol.hpp"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using quilkit::QuilSymbol;

namespace {

// Every symbol name the suite's views use.
const char* const viewSymbols[] = {
    "antenna.radiowaves.left.and.right",
    "arrow.clockwise",
    "arrow.down.circle.fill",
    "arrow.down.doc.fill",
    "arrow.down.to.line.circle.fill",
    "arrow.left.arrow.right.circle.fill",
    "arrow.right",
    "arrow.triangle.2.circlepath",
    "arrow.triangle.branch",
    "arrow.up.left.and.arrow.down.right",
    "arrow.uturn.backward",
    "bolt.batteryblock.fill",
    "bolt.circle.fill",
    "bolt.fill",
    "book.pages.fill",
    "brain.head.profile",
    "bubble.left.and.bubble.right",
    "bubble.left.and.bubble.right.fill",
    "bubble.left.and.exclamationmark.bubble.right",
    "camera.aperture",
    "camera.filters",
    "chart.bar.xaxis",
    "checkerboard.shield",
    "checklist.checked",
    "checkmark",
    "checkmark.circle.fill",
    "checkmark.seal.fill",
    "checkmark.shield.fill",
    "chevron.down",
    "chevron.right",
    "circle",
    "clock.arrow.circlepath",
    "cpu",
    "cpu.fill",
    "cup.and.saucer.fill",
    "cylinder.split.1x2.fill",
    "desktopcomputer",
    "desktopcomputer.and.macbook",
    "dial.medium.fill",
    "doc.on.clipboard",
    "doc.on.doc",
    "doc.text.magnifyingglass",
    "envelope.badge.shield.half.filled.fill",
    "exclamationmark.octagon.fill",
    "exclamationmark.triangle.fill",
    "externaldrive.badge.checkmark",
    "externaldrive.badge.timemachine",
    "externaldrive.fill.badge.checkmark",
    "eye",
    "eye.fill",
    "film",
    "folder",
    "folder.badge.gearshape",
    "folder.badge.plus",
    "folder.fill",
    "folder.fill.badge.gearshape",
    "gauge.with.dots.needle.33percent",
    "globe",
    "hand.raised.shield.fill",
    "info.circle",
    "iphone.and.arrow.forward",
    "iphone.gen3.radiowaves.left.and.right",
    "key.fill",
    "key.viewfinder",
    "ladybug.fill",
    "lightbulb.fill",
    "lock.shield.fill",
    "macwindow",
    "magnifyingglass",
    "magnifyingglass.circle.fill",
    "memorychip",
    "memorychip.fill",
    "mic.fill",
    "music.note.list",
    "network.badge.shield.half.filled",
    "paperplane.fill",
    "photo",
    "photo.on.rectangle.angled",
    "play.rectangle.fill",
    "play.rectangle.on.rectangle.fill",
    "plus",
    "plus.circle",
    "plus.circle.fill",
    "point.3.connected.trianglepath.dotted",
    "qrcode",
    "rectangle.inset.topright.filled",
    "rectangle.topthird.inset.filled",
    "ruler.fill",
    "safari",
    "scalemass",
    "scalemass.fill",
    "scope",
    "scribble.variable",
    "server.rack",
    "shield.lefthalf.filled",
    "shippingbox.fill",
    "slider.horizontal.2.square.on.square",
    "slider.horizontal.3",
    "sparkles",
    "sparkles.tv",
    "square.grid.2x2.fill",
    "square.stack.3d.up.fill",
    "stethoscope",
    "stop.fill",
    "sun.max.fill",
    "tablecells.fill",
    "tag.fill",
    "terminal.fill",
    "thermometer.medium",
    "timer",
    "trash",
    "tray.and.arrow.down.fill",
    "waveform",
    "waveform.and.mic",
    "waveform.path",
    "waveform.path.ecg",
    "xmark",
    "xmark.circle.fill",
    "xmark.octagon.fill",
};

// Counts pixels with alpha above 128, so faint antialiased fringes do not count.
int inkedPixels(const QPixmap& pixmap) {
    // Converting to ARGB32 gives a known layout with an alpha channel before qAlpha reads each
    // pixel.
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
        }
    }
    return count;
}

} // namespace

TEST(QuilSymbolTable, DrawsAGlyphForEveryNameTheViewsUse) {
    for (const char* name : viewSymbols) {
        SCOPED_TRACE(name);
        const QString symbol = QString::fromLatin1(name);
        ASSERT_TRUE(QuilSymbol::contains(symbol));
        // At 32 px the ink threshold below is 32 * 32 / 20 = 51 pixels, in integer division, out
        // of 1024.
        const QPixmap pixmap = QuilSymbol::pixmap(symbol, Qt::white, 32);
        ASSERT_FALSE(pixmap.isNull());
        // The device-independent size stays 32 by 32 whatever the device pixel ratio.
        EXPECT_EQ(pixmap.deviceIndependentSize().toSize(), QSize(32, 32));
        // A real glyph covers a good part of its box; a missing one draws nothing or a hollow box.
        EXPECT_GT(inkedPixels(pixmap), 32 * 32 / 20);
    }
}

TEST(QuilSymbolTable, NamesAreUniqueAndGlyphsDistinctWhereMeaningsDiffer) {
    const std::vector<QString> names = QuilSymbol::names();
    // std::adjacent_find compares neighbours only, so it catches a repeated name when names()
    // keeps equal names together, as a sorted list does.
    EXPECT_TRUE(std::adjacent_find(names.begin(), names.end()) == names.end());
    // Each pair shares most of its name but differs in meaning, so the two must map to different
    // codepoints.
    EXPECT_NE(QuilSymbol::codepoint(QStringLiteral("exclamationmark.triangle.fill")),
              QuilSymbol::codepoint(QStringLiteral("exclamationmark.octagon.fill")));
    EXPECT_NE(QuilSymbol::codepoint(QStringLiteral("checkmark.circle.fill")),
              QuilSymbol::codepoint(QStringLiteral("xmark.circle.fill")));
}

TEST(QuilSymbolTable, UnknownNamesDrawNothing) {
    // Names match exactly: "Globe" misses though "globe" is known, and the empty string is unknown
    // too.
    for (const QString& name : {QStringLiteral("no.such.symbol"), QString(), QStringLiteral("Globe")}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(QuilSymbol::contains(name));
        // Every lookup, pixmap, icon and codepoint, must report failure rather than fall back to
        // some glyph.
        EXPECT_TRUE(QuilSymbol::pixmap(name, Qt::white, 24).isNull());
        EXPECT_TRUE(QuilSymbol::icon(name, Qt::white).isNull());
        EXPECT_FALSE(QuilSymbol::codepoint(name).has_value());

        QImage canvas(24, 24, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        // Painting an unknown name onto a transparent canvas must leave every pixel clear;
        // painter.end() finishes drawing before the canvas is read.
        QuilSymbol::paint(painter, QRectF(0, 0, 24, 24), name, Qt::white);
        painter.end();
        EXPECT_EQ(inkedPixels(QPixmap::fromImage(canvas)), 0);
    }
}

TEST(QuilSymbolTable, TintsAtDrawTime) {
    // Two unrelated colours, so a glyph drawn in one fixed colour could not pass both.
    for (const QColor& color : {QColor(255, 184, 77), QColor(62, 230, 168)}) {
        const QImage image = QuilSymbol::pixmap(QStringLiteral("checkmark.circle.fill"), color, 24).toImage();
        QColor strongest = Qt::transparent;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixelColor(x, y).alpha() > strongest.alpha()) {
                    strongest = image.pixelColor(x, y);
                }
            }
        }
        // The most opaque pixel must match the tint's RGB exactly, so the colour is applied at
        // draw time.
        EXPECT_EQ(strongest.rgb(), color.rgb());
    }
    // The icon path is checked with a known name and a 16 by 16 request.
    const QIcon icon = QuilSymbol::icon(QStringLiteral("globe"), Qt::white);
    EXPECT_FALSE(icon.isNull());
    EXPECT_FALSE(icon.pixmap(16, 16).isNull());
}
