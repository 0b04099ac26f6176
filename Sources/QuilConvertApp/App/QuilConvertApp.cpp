#include "QuilConvertApp/App/QuilConvertApp.hpp"

#include "QuilConvertApp/App/MainWindow.hpp"
#include "QuilConvertApp/App/MenuBarExtra.hpp"
#include "QuilConvertApp/App/QuilConvertAppDelegate.hpp"
#include "QuilConvertApp/App/QuitSignalWatcher.hpp"
#include "QuilConvertCore/Utilities/MemoryRoom.hpp"
#include "QuilConvertCore/Utilities/VipsRuntime.hpp"
#include "QuilKit/Design/Emblems/QuilAppTileIcon.hpp"
#include "QuilKit/Design/QuilApplicationLook.hpp"
#include "QuilKit/Design/QuilFocusRing.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/Design/Tokens/QuilProductPalette.hpp"
#include "QuilKit/UI/Language/QuilQtTranslations.hpp"
#include "QuilKit/UI/Window/QuilSingleInstanceChannel.hpp"
#include "QuilKit/Utilities/QuilBundle.hpp"
#include "QuilKit/Utilities/QuilPaths.hpp"

#include <QApplication>
#include <QIcon>
#include <QPixmap>

#include <csignal>
#include <cstdio>
#include <exception>
#include <malloc.h>
#include <system_error>
#include <vector>

namespace quilconvert {
namespace {

namespace fs = std::filesystem;

} // namespace

QuilConvertApp::QuilConvertApp(ConverterViewModel::Collaborators collaborators, std::function<bool()> trayAvailable,
                               QObject* parent)
    : QObject(parent), viewModel_(std::make_unique<ConverterViewModel>(std::move(collaborators))),
      startDirection_(QGuiApplication::layoutDirection()) {
    if (!trayAvailable) {
        trayAvailable = &MenuBarExtra::isTrayAvailable;
    }
    window_ = std::make_unique<MainWindow>(*viewModel_, std::move(trayAvailable));
    menuBarExtra_ = std::make_unique<MenuBarExtra>(*viewModel_, [this] { window_->showAndRaise(); });
    delegate_ = std::make_unique<QuilConvertAppDelegate>(*viewModel_, *window_);
    quilkit::QuilFocusRing::install(
        quilkit::quilColor(quilkit::QuilProductPalette(quilkit::QuilProductPalette::deepCobalt).accentColor()));
    // Qt's own dialogs and buttons speak the language the app shows, and every window runs the
    // way the version sheet does: with Arabic chosen the sheet ran right to left beside a main
    // window still left to right. The converter's own texts stay English there.
    const auto followLanguage = [this] {
        const quilkit::QuilLanguage language = viewModel_->language();
        quilkit::QuilQtTranslations::install(language);
        QGuiApplication::setLayoutDirection(language.isRTL() ? Qt::RightToLeft : startDirection_);
    };
    followLanguage();
    connect(viewModel_.get(), &ConverterViewModel::languageChanged, this, followLanguage);
    connect(window_.get(), &MainWindow::quitRequested, this, &QuilConvertApp::quit);
    connect(menuBarExtra_.get(), &MenuBarExtra::quitRequested, this, &QuilConvertApp::quit);
}

QuilConvertApp::~QuilConvertApp() {
    // The views go before the model they watch.
    delegate_.reset();
    menuBarExtra_.reset();
    window_.reset();
    viewModel_->shutdown();
    QGuiApplication::setLayoutDirection(startDirection_);
}

void QuilConvertApp::receiveArguments(const QStringList& arguments) {
    std::vector<fs::path> files;
    for (const QString& argument : arguments) {
        // Our own launches send absolute paths; a relative one would resolve against this
        // process's folder, not the sender's, and name some other file.
        const fs::path path(argument.toStdString());
        if (path.is_absolute()) {
            files.push_back(quilkit::QuilPaths::standardized(path));
        }
    }
    if (files.empty()) {
        window_->showAndRaise();
        return;
    }
    delegate_->openFiles(std::move(files));
}

void QuilConvertApp::listen(quilkit::QuilSingleInstanceChannel& channel) {
    channel_ = &channel;
    connect(&channel, &quilkit::QuilSingleInstanceChannel::argumentsReceived, this, &QuilConvertApp::receiveArguments);
}

void QuilConvertApp::quit() {
    if (hasQuit_) {
        return;
    }
    hasQuit_ = true;
    if (channel_) {
        channel_->stopListening();
    }
    menuBarExtra_->hidePanel();
    window_->hide();
    viewModel_->shutdown();
    Q_EMIT quitting();
    QCoreApplication::quit();
}

std::vector<fs::path> QuilConvertApp::filesFromArguments(const QStringList& arguments) {
    std::vector<fs::path> files;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (i == 1 && arguments[i] == "--") {
            continue;
        }
        std::error_code error;
        const fs::path absolute = fs::absolute(fs::path(arguments[i].toStdString()), error);
        if (!error) {
            files.push_back(quilkit::QuilPaths::standardized(absolute));
        }
    }
    return files;
}

