/*
 * Drives the app with real X input by running xdotool, and finds the widgets to aim at in-process.
 * BlockingWindowGuard polls on a 100 ms timer for a modal dialog or popup that runs its own event
 * loop. It hands that window to the next queued answer, or else presses Escape and later rejects
 * or closes it. click and wheel scroll a widget into view and aim at the middle of its visible
 * part, and pressables orders controls top to bottom and left to right. ffmpegChildren and niceOf
 * read process details from /proc.
 */
#include "RealInput.hpp"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QElapsedTimer>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <unistd.h>

namespace quiltest {

// Shared by check across timer ticks: current is the window being watched, seen times how long
// since it was first seen or last acted on, escaped records that Escape was already sent to it,
// and busy blocks re-entry.
struct BlockingWindowGuard::State {
    QTimer timer;
    std::deque<Answer> answers;
    QPointer<QWidget> current;
    QElapsedTimer seen;
    bool escaped = false;
    bool busy = false;
};

BlockingWindowGuard::BlockingWindowGuard() : state_(new State) {
    state_->timer.setInterval(100);
    // The timer only fires while some event loop is processing events, so check runs from a
    // dialog's exec or from the processing inside settle.
    QObject::connect(&state_->timer, &QTimer::timeout, [this] { check(); });
    state_->timer.start();
}

BlockingWindowGuard::~BlockingWindowGuard() { delete state_; }

void BlockingWindowGuard::answerNext(Answer answer) { state_->answers.push_back(std::move(answer)); }

void BlockingWindowGuard::check() {
    State& state = *state_;
    // Only what blocks the test: a dialog's or menu's own event loop. A menu or list the test
    // opened without one is the test's to handle.
    if (state.busy || QThread::currentThread()->loopLevel() == 0) {
        return;
    }
    QWidget* window = QApplication::activeModalWidget();
    if (window == nullptr) {
        window = QApplication::activePopupWidget();
    }
    if (window == nullptr || !window->isVisible()) {
        state.current = nullptr;
        return;
    }
    // A newly seen window restarts the clock and clears escaped, so nothing is done to it on this
    // tick. At 100 ms ticks it is first acted on about 300 to 400 ms after it appears.
    if (state.current != window) {
        state.current = window;
        state.seen.start();
        state.escaped = false;
        return;
    }
    // Give it a moment to show and take the focus, as a person would look before acting.
    if (state.seen.elapsed() < 250) {
        return;
    }
    // An answer may call click, whose settle processes events and lets the timer fire again. busy
    // makes that nested check return at once instead of acting on the same window twice.
    state.busy = true;
    if (!state.answers.empty()) {
        Answer answer = std::move(state.answers.front());
        state.answers.pop_front();
        answer(*window);
        // If the window is still open after the answer, the clock restarts, so the next answer or
        // Escape waits another 250 ms.
        state.seen.start();
    } else if (!state.escaped) {
        // The class name is recorded before Escape is sent, so dismissed lists windows in the
        // order they were met, even when Escape alone did not close them.
        dismissed_.push_back(window->metaObject()->className());
        xdotool({"key", "--clearmodifiers", "Escape"});
        state.escaped = true;
        state.seen.start();
    } else if (state.seen.elapsed() > 1500) {
        // Escape went elsewhere (the focus was not on it): close it the way its own button would.
        if (auto* dialog = qobject_cast<QDialog*>(window)) {
            dialog->reject();
        } else {
            window->close();
        }
    }
    state.busy = false;
}

int xdotool(const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("xdotool"), arguments);
    // Waits up to 20 s. A hung run is killed and reaped, and it reports -1, the same as a crash.
    if (!process.waitForFinished(20'000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void settle(int ms) {
    // Pending events are handled first, then qWait keeps processing for ms more.
    QApplication::processEvents();
    QTest::qWait(ms);
}

void pointAt(QPoint global) {
    // xdotool's --sync waits for the pointer to move, and so waits its whole time-out when the
    // pointer is there already.
    if (QCursor::pos() != global) {
        xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())});
    }
}

void clickAt(QPoint global, int button) {
    // A mouse button is passed to xdotool as its X button number.
    pointAt(global);
    xdotool({"click", QString::number(button)});
    settle();
}

namespace {

// Scrolls every scroll area above `widget` so that it shows.
void bringIntoView(QWidget* widget) {
    // Walks every ancestor, so a widget inside nested scroll areas is brought into view by each of
    // them, with a 4 px margin.
    for (QWidget* parent = widget->parentWidget(); parent != nullptr; parent = parent->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(parent)) {
            area->ensureWidgetVisible(widget, 4, 4);
        }
    }
    QApplication::processEvents();
}

} // namespace

