// The built app on a private X display with a tray, driven like a person would: launched again
// with a photo, which the running app queues; Ctrl+R converts it; the tray icon opens the quick
// panel; Ctrl+Q during a long conversion ends the app at once without leaving a hidden file behind.
// Screenshots of the main window, its inspector column and the tray panel go to
// QUIL_SCREENSHOTS_DIR (default: beside this program).

#include "Support/MediaFixtures.hpp"
#include "Support/MediaProbe.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <cstdlib>

namespace quiltest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous bounds (loaded CI machines): the app starts and converts a photo in a second or two.
constexpr auto startLimit = 60s;
constexpr auto quitLimit = 30s;

struct Output {
    int status = -1;
    QString text;
};

Output run(const QString& program, const QStringList& arguments, int timeoutMs = 20'000) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()).trimmed()};
}

Output xdotool(const QStringList& arguments) { return run("xdotool", arguments); }

std::optional<QRect> geometryOf(const QString& window) {
    const Output output = xdotool({"getwindowgeometry", "--shell", window});
    if (output.status != 0) {
        return std::nullopt;
    }
    int x = 0, y = 0, width = 0, height = 0;
    for (const QString& line : output.text.split('\n')) {
        const QStringList pair = line.split('=');
        if (pair.size() != 2) {
            continue;
        }
        const int value = pair[1].toInt();
        if (pair[0] == "X") x = value;
        if (pair[0] == "Y") y = value;
        if (pair[0] == "WIDTH") width = value;
        if (pair[0] == "HEIGHT") height = value;
    }
    return QRect(x, y, width, height);
}

// The visible windows of a process.
QStringList visibleWindows(qint64 pid) {
    const Output output = xdotool({"search", "--onlyvisible", "--pid", QString::number(pid)});
    return output.status == 0 ? output.text.split('\n', Qt::SkipEmptyParts) : QStringList();
}

// The visible windows of a process whose title contains `title`.
QStringList visibleWindows(qint64 pid, const QString& title) {
    QStringList found;
    for (const QString& window : visibleWindows(pid)) {
        if (xdotool({"getwindowname", window}).text.contains(title)) {
            found.push_back(window);
        }
    }
    return found;
}

std::vector<fs::path> entries(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        found.push_back(entry.path());
    }
    return found;
}

bool isHidden(const fs::path& path) { return path.filename().string().starts_with("."); }

void save(const QPixmap& picture, const std::string& name) {
    const char* folder = std::getenv("QUIL_SCREENSHOTS_DIR");
    const fs::path target = fs::path(folder != nullptr && *folder != '\0' ? folder : QUIL_E2E_DEFAULT_SCREENSHOTS) / name;
    fs::create_directories(target.parent_path());
    EXPECT_TRUE(picture.save(QString::fromStdString(target.string()))) << target;
}

QPixmap grabScreen(const QRect& area) {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
}

class AppProcess {
public:
    explicit AppProcess(const QStringList& arguments) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // No session bus: the tray icon is the X11 one trayer shows, and nothing reaches the
        // desktop this test runs on.
        environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        environment.insert("QT_QPA_PLATFORM", "xcb");
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        process_.start(QUIL_APP_PATH, arguments);
        EXPECT_TRUE(process_.waitForStarted());
    }
    ~AppProcess() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    qint64 pid() const { return process_.processId(); }
    // Waits for the end; answers the exit status, or -1 when it did not end in time or crashed.
    int waitForExit(std::chrono::milliseconds limit) {
        // An app that quit while the test waited on something else has already finished, and
        // waiting for it again would report a failure.
        if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(static_cast<int>(limit.count()))) {
            return -1;
        }
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    bool isRunning() const { return process_.state() != QProcess::NotRunning; }
    void terminate() { ::kill(static_cast<pid_t>(process_.processId()), SIGTERM); }

private:
    QProcess process_;
};

// Focuses `window` and types `keys` (xdotool's names, e.g. "ctrl+r") into it.
void press(const QString& window, const QString& keys) {
    ASSERT_EQ(xdotool({"windowfocus", "--sync", window}).status, 0);
    ASSERT_EQ(xdotool({"key", "--clearmodifiers", keys}).status, 0);
}

const QString mainTitle = QString::fromUtf8("QuilConvert \u2014 by Lumigrove");