void QuilConvertApp::applyDarkLook(QApplication& application) {
    quilkit::QuilApplicationLook::install(application);
    application.setPalette(darkPalette());
}

QPalette QuilConvertApp::darkPalette() {
    const quilkit::QuilGroundStops ground = quilkit::QuilProductPalette(quilkit::QuilProductPalette::deepCobalt).groundStops();
    const QColor window = quilkit::quilColor(ground.middle);
    const QColor base = quilkit::quilColor(ground.bottomRight);
    QColor text = quilkit::quilColor(quilkit::QuilGlassTokens::textPrimary());
    text.setAlpha(255);
    const QColor accent = quilkit::quilColor(quilkit::QuilProductPalette(quilkit::QuilProductPalette::deepCobalt).accentColor());
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window.lighter(115));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, window.lighter(125));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 128));
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, accent);
    // Fusion shades bevels and frames from these; left at the light defaults they draw white
    // edges on the dark ground.
    palette.setColor(QPalette::Light, window.lighter(160));
    palette.setColor(QPalette::Midlight, window.lighter(130));
    palette.setColor(QPalette::Mid, window.darker(130));
    palette.setColor(QPalette::Dark, window.darker(160));
    palette.setColor(QPalette::Shadow, QColor(0, 0, 0, 160));
    // Disabled entries must read as disabled at a glance: dim text, and no etched copy (Fusion
    // draws disabled menu text a second time, offset, in Light, which on a dark menu outshines the
    // entry itself).
    const QColor disabledText(255, 255, 255, 95);
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText,
                                           QPalette::HighlightedText, QPalette::BrightText}) {
        palette.setColor(QPalette::Disabled, role, disabledText);
    }
    palette.setColor(QPalette::Disabled, QPalette::Light, Qt::transparent);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, window.lighter(125));
    return palette;
}

void QuilConvertApp::configureAllocator() {
    // Decoded pictures and encoder frames are large and short-lived. glibc raises its mmap
    // threshold each time such a block is freed, after which they come from the worker threads'
    // arenas and stay there, fragmented, long after the batch. A fixed threshold keeps every
    // block from half a megabyte up in its own mapping, returned to the system when freed.
    mallopt(M_MMAP_THRESHOLD, 512 * 1024);
}

