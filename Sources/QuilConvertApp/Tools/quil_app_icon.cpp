// Writes the app's emblem as a square PNG for the desktop's icon theme; run by the build.
//
//   quil_app_icon SIZE OUTPUT.png

#include "QuilKit/Design/Emblems/QuilEmblemRenderer.hpp"

#include <QSaveFile>
#include <QGuiApplication>

#include <charconv>
#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
    int size = 0;
    const std::string_view sizeText = argc == 3 ? argv[1] : "";
    const auto parsed = std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size);
    if (argc != 3 || parsed.ec != std::errc() || parsed.ptr != sizeText.data() + sizeText.size()) {
        std::fputs("usage: quil_app_icon SIZE OUTPUT.png\n", stderr);
        return 2;
    }
    QGuiApplication application(argc, argv);
    const std::vector<std::uint8_t> png = quilkit::QuilEmblemRenderer::pngData(quilkit::QuilAppIdentity::quilConvert, size);
    if (png.empty()) {
        std::fputs("quil_app_icon: the emblem could not be drawn at that size\n", stderr);
        return 1;
    }
    QSaveFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char*>(png.data()), static_cast<qint64>(png.size())) !=
            static_cast<qint64>(png.size()) ||
        !file.commit()) {
        std::fprintf(stderr, "quil_app_icon: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
