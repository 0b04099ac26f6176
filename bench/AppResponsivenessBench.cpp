// The desktop app's window while it converts, and its memory afterwards. The real app object with
// its real collaborators runs (offscreen, or on the display given); a repeating 10 ms timer on
// the GUI thread measures how late the window's events are handled, first idle and then during a
// batch that keeps every core busy (photos in-process, a clip through ffmpeg). The app's resident
// memory is read before the batches, at their peak and after Clear All, when the app is idle
// again.
//
// A long batch of small photos follows: its events come fast, and every one of them is read by
// the queue, the status bar and the tray panel, so work per event that grows with the queue shows
// there as a window that stops answering.
//
// Last, the 300 small photos are dropped on the window five times over, and each drop's time on
// the GUI thread is given.
//
// Goals: GUI latency during conversion p99 under 50 ms and at most twice the idle figure (both
// for the long batch too); idle memory after Clear All at most 1.5 times the figure before the
// batches; the fifth drop at most twice the first.
//
// What blocked the window during the long batch is listed after the figures: the events that
// took longest to handle, grouped by receiver and event type. `--long-batch-only` measures the
// idle window and the long batch alone (for pairs of runs on a busy machine).

#include "BenchSupport.hpp"

#include "QuilConvertApp/App/MainWindow.hpp"
#include "QuilConvertApp/App/QuilConvertApp.hpp"
#include "QuilConvertApp/ViewModels/ConverterViewModel.hpp"
#include "QuilConvertCore/Models/TargetFormat.hpp"
#include "QuilKit/System/Process/QuilThreadPriority.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QMetaEnum>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using quilconvert::ConverterViewModel;
using quilconvert::QuilConvertApp;
using quilconvert::TargetFormat;

constexpr int tickMs = 10;

// Times every event the GUI thread handles at the outermost level (nested sends count in their
// caller), while tracing is on, so a stall can be traced to the work that made it.
class TimedApplication final : public QApplication {
public:
    using QApplication::QApplication;

    struct Kind {
        int count = 0;
        double totalMs = 0;
        double maxMs = 0;
        int over16 = 0;
    };

    bool notify(QObject* receiver, QEvent* event) override {
        if (tracing && depth_ > 0 && event->type() == QEvent::Paint) {
            // A window's repaint sends each widget its own paint event: those are listed too.
            const char* className = receiver->metaObject()->className();
            QElapsedTimer clock;
            clock.start();
            const bool handled = QApplication::notify(receiver, event);
            record(std::string("  painting ") + className, clock.nsecsElapsed());
            return handled;
        }
        if (!tracing || depth_ > 0) {
            return QApplication::notify(receiver, event);
        }
        // Named before it is handled: handling may delete the receiver (deferred deletes).
        const char* className = receiver->metaObject()->className();
        const QString name = receiver->objectName();
        const QEvent::Type type = event->type();
        ++depth_;
        QElapsedTimer clock;
        clock.start();
        const bool handled = QApplication::notify(receiver, event);
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        --depth_;
        if (ms >= 1) {
            const char* typeName = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
            record(std::string(className) +
                       (name.isEmpty() ? "" : " \"" + name.toStdString() + "\"") + " " +
                       (typeName != nullptr ? typeName : std::to_string(type)),
                   clock.nsecsElapsed());
        }
        return handled;
    }

    bool tracing = false;
    std::map<std::string, Kind> kinds;

private:
    void record(const std::string& key, qint64 nanoseconds) {
        const double ms = static_cast<double>(nanoseconds) / 1e6;
        Kind& kind = kinds[key];
        ++kind.count;
        kind.totalMs += ms;
        kind.maxMs = std::max(kind.maxMs, ms);
        kind.over16 += ms > 16 ? 1 : 0;
    }

    int depth_ = 0;
};

void printSlowEvents(const std::map<std::string, TimedApplication::Kind>& kinds) {
    std::vector<std::pair<std::string, TimedApplication::Kind>> sorted(kinds.begin(), kinds.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.second.totalMs > b.second.totalMs; });
    std::printf("  events of 1 ms or more on the GUI thread during the long batch (by total time):\n");
    for (std::size_t i = 0; i < std::min<std::size_t>(sorted.size(), 14); ++i) {
        const auto& [key, kind] = sorted[i];
        std::printf("    %-58s %5d x, total %7.1f ms, max %6.1f ms, %4d over 16 ms\n", key.c_str(), kind.count,
                    kind.totalMs, kind.maxMs, kind.over16);
    }
}