// Where a person would click `widget`: the middle of what shows of it on the screen; none when
// nothing of it shows (scrolled out of a clipping parent, or off the screen).
std::optional<QPoint> visiblePoint(QWidget* widget) {
    // visibleRegion is in the widget's own coordinates and already excludes parts clipped by
    // parents. Its centre is then mapped to screen coordinates.
    const QRect shown = widget->visibleRegion().boundingRect();
    if (shown.isEmpty()) {
        return std::nullopt;
    }
    const QPoint global = widget->mapToGlobal(shown.center());
    QScreen* screen = widget->screen();
    if (screen == nullptr || !screen->geometry().contains(global)) {
        return std::nullopt;
    }
    return global;
}

bool click(QWidget* widget, int button) {
    if (widget == nullptr || !widget->isVisible() || !widget->isEnabled()) {
        return false;
    }
    // Scrolling must come before visiblePoint, or the visible region would be measured at the old
    // scroll position.
    bringIntoView(widget);
    const std::optional<QPoint> point = visiblePoint(widget);
    if (!point) {
        return false;
    }
    clickAt(*point, button);
    return true;
}

void wheelAt(QPoint global, int notches) {
    pointAt(global);
    // X buttons 4 and 5 are wheel up and down. For example, notches -3 becomes "click --repeat 3
    // --delay 30 4".
    xdotool({"click", "--repeat", QString::number(std::abs(notches)), "--delay", "30", notches > 0 ? "5" : "4"});
    settle();
}

void wheel(QWidget* widget, int notches) {
    if (widget == nullptr || !widget->isVisible()) {
        return;
    }
    // The widget is not scrolled into view first, so a widget that is fully scrolled out gets no
    // wheel turn.
    if (const std::optional<QPoint> point = visiblePoint(widget)) {
        wheelAt(*point, notches);
    }
}

void keys(const QString& keys) {
    xdotool({"key", "--clearmodifiers", keys});
    settle();
}

void type(const QString& text) {
    xdotool({"type", "--clearmodifiers", "--delay", "5", text});
    settle();
}

std::vector<QPointer<QWidget>> pressables(QWidget& root) {
    std::vector<QWidget*> found;
    const auto take = [&](QWidget* widget) {
        if (widget->isVisible() && widget->isEnabled()) {
            found.push_back(widget);
        }
    };
    if (qobject_cast<QAbstractButton*>(&root) != nullptr) {
        take(&root);
    }
    for (QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
        // A scroll area's own arrows and Qt's internal buttons are not the app's controls.
        if (button->inherits("QScrollBar") || button->objectName().startsWith(QLatin1String("qt_"))) {
            continue;
        }
        take(button);
    }
    // Badges are matched by object name, whatever their widget type.
    for (QWidget* widget : root.findChildren<QWidget*>(QStringLiteral("versionBadge"))) {
        take(widget);
    }
    // Sorting is by each widget's global top-left corner: first by y, then by x. Ties keep the
    // findChildren order, so repeated calls give the same sequence.
    std::stable_sort(found.begin(), found.end(), [](QWidget* a, QWidget* b) {
        const QPoint pa = a->mapToGlobal(QPoint());
        const QPoint pb = b->mapToGlobal(QPoint());
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    // The result holds QPointers, so a widget deleted by an earlier press reads as null rather
    // than dangling.
    return {found.begin(), found.end()};
}

std::vector<int> ffmpegChildren() {
    std::vector<int> children;
    const int self = static_cast<int>(getpid());
    std::error_code error;
    // Any directory-listing error ends the loop instead of throwing, and yields what was found so
    // far.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto open = text.find('(');
        // The command sits in parentheses and may itself contain ')', so the last ')' ends it. The
        // state and parent pid follow after ") ".
        const auto close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        const std::string command = text.substr(open + 1, close - open - 1);
        std::istringstream rest(text.substr(close + 2));
        std::string state;
        int parent = 0;
        rest >> state >> parent;
        // Zombies are skipped because they have already exited and only wait to be reaped.
        if (command == "ffmpeg" && parent == self && state != "Z") {
            children.push_back(std::stoi(name));
        }
    }
    return children;
}

int niceOf(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return -1000;
    }
    // After the command: state (3), ppid ... priority (18), nice (19).
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    for (int index = 3; index <= 19; ++index) {
        if (!(rest >> field)) {
            return -1000;
        }
    }
    return std::stoi(field);
}

} // namespace quiltest