TEST(QuilConvertAppEndToEnd, ConvertsFromTheKeyboardShowsTheTrayPanelAndQuitsCleanly) {
    TempDir dir;
    const fs::path photos = dir.path() / "photos";
    fs::create_directories(photos);
    const fs::path photo = makeImage(photos / "photo.jpg", ImageSpec{.width = 640, .height = 480});

    AppProcess app({});
    QStringList windows;
    ASSERT_TRUE(eventually([&] { return (windows = visibleWindows(app.pid(), mainTitle)).size() == 1; }, startLimit));
    const QString window = windows[0];

    // Launched again with a photo (a relative path, as a terminal gives it), the app hands it to
    // the running one and ends; the photo is queued there, not converted, in the same window.
    QProcess again;
    again.setWorkingDirectory(QString::fromStdString(photos.string()));
    again.setProcessChannelMode(QProcess::ForwardedChannels);
    again.start(QUIL_APP_PATH, {"photo.jpg"});
    ASSERT_TRUE(again.waitForFinished(static_cast<int>(std::chrono::milliseconds(startLimit).count())));
    EXPECT_EQ(again.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(again.exitCode(), 0);
    QTest::qWait(1000);
    EXPECT_EQ(visibleWindows(app.pid(), mainTitle), QStringList{window});
    EXPECT_EQ(entries(photos), std::vector<fs::path>{photo});

    press(window, "ctrl+r");
    std::vector<fs::path> outputs;
    ASSERT_TRUE(eventually(
        [&] {
            outputs.clear();
            for (const fs::path& entry : entries(photos)) {
                if (entry != photo && !isHidden(entry)) {
                    outputs.push_back(entry);
                }
            }
            return !outputs.empty();
        },
        startLimit));
    ASSERT_EQ(outputs.size(), 1U);
    EXPECT_FALSE(decodePictures(outputs[0], 1).empty()) << outputs[0];
    QTest::qWait(500);

    const std::optional<QRect> frame = geometryOf(window);
    ASSERT_TRUE(frame.has_value());
    const QPixmap mainPicture = grabScreen(*frame);
    save(mainPicture, "app-main.png");
    // The settings inspector is the trailing column between the preset strip and the status bar.
    const int inspectorWidth = std::min(340, frame->width());
    save(mainPicture.copy(frame->width() - inspectorWidth, 148, inspectorWidth, std::max(1, frame->height() - 148 - 58)),
         "app-inspector.png");

    // The tray icon: the app's small visible window inside trayer.
    QString trayIcon;
    ASSERT_TRUE(eventually(
        [&] {
            for (const QString& candidate : visibleWindows(app.pid())) {
                const std::optional<QRect> geometry = geometryOf(candidate);
                if (candidate != window && geometry && geometry->width() <= 64 && geometry->height() <= 64) {
                    trayIcon = candidate;
                    return true;
                }
            }
            return false;
        },
        startLimit));
    ASSERT_EQ(xdotool({"mousemove", "--window", trayIcon, "8", "8", "click", "1"}).status, 0);
    QStringList panels;
    ASSERT_TRUE(eventually(
        [&] {
            panels.clear();
            for (const QString& candidate : visibleWindows(app.pid(), "QuilConvert")) {
                if (candidate != window && candidate != trayIcon) {
                    panels.push_back(candidate);
                }
            }
            return panels.size() == 1;
        },
        startLimit));
    QTest::qWait(500);
    const std::optional<QRect> panel = geometryOf(panels[0]);
    const std::optional<QRect> icon = geometryOf(trayIcon);
    ASSERT_TRUE(panel && icon);
    EXPECT_EQ(panel->width(), 310);
    EXPECT_LT(std::abs(panel->center().x() - icon->center().x()), 160) << "under the icon, kept on screen";
    save(grabScreen(panel->united(*icon).adjusted(-8, -4, 8, 8)), "app-tray.png");

    // Escape hides the panel; the main window stays.
    press(panels[0], "Escape");
    EXPECT_TRUE(eventually([&] { return visibleWindows(app.pid(), "QuilConvert").size() == 2; }, startLimit));

    // An idle app quits within 0.3 s; ten times that for a loaded machine.
    const auto asked = std::chrono::steady_clock::now();
    press(window, "ctrl+q");
    EXPECT_EQ(app.waitForExit(quitLimit), 0);
    const auto quitTime = std::chrono::steady_clock::now() - asked;
    RecordProperty("idleQuitMilliseconds",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(quitTime).count()));
    EXPECT_LT(quitTime, 3s);
}

// Waits for `app`'s one window, presses Convert All there and waits until the conversion is under
// way (its hidden file exists in `folder`). Returns the window, or nothing where either never came.
QString startConverting(const AppProcess& app, const fs::path& folder) {
    QStringList windows;
    if (!eventually([&] { return (windows = visibleWindows(app.pid(), mainTitle)).size() == 1; }, startLimit)) {
        return {};
    }
    QTest::qWait(1000);
    press(windows[0], "ctrl+r");
    const bool started = eventually(
        [&] {
            const std::vector<fs::path> found = entries(folder);
            return std::any_of(found.begin(), found.end(), isHidden);
        },
        startLimit);
    return started ? windows[0] : QString();
}

