// Writes the app's icon theme files for the desktop, run by the build:
//
//   quil_app_icon FOLDER
//
// FOLDER/hicolor/<N>x<N>/apps/com.lumigrove.quilconvert.png for every size a desktop asks for, and
// FOLDER/hicolor/scalable/apps/com.lumigrove.quilconvert.svg: the emblem on its palette's tile.

#include "QuilKit/Design/Emblems/QuilAppTileIcon.hpp"
#include "QuilKit/Design/Emblems/QuilEmblemRenderer.hpp"
#include "QuilKit/Design/Emblems/QuilEmblemTone.hpp"

#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QSaveFile>
#include <QSvgGenerator>

#include <cstdio>

namespace {

constexpr auto identity = quilkit::QuilAppIdentity::quilConvert;
constexpr auto palette = quilkit::QuilProductPalette::deepCobalt;
const QString name = QStringLiteral("com.lumigrove.quilconvert");
constexpr int sizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};
// The SVG's design size; it scales to any.
constexpr int scalableSide = 256;

bool write(const QString& path, const QByteArray& bytes) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return false;
    }
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() && file.commit();
}

QByteArray png(int size) {
    const QImage image = quilkit::QuilAppTileIcon::image(identity, palette, size);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    return !image.isNull() && image.save(&buffer, "PNG") ? bytes : QByteArray();
}

// The same drawing as the PNGs, as vector paths: the app's emblem has no cut-outs, so it needs no
// layer of its own here.
QByteArray svg() {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(QSize(scalableSide, scalableSide));
    generator.setViewBox(QRect(0, 0, scalableSide, scalableSide));
    generator.setTitle(QStringLiteral("QuilConvert"));
    QPainter painter;
    if (!painter.begin(&generator)) {
        return {};
    }
    const QRectF tile = quilkit::QuilAppTileIcon::tileRect(QRectF(0, 0, scalableSide, scalableSide));
    quilkit::QuilAppTileIcon::paintTile(painter, tile, palette);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setTransform(quilkit::QuilAppTileIcon::emblemTransform(tile));
    quilkit::QuilEmblemRenderer::drawFlatEmblem(identity, painter, quilkit::QuilEmblemTone::whiteGlass());
    painter.end();
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: quil_app_icon FOLDER\n", stderr);
        return 2;
    }
    QGuiApplication application(argc, argv);
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    for (const int size : sizes) {
        const QString path = folder.filePath(QStringLiteral("hicolor/%1x%1/apps/%2.png").arg(size).arg(name));
        const QByteArray bytes = png(size);
        if (bytes.isEmpty() || !write(path, bytes)) {
            std::fprintf(stderr, "quil_app_icon: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    const QString path = folder.filePath(QStringLiteral("hicolor/scalable/apps/%1.svg").arg(name));
    const QByteArray bytes = svg();
    if (bytes.isEmpty() || !write(path, bytes)) {
        std::fprintf(stderr, "quil_app_icon: cannot write %s\n", qPrintable(path));
        return 1;
    }
    return 0;
}