// The figure after `key` in /proc/self/status, in MiB.
double statusMiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::strtod(line.c_str() + std::string(key).size(), nullptr) / 1024.0;
        }
    }
    return 0;
}
double residentMiB() { return statusMiB("VmRSS:"); }

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// How late each tick of a 10 ms timer came while `until` is false, in milliseconds; also keeps
// the highest resident size seen.
std::vector<double> tickLateness(const std::function<bool()>& until, double& peakMiB) {
    std::vector<double> late;
    QElapsedTimer clock;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(tickMs);
    qint64 last = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last != 0) {
            late.push_back(std::max(0.0, static_cast<double>(now - last) / 1e6 - tickMs));
        }
        last = now;
        if (late.size() % 20 == 0) {
            peakMiB = std::max(peakMiB, residentMiB());
        }
        if (until()) {
            QApplication::exit(0);
        }
    });
    clock.start();
    timer.start();
    QApplication::exec();
    return late;
}

std::vector<double> idleFor(double seconds, double& peakMiB) {
    QElapsedTimer clock;
    clock.start();
    return tickLateness([&] { return clock.elapsed() > seconds * 1000; }, peakMiB);
}

// Converts `files` to `format` in one batch, measuring the window meanwhile.
std::vector<double> convert(ConverterViewModel& model, const std::vector<fs::path>& files, TargetFormat format,
                            double& peakMiB) {
    model.setTargetFormat(format);
    model.addFiles(files, true, std::nullopt);
    bool started = false;
    return tickLateness(
        [&] {
            started = started || model.isConverting();
            return started && !model.isConverting();
        },
        peakMiB);
}

void printLatency(const char* label, const std::vector<double>& late) {
    std::printf("  %-28s %6zu ticks  p50 %6.2f ms  p99 %6.2f ms  max %7.2f ms\n", label, late.size(),
                percentile(late, 0.5), percentile(late, 0.99), late.empty() ? 0.0 : *std::max_element(late.begin(), late.end()));
}

} // namespace

// How long the GUI thread takes each of five drops of `files` (rows made and put into the Tab
// walk) onto a queue that keeps them all: a launch handing files over waits for what came before
// it, so work per drop that grows with the queue leaves later launches unanswered.
std::vector<double> timeDrops(ConverterViewModel& model, const std::vector<fs::path>& files) {
    std::vector<double> ms;
    for (int drop = 0; drop < 5; ++drop) {
        QElapsedTimer clock;
        clock.start();
        model.addFiles(files, false, std::nullopt);
        ms.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        QCoreApplication::processEvents();
    }
    return ms;
}

