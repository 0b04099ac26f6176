#pragma once

#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace quilkit {

class QuilSingleInstanceChannel;

// The launch and reopen behaviour of a suite program with windows: at launch it logs one line
// and, a moment later, brings the main window (the first normal window the program made) to the
// front; when the program is launched again it brings that window forward, or, with no visible
// window, posts reopenStudioWindowNotification so the program can make its window again.
//
// Construct it before the program's windows: window order is the order in which windows were
// created, which only a watcher installed beforehand can know (windows made earlier are taken in
// an unspecified order). On Wayland the compositor may refuse to give a window focus without an
// activation token; the window is still restored and raised. GUI thread only.
class QuilAppActivationDelegate final : public QObject {
    Q_OBJECT
public:
    // Posted on QuilNotificationCenter::defaultCenter(), synchronously, without an object.
    static constexpr const char* reopenStudioWindowNotification = "com.lumigrove.reopenStudioWindow";
    // How long after launch the main window is brought forward.
    static constexpr int launchActivationDelayMs = 100;

    // What the program says about itself; absent entries fall back (display name, then name, then
    // the process name).
    struct BundleNames {
        std::optional<std::string> displayName;
        std::optional<std::string> name;
    };
    using BundleNamesProvider = std::function<BundleNames()>;

    explicit QuilAppActivationDelegate(QObject* parent = nullptr);

    // Replaces where the names come from (default: QuilBundle::main(), which always has both).
    void setBundleNamesProvider(BundleNamesProvider provider);

    // Queues applicationDidFinishLaunching to run once the event loop runs.
    void launchWhenEventLoopRuns();

    // Logs "<name> v<version> (<build>) launched (Linux <release> (<machine>))" at level info in
    // category "lifecycle" to the shared logger of the application name, then brings the main
    // window forward launchActivationDelayMs later.
    void applicationDidFinishLaunching();

    // Activates the program and, when it has visible windows, brings the main window forward;
    // otherwise posts reopenStudioWindowNotification once. Always true.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);

    // Runs the reopen handling whenever `channel` receives a later launch's arguments.
    void handleReopenFrom(QuilSingleInstanceChannel& channel);

    // Restores, raises and activates the first normal top-level window in creation order (not a
    // tool window, popup or floating panel); nothing when none qualifies. Any program may call it.
    static void bringStudioWindowToFront();
    // Whether a normal top-level window is visible and not minimised.
    static bool hasVisibleWindows();
    // The window bringStudioWindowToFront would choose, or null.
    static QWidget* studioWindow();

    // The logged name: the display name when present (even empty), else the name, else the
    // process name.
    static std::string applicationName(const BundleNames& names);
    // "Linux <kernel release> (<machine>)" from uname.
    static std::string operatingSystemDescription();

private:
    BundleNamesProvider bundleNames_;
};

} // namespace quilkit