int QuilConvertApp::main(int argc, char** argv) {
    // Before anything else: starting libvips and connecting to the display take a moment, and a
    // quit signal then must quit the app like one a moment later, not end it by its default action.
    QuitSignalWatcher::holdUntilWatched();
    configureAllocator();
    // Before QApplication starts its threads: libvips writes the environment as it starts, and
    // the first photo's thumbnail would otherwise start it on a pool thread while the GUI thread
    // reads the environment.
    VipsRuntime::startBeforeThreads();
    // GLib ends the app when libvips cannot have the memory it asks for; the outputs then being
    // written go with it rather than stay behind as hidden files.
    MemoryRoom::cleanUpOnFailedAllocation(nullptr);
    quilkit::QuilBundle::setMain(quilkit::QuilBundle::make(bundleIdentifier, "QuilConvertApp", "QuilConvert"));
    QApplication application(argc, argv);
    QApplication::setApplicationName("QuilConvert");
    QApplication::setDesktopFileName(bundleIdentifier);
    // Closing the window decides by itself whether the app ends (see MainWindow).
    QApplication::setQuitOnLastWindowClosed(false);
    applyDarkLook(application);
    const std::vector<fs::path> files = filesFromArguments(QApplication::arguments());

    // Watched before this launch can become the app: a quit signal during start-up (held since
    // the first line) waits in the watcher's pipe and quits it along the ordinary path once the
    // event loop runs, instead of ending it by the signal's default action halfway through starting.
    const auto watchQuitSignals = [] {
        try {
            return std::make_unique<QuitSignalWatcher>();
        } catch (const std::exception& error) {
            // The app still works; a signal then ends it the default way.
            std::fprintf(stderr, "QuilConvertApp: %s\n", error.what());
            return std::unique_ptr<QuitSignalWatcher>();
        }
    };
    std::unique_ptr<QuitSignalWatcher> quitSignals = watchQuitSignals();

    // One app per user, decided before any window exists: a later launch hands its files (made
    // absolute here, since the running app has another working folder) over and ends.
    quilkit::QuilSingleInstanceChannel channel(bundleIdentifier);
    if (!channel.becomePrimary()) {
        // A launch that only hands its files over runs no event loop: a quit signal ends it the
        // default way. One the watcher caught while this launch found the app running ends it
        // now: left in the watcher's pipe, it was lost, and a launch that then became the app
        // (the running one was quitting) ran on as though never asked to quit.
        const std::vector<int> pending = quitSignals ? quitSignals->takePending() : std::vector<int>{};
        quitSignals.reset();
        if (!pending.empty()) {
            ::raise(pending.front());
        }
        QStringList arguments;
        for (const fs::path& file : files) {
            arguments.push_back(QString::fromStdString(file.string()));
        }
        switch (channel.handOverOrBecomePrimary(arguments)) {
        case quilkit::QuilSingleInstanceChannel::HandOver::taken:
            return 0;
        case quilkit::QuilSingleInstanceChannel::HandOver::failed:
            std::fprintf(stderr, "QuilConvertApp: the running QuilConvert did not answer\n");
            return 1;
        case quilkit::QuilSingleInstanceChannel::HandOver::becamePrimary:
            // The running one was quitting: this launch is the app now.
            quitSignals = watchQuitSignals();
            break;
        }
    }

    // The emblem on its tile, like the installed icon: the bare white emblem vanishes on light
    // taskbars and window switchers.
    QIcon windowIcon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        windowIcon.addPixmap(QPixmap::fromImage(quilkit::QuilAppTileIcon::image(
            quilkit::QuilAppIdentity::quilConvert, quilkit::QuilProductPalette::deepCobalt, size)));
    }
    QApplication::setWindowIcon(windowIcon);

    QuilConvertApp app(ConverterViewModel::Collaborators::makeDefault());
    app.listen(channel);
    if (quitSignals) {
        QObject::connect(quitSignals.get(), &QuitSignalWatcher::received, &app, &QuilConvertApp::quit);
    }
    app.delegate().applicationDidFinishLaunching();
    app.delegate().openFiles(files);
    const int status = QApplication::exec();
    // Also covers an event loop ended by something other than quit().
    app.viewModel().shutdown();
    return status;
}

} // namespace quilconvert