int main(int argc, char** argv) {
    const bool longBatchOnly = argc > 1 && std::strcmp(argv[1], "--long-batch-only") == 0;
    QuilConvertApp::configureAllocator();
    if (std::getenv("DISPLAY") == nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    quilbench::ScratchFolder scratch;
    // The app's own files (log, settings) stay in the scratch folder.
    setenv("HOME", scratch.path().c_str(), 1);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        setenv(name, (scratch.path() / "home").c_str(), 1);
    }

    // Photo-like pictures and a clip, made in child processes so this process stays small. The
    // texture is drawn here, on a background thread: libvips keeps the worker threads it starts
    // and they keep the priority of the thread that started them, so drawn on the GUI thread it
    // would leave workers at the window's priority for the batches to use, which the app never has.
    const int photoCount = longBatchOnly ? 1 : 12;
    std::vector<fs::path> photos;
    const fs::path texture = scratch / "texture.png";
    std::thread([&texture] {
        quilkit::QuilThreadPriority::makeCurrentThreadBackground();
        quilbench::makeTexture(texture, 4000, 3000);
    }).join();
    for (int i = 0; i < photoCount; ++i) {
        photos.push_back(scratch / ("photo" + std::to_string(i) + ".jpg"));
        quilbench::runOrThrow({"vips", "copy", texture.string(), photos.back().string() + "[Q=90]"});
    }
    const int smallPhotoCount = 300;
    std::vector<fs::path> smallPhotos;
    const fs::path smallTexture = scratch / "small.jpg";
    quilbench::runOrThrow({"vips", "thumbnail", photos.front().string(), smallTexture.string() + "[Q=85]", "800"});
    for (int i = 0; i < smallPhotoCount; ++i) {
        smallPhotos.push_back(scratch / ("small" + std::to_string(i) + ".jpg"));
        fs::copy_file(smallTexture, smallPhotos.back());
    }
    const fs::path clip = scratch / "clip.mp4";
    if (!longBatchOnly) {
        quilbench::runOrThrow({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                               "testsrc2=size=1920x1080:rate=30:duration=12", "-f", "lavfi", "-i",
                               "sine=frequency=440:duration=12", "-c:v", "libx264", "-preset", "veryfast", "-c:a",
                               "aac", "-shortest", clip.string()});
    }

    TimedApplication application(argc, argv);
    QuilConvertApp::applyDarkLook(application);
    double peakMiB = 0;
    double ignoredPeak = 0;
    std::vector<double> idle, busy, longBatch;
    double before = 0;
    double after = 0;
    std::vector<double> dropMs;
    {
        QuilConvertApp app(ConverterViewModel::Collaborators::makeDefault());
        app.window().showAndRaise();
        ConverterViewModel& model = app.viewModel();
        idle = idleFor(2.0, ignoredPeak);
        idle = idleFor(4.0, ignoredPeak);
        before = residentMiB();

        // Two photo batches and two clip conversions, as a person's afternoon might go.
        for (int round = 0; round < (longBatchOnly ? 0 : 2); ++round) {
            const std::vector<double> photoLate = convert(model, photos, TargetFormat::jpg, peakMiB);
            busy.insert(busy.end(), photoLate.begin(), photoLate.end());
            const std::vector<double> clipLate =
                convert(model, {clip}, round == 0 ? TargetFormat::mp4HEVC : TargetFormat::webmFFmpeg, peakMiB);
            busy.insert(busy.end(), clipLate.begin(), clipLate.end());
        }
        model.clearAll();
        application.tracing = true;
        longBatch = convert(model, smallPhotos, TargetFormat::jpg, peakMiB);
        application.tracing = false;
        model.clearAll();
        idleFor(3.0, ignoredPeak);
        after = residentMiB();
        dropMs = timeDrops(model, smallPhotos);
        model.clearAll();
        app.quit();
    }

    std::printf("GUI thread event latency (a %d ms timer's lateness):\n", tickMs);
    printLatency("idle", idle);
    if (!longBatchOnly) {
        printLatency("converting on every core", busy);
    }
    printLatency("300 small photos", longBatch);
    const double idle99 = percentile(idle, 0.99);
    for (const auto& [label, late] : {std::pair{"converting", &busy}, std::pair{"300 small photos", &longBatch}}) {
        if (late->empty()) {
            continue;
        }
        const double p99 = percentile(*late, 0.99);
        std::printf("  %s: goal p99 < 50 ms: %s; p99 / idle = %.2f (goal <= 2: %s)\n", label, p99 < 50 ? "met" : "MISSED",
                    idle99 > 0 ? p99 / idle99 : 0.0, p99 <= 2 * std::max(idle99, 0.01) ? "met" : "MISSED");
    }
    printSlowEvents(application.kinds);
    std::printf("five drops of %d files onto the growing queue (ms on the GUI thread):", smallPhotoCount);
    for (const double ms : dropMs) {
        std::printf(" %.0f", ms);
    }
    std::printf("\n  goal: the fifth at most twice the first: %s\n",
                dropMs.back() <= 2 * std::max(dropMs.front(), 50.0) ? "met" : "MISSED");
    std::printf("resident memory: before %.0f MiB, peak %.0f MiB, after Clear All %.0f MiB (%.2fx; goal <= 1.5x: %s)\n",
                before, std::max(peakMiB, before), after, before > 0 ? after / before : 0.0,
                after <= 1.5 * before ? "met" : "MISSED");
    return 0;
}
