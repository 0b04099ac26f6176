#include "QuilGalleryRegistry.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QThread>

#include <cstdio>
#include <cstdlib>

namespace quilgallery {
namespace {

std::map<std::string, GalleryPageMaker>& storage() {
    static std::map<std::string, GalleryPageMaker> pages;
    return pages;
}

} // namespace

void GalleryRegistry::add(const std::string& name, GalleryPageMaker make) {
    if (!storage().emplace(name, std::move(make)).second) {
        std::fprintf(stderr, "gallery: two pages are named %s\n", name.c_str());
        std::abort();
    }
}

const std::map<std::string, GalleryPageMaker>& GalleryRegistry::pages() { return storage(); }

QImage captureScreen(QWidget& window, int margin) {
    QScreen* screen = window.screen();
    if (screen == nullptr) {
        return {};
    }
    const QRect frame = window.frameGeometry().adjusted(-margin, -margin, margin, margin);
    return screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
}

void settle(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    } while (timer.elapsed() < milliseconds);
}

} // namespace quilgallery
