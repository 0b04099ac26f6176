/*
 * Holds the gallery's registry of named pages and the helpers that page builders and the runner
 * share. Page files add their makers from static initialisers; the runner reads the sorted map
 * through pages() and builds each shot when it renders it. captureScreen and settle serve the
 * capture step, and groundColumn and caption build common page parts.
 */
#include "QuilGalleryRegistry.hpp"

#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>

namespace quilgallery {
namespace {

// A function-local static is built on first use, so an add call from any file's static initialiser
// never finds the map unconstructed.
std::map<std::string, GalleryPageMaker>& storage() {
    static std::map<std::string, GalleryPageMaker> pages;
    return pages;
}

} // namespace

void GalleryRegistry::add(const std::string& name, GalleryPageMaker make) {
    // emplace leaves an existing entry in place and reports false, which is how a name already in
    // use is detected.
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
    // The crop box is the frame grown by margin on each side: a 400x300 frame with margin 10
    // becomes 420x320. Window 0 asks for the whole screen, cut to those global coordinates.
    const QRect frame = window.frameGeometry().adjusted(-margin, -margin, margin, margin);
    return screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
}

void settle(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    // The do-while makes at least one pass even for 0 ms. Each pass handles events for up to 10 ms
    // and sleeps 5 ms, so the wait can overshoot by about one pass.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    } while (timer.elapsed() < milliseconds);
}

GroundColumn groundColumn(quilkit::QuilProductPalette palette, QMargins margins, int spacing) {
    auto ground = std::make_unique<quilkit::QuilGroundBackground>(palette);
    auto* column = new QVBoxLayout(ground.get());
    column->setContentsMargins(margins);
    // A negative spacing leaves the layout on the style's spacing.
    if (spacing >= 0) {
        column->setSpacing(spacing);
    }
    return {.ground = std::move(ground), .column = column};
}

QLabel* caption(const QString& text) {
    return quilkit::quilPlainLabel(text, quilkit::QuilTextStyle::caption(),
                                   quilkit::quilColor(quilkit::QuilGlassTokens::textMuted()), nullptr,
                                   {QPalette::WindowText});
}

} // namespace quilgallery
