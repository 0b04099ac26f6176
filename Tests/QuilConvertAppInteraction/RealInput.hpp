#pragma once

// Real input for the interaction tests: every click, wheel turn and key press goes through the X
// server (xdotool), the window manager and Qt's xcb event handling, exactly as a person's would.
// The widgets are found in-process, so a test can reach every control by name.

#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quiltest {

// What a modal dialog or a menu that opens in an event loop of its own (and so blocks the test
// until it closes) gets: by default it is dismissed (Escape, then reject/close if that did not
// work), so no step can hang the test. A test that wants to answer one queues an answer before
// the step that opens it.
class BlockingWindowGuard {
public:
    using Answer = std::function<void(QWidget& window)>;

    BlockingWindowGuard();
    ~BlockingWindowGuard();
    BlockingWindowGuard(const BlockingWindowGuard&) = delete;
    BlockingWindowGuard& operator=(const BlockingWindowGuard&) = delete;

    // The next modal dialog or popup is handed to `answer` (once) instead of being dismissed.
    void answerNext(Answer answer);
    // Class names of the windows dismissed so far, in order.
    const std::vector<std::string>& dismissed() const { return dismissed_; }

private:
    void check();

    struct State;
    State* state_;
    std::vector<std::string> dismissed_;
};

// xdotool's arguments as one call; answers its exit status (-1 when it could not run).
int xdotool(const QStringList& arguments);

// Lets the app handle what the X server delivered: events are processed for `ms`.
void settle(int ms = 80);

// Moves the pointer to `global` (and waits until it is there).
void pointAt(QPoint global);
// Moves the pointer to `global` and clicks `button` (1 left, 3 right).
void clickAt(QPoint global, int button = 1);
// Clicks the centre of `widget` (scrolled into view first when it sits in a scroll area).
// Answers false when the widget is gone, hidden or disabled, and clicks nothing then.
bool click(QWidget* widget, int button = 1);
// Turns the wheel over `widget`, `notches` times: positive down, negative up.
void wheel(QWidget* widget, int notches);
void wheelAt(QPoint global, int notches);
// Types `keys` (xdotool's names, e.g. "ctrl+r") into the focused window.
void keys(const QString& keys);
// Types literal text into the focused widget.
void type(const QString& text);

// Every visible, enabled widget under `root` (root included) that a person would press:
// buttons, toggles, chips, the version badge; in a stable order (top to bottom, left to right).
std::vector<QPointer<QWidget>> pressables(QWidget& root);

// The ffmpeg processes whose parent is this process.
std::vector<int> ffmpegChildren();
// The nice value of process `pid` (from /proc), or a large negative value when it is gone.
int niceOf(int pid);

} // namespace quiltest