TEST(QuilConvertAppEndToEnd, QuitDuringALongConversionLeavesNoHiddenFile) {
    TempDir dir;
    const fs::path videos = dir.path() / "videos";
    fs::create_directories(videos);
    const fs::path video = makeClip(videos / "long.mp4", ClipSpec{.seconds = 90, .width = 1280, .height = 720,
                                                                   .fps = 30, .videoCodec = "mpeg4"});

    AppProcess app({QString::fromStdString(video.string())});
    const QString window = startConverting(app, videos);
    ASSERT_FALSE(window.isEmpty()) << "no window, or no conversion under way";

    const auto asked = std::chrono::steady_clock::now();
    press(window, "ctrl+q");
    EXPECT_EQ(app.waitForExit(quitLimit), 0);
    RecordProperty("quitMilliseconds", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                            std::chrono::steady_clock::now() - asked)
                                                            .count()));
    EXPECT_EQ(entries(videos), std::vector<fs::path>{video}) << "no hidden file and no half-written output";
}

// Where the running app listens for later launches (its socket exists once it is the app).
fs::path appSocket() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return fs::path(runtime != nullptr ? runtime : "") / "lumigrove" / "com.lumigrove.quilconvert.socket";
}

TEST(QuilConvertAppEndToEnd, AQuitSignalWhileTheAppStartsQuitsItCleanly) {
    TempDir dir;
    const fs::path photo = makeImage(dir.path() / "photo.jpg", ImageSpec{.width = 640, .height = 480});
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        // Sent as soon as it is the app, while its window is still being built.
        AppProcess app({QString::fromStdString(photo.string())});
        ASSERT_TRUE(eventually([&] { return fs::exists(appSocket()) || !app.isRunning(); }, startLimit));
        app.terminate();
        EXPECT_EQ(app.waitForExit(quitLimit), 0) << "ended by the signal instead of quitting";
        EXPECT_EQ(entries(dir.path()), std::vector<fs::path>{photo});
    }
}

// Whether the dynamic loader has mapped a library whose file name holds `name` into `pid`.
bool mapsLibrary(qint64 pid, const std::string& name) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(name) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(QuilConvertAppEndToEnd, AQuitSignalWhileTheAppsLibrariesLoadQuitsItCleanly) {
    TempDir dir;
    const fs::path photo = makeImage(dir.path() / "photo.jpg", ImageSpec{.width = 640, .height = 480});
    // Sent as soon as the loader maps the app's libraries (the relocations and the libraries'
    // initialisers take a quarter of a second and more before any code of the app runs), and
    // once a little later. A signal before the app's first instruction, when the system has
    // not yet run the new program at all, is beyond any program's reach.
    for (const bool atOnce : {true, false}) {
        SCOPED_TRACE(atOnce ? "as the libraries are mapped" : "150 ms after the start");
        AppProcess app({QString::fromStdString(photo.string())});
        if (atOnce) {
            const auto limit = std::chrono::steady_clock::now() + startLimit;
            while (!mapsLibrary(app.pid(), "libQt6Core") && app.isRunning() && std::chrono::steady_clock::now() < limit) {
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        app.terminate();
        EXPECT_EQ(app.waitForExit(quitLimit), 0) << "ended by the signal instead of quitting";
        EXPECT_EQ(entries(dir.path()), std::vector<fs::path>{photo});
    }
}

TEST(QuilConvertAppEndToEnd, ALaunchWhileTheAppQuitsBecomesTheAppAndQueuesItsFile) {
    TempDir dir;
    const fs::path videos = dir.path() / "videos";
    fs::create_directories(videos);
    const fs::path video = makeClip(videos / "long.mp4", ClipSpec{.seconds = 90, .width = 1280, .height = 720,
                                                                   .fps = 30, .videoCodec = "mpeg4"});
    const fs::path photo = makeImage(dir.path() / "photo.jpg", ImageSpec{.width = 640, .height = 480});

    AppProcess first({QString::fromStdString(video.string())});
    const QString window = startConverting(first, videos);
    ASSERT_FALSE(window.isEmpty()) << "no window, or no conversion under way";

    // Quitting stops the conversion first, which can take seconds on a loaded machine (held here
    // by stopping the process for a while); a launch meanwhile must not hand its photo to the
    // app that is ending (it never opens it) and fail.
    press(window, "ctrl+q");
    ::kill(static_cast<pid_t>(first.pid()), SIGSTOP);
    AppProcess later({QString::fromStdString(photo.string())});
    QTest::qWait(3000);
    ::kill(static_cast<pid_t>(first.pid()), SIGCONT);
    EXPECT_EQ(first.waitForExit(quitLimit), 0);
    QStringList laterWindows;
    ASSERT_TRUE(eventually(
        [&] { return !(laterWindows = visibleWindows(later.pid(), mainTitle)).isEmpty() || !later.isRunning(); },
        startLimit));
    ASSERT_TRUE(later.isRunning()) << "the later launch gave up, exit status " << later.waitForExit(quitLimit);
    // Its photo is queued there: Ctrl+R converts it.
    QTest::qWait(1000);
    press(laterWindows[0], "ctrl+r");
    EXPECT_TRUE(eventually([&] { return entries(dir.path()).size() == 3; }, startLimit))
        << "the photo, the videos' folder and the photo's output";
    later.terminate();
    EXPECT_EQ(later.waitForExit(quitLimit), 0);
}

} // namespace
} // namespace quiltest
