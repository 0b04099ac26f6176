#pragma once

// The gallery: named pages, each rendered to <name>.png for a person to look at.
//
// A page lives in its own .cpp file under Tests/Gallery/Pages and registers itself at start-up,
// so several people add pages without touching a shared list:
//
//     namespace {
//     quilgallery::GalleryShot makeToastPage() {
//         auto root = std::make_unique<QWidget>();
//         ...
//         return {.widget = std::move(root), .size = {480, 200}};
//     }
//     const quilgallery::GalleryPageRegistration toast("toast", &makeToastPage);
//     } // namespace
//
// A file that makes a family of pages (one per palette) calls GalleryRegistry::add in a loop from
// one static initialiser instead.

#include "QuilKit/Design/QuilGroundBackground.hpp"

#include <QImage>
#include <QMargins>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>

class QLabel;
class QVBoxLayout;

namespace quilgallery {

struct GalleryShot {
    // Shown as a top-level window, then captured.
    std::unique_ptr<QWidget> widget;
    // The window's size; empty means the widget's size hint.
    QSize size = {};
    // How the picture is taken; empty means widget->grab(). Pages showing popups or menus,
    // which live in windows of their own, take the X screen with captureScreen instead.
    std::function<QImage(QWidget&)> capture = {};
    // Runs after the window is shown and settled, before the capture (open a menu, press a
    // button, ...).
    std::function<void(QWidget&)> prepare = {};
    // Pages that need a real X screen (menus, the tray) are skipped on other platforms.
    bool needsScreen = false;
};

using GalleryPageMaker = std::function<GalleryShot()>;

class GalleryRegistry {
public:
    // Adds a page; a second page with the same name is a programming error and aborts.
    static void add(const std::string& name, GalleryPageMaker make);
    static const std::map<std::string, GalleryPageMaker>& pages();
};

struct GalleryPageRegistration {
    GalleryPageRegistration(const std::string& name, GalleryPageMaker make) {
        GalleryRegistry::add(name, std::move(make));
    }
};

// The whole X screen, cropped to the window's frame grown by `margin` on every side.
QImage captureScreen(QWidget& window, int margin = 0);

// Lets pending events, layouts and paints run for about `milliseconds`.
void settle(int milliseconds = 50);

// A page's window: the palette's ground with a column laid out on it `margins` in from its edges,
// the column's widgets `spacing` apart (negative: the style's spacing).
struct GroundColumn {
    std::unique_ptr<quilkit::QuilGroundBackground> ground;
    QVBoxLayout* column;
};
GroundColumn groundColumn(quilkit::QuilProductPalette palette, QMargins margins, int spacing = -1);

// The note above a sample: plain text in the caption style and `textMuted`.
QLabel* caption(const QString& text);

} // namespace quilgallery
