#pragma once

#include "QuilConvertApp/ViewModels/ConverterViewModel.hpp"

#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

class QApplication;

namespace quilkit {
class QuilSingleInstanceChannel;
} // namespace quilkit

namespace quilconvert {

class MainWindow;
class MenuBarExtra;
class QuilConvertAppDelegate;

// The desktop app: the one view model, the main window, the tray with its quick panel and the
// delegate, all sharing that model. Quitting (the menus, a closed window without a tray, a quit
// signal) stops the model's conversions first, so no ffmpeg child or temporary file outlives
// the app, then leaves the event loop. GUI thread only.
class QuilConvertApp final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* bundleIdentifier = "com.lumigrove.quilconvert";

    // `trayAvailable` is asked whenever the main window is closed.
    explicit QuilConvertApp(ConverterViewModel::Collaborators collaborators,
                            std::function<bool()> trayAvailable = nullptr, QObject* parent = nullptr);
    ~QuilConvertApp() override;

    ConverterViewModel& viewModel() const { return *viewModel_; }
    MainWindow& window() const { return *window_; }
    MenuBarExtra& menuBarExtra() const { return *menuBarExtra_; }
    QuilConvertAppDelegate& delegate() const { return *delegate_; }

    // Arguments a later launch handed over: its files (absolute paths; anything else is dropped),
    // queued and the window raised; with none, the window is only raised.
    void receiveArguments(const QStringList& arguments);
    // Takes what later launches hand over on `channel` (its listening end), for as long as both
    // live, and stops listening on it when quitting begins.
    void listen(quilkit::QuilSingleInstanceChannel& channel);

    // Stops listening for later launches, so one made while the app ends runs in its place
    // instead of handing its files to an app that never opens them; then stops the model's work,
    // waiting for it, and ends the event loop. Idempotent.
    void quit();
    bool hasQuit() const { return hasQuit_; }

    // The files of a command line `program [--] FILE...` (Qt's own options already removed), made
    // absolute against the working folder.
    static std::vector<std::filesystem::path> filesFromArguments(const QStringList& arguments);

    // The dark look every window of the app shares: the look of all our programs
    // (QuilApplicationLook: Fusion, each text drawn in its own direction, CJK faces not
    // darkened) with darkPalette(). The gallery draws the app's screens with it too.
    static void applyDarkLook(QApplication& application);
    // Sets the process's allocator up for a long-running converter, so that what a batch
    // allocates goes back to the system once it is freed. Call first in main(), before any
    // thread or large allocation exists.
    static void configureAllocator();
    // The palette of that look: the deep cobalt ground, light text, and disabled entries dimmed
    // without Fusion's etched copy.
    static QPalette darkPalette();

    // The program: becomes the single instance (or hands its files to the running one and
    // returns 0), builds the app, opens the files of its command line and runs the event loop.
    static int main(int argc, char** argv);

Q_SIGNALS:
    // The model has stopped; the event loop is about to end.
    void quitting();

private:
    std::unique_ptr<ConverterViewModel> viewModel_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<MenuBarExtra> menuBarExtra_;
    std::unique_ptr<QuilConvertAppDelegate> delegate_;
    // The direction the application started in (right to left under -reverse), which the
    // left-to-right languages keep.
    Qt::LayoutDirection startDirection_;
    bool hasQuit_ = false;
    QPointer<quilkit::QuilSingleInstanceChannel> channel_;
};

} // namespace quilconvert
