// Renders the gallery's pages to PNG files: QuilGallery [--output DIR] [--list] [page ...].
// Without page names every page is rendered. scripts/screenshots.sh runs it under Xvfb.

#include "CreditsGalleryWorld.hpp"
#include "QuilGalleryRegistry.hpp"

#include "QuilConvertApp/App/QuilConvertApp.hpp"
#include "QuilConvertCore/Utilities/VipsRuntime.hpp"
#include "QuilKit/Utilities/QuilBundle.hpp"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace {

// Argument errors exit with 2, apart from the 1 that main returns for setup or page failures.
int usage() {
    std::fprintf(stderr, "usage: QuilGallery [--output DIR] [--list] [page ...]\n");
    return 2;
}

// Returns false when the page has no widget or its image cannot be written. A shot that needs a
// screen and is skipped counts as a success, so skips never fail a run.
bool renderPage(const std::string& name, const quilgallery::GalleryPageMaker& make, const QDir& output) {
    quilgallery::GalleryShot shot = make();
    if (!shot.widget) {
        std::fprintf(stderr, "gallery: page %s made no widget\n", name.c_str());
        return false;
    }
    // "xcb" is Qt's X11 platform plugin; under any other platform, such as offscreen,
    // screen-captured pages are skipped.
    if (shot.needsScreen && QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::printf("skipped %s (needs an X screen)\n", name.c_str());
        return true;
    }
    QWidget& window = *shot.widget;
    // An empty shot size falls back to the window's own size hint.
    window.resize(shot.size.isEmpty() ? window.sizeHint() : shot.size);
    // A fixed position puts the window's frame at a known place on screen, for captureScreen to
    // crop.
    window.move(40, 40);
    window.show();
    // Events settle for 120 ms after showing; when the shot has a prepare step, a further 150 ms
    // follows it so its effects are painted before the capture.
    quilgallery::settle(120);
    if (shot.prepare) {
        shot.prepare(window);
        quilgallery::settle(150);
    }
    const QImage image = shot.capture ? shot.capture(window) : window.grab().toImage();
    const QString path = output.filePath(QString::fromStdString(name) + QStringLiteral(".png"));
    // A null image, as captureScreen returns when the window has no screen, counts as a write
    // failure.
    if (image.isNull() || !image.save(path, "PNG")) {
        std::fprintf(stderr, "gallery: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("wrote %s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Pages show made-up data: point HOME and the XDG folders at a throwaway folder so no page
    // reads or writes the user's own settings, logs or keyring.
    QTemporaryDir sandbox;
    if (!sandbox.isValid()) {
        std::fprintf(stderr, "gallery: cannot create a temporary folder\n");
        return 1;
    }
    // Each variable points at a folder inside the sandbox; mkpath creates the nested parents, such
    // as home/.local, as it goes.
    for (const auto& [variable, folder] : {std::pair{"HOME", "home"}, std::pair{"XDG_CONFIG_HOME", "home/.config"},
                                           std::pair{"XDG_DATA_HOME", "home/.local/share"},
                                           std::pair{"XDG_CACHE_HOME", "home/.cache"},
                                           std::pair{"XDG_STATE_HOME", "home/.local/state"}}) {
        const QString path = sandbox.filePath(QString::fromLatin1(folder));
        QDir().mkpath(path);
        qputenv(variable, path.toLocal8Bit());
    }
    const QString runtime = sandbox.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    // The runtime folder is made owner-only (read, write, search), which the XDG base-directory
    // rules require of XDG_RUNTIME_DIR.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    // The last write to the environment: libvips' own, before QApplication starts its threads.
    quilconvert::VipsRuntime::startBeforeThreads();
    quilkit::QuilBundle::setMain(
        quilkit::QuilBundle::make("com.lumigrove.quilconvert", "QuilConvertApp", "QuilConvert"));
    // The environment is complete before the application is constructed.
    QApplication app(argc, argv);
    // The pages are looked at as the app's screens: drawn with the app's style, fonts and colours.
    quilconvert::QuilConvertApp::applyDarkLook(app);

    QString outputFolder = QStringLiteral("screenshots");
    std::vector<std::string> wanted;
    bool list = false;
    const QStringList arguments = QCoreApplication::arguments();
    // The first argument, the program itself, is skipped. An unknown option starting with -- stops
    // the run with the usage message.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--output")) {
            // --output as the last argument, with no folder after it, is a usage error.
            if (++i == arguments.size()) {
                return usage();
            }
            outputFolder = arguments[i];
        } else if (argument == QLatin1String("--list")) {
            list = true;
        } else if (argument.startsWith(QLatin1String("--"))) {
            return usage();
        } else {
            wanted.push_back(argument.toStdString());
        }
    }

    const auto& pages = quilgallery::GalleryRegistry::pages();
    // --list prints every page name in the map's sorted order and exits without rendering,
    // ignoring any page names given.
    if (list) {
        for (const auto& [name, make] : pages) {
            std::printf("%s\n", name.c_str());
        }
        return 0;
    }
    // With no names given, every registered page is rendered, in sorted order.
    if (wanted.empty()) {
        for (const auto& [name, make] : pages) {
            wanted.push_back(name);
        }
    }

    QDir output(outputFolder);
    if (!output.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "gallery: cannot create %s\n", qPrintable(outputFolder));
        return 1;
    }
    int failures = 0;
    for (const std::string& name : wanted) {
        // An unknown name counts as a failure, and the remaining pages still render.
        const auto page = pages.find(name);
        if (page == pages.end()) {
            std::fprintf(stderr, "gallery: no page named %s\n", name.c_str());
            ++failures;
            continue;
        }
        // An exception from a page's maker, prepare or capture counts as that page's failure only;
        // the run goes on.
        try {
            failures += renderPage(name, page->second, output) ? 0 : 1;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "gallery: page %s failed: %s\n", name.c_str(), error.what());
            ++failures;
        }
    }
    // Runs after every page, while the QApplication still exists.
    quilgallery::CreditsGalleryWorld::releaseAll();
    // Any failed page gives exit code 1.
    return failures == 0 ? 0 : 1;
}
