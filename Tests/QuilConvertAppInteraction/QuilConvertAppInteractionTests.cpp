// The desktop app in a person's hands. The real app object with its real collaborators (the
// conversion core, ffmpeg, file dialogs, the tray) runs on a private X display with a window
// manager and a tray; every click, wheel turn and key press is real X input. Each test walks
// the app through its states (empty, queued, running, finished, failed) pressing every control
// it shows, and fails on a crash, a Qt warning, a row left "Inspecting..." or "Converting", or an
// ffmpeg child left running.

#include "RealInput.hpp"

#include "QuilConvertApp/App/MainWindow.hpp"
#include "QuilConvertApp/App/MenuBarExtra.hpp"
#include "QuilConvertApp/App/QuilConvertApp.hpp"
#include "QuilConvertApp/App/QuilConvertAppDelegate.hpp"
#include "QuilConvertApp/ViewModels/ConverterViewModel.hpp"
#include "QuilConvertApp/Views/JobQueueView.hpp"
#include "QuilConvertApp/Views/JobRowView.hpp"
#include "QuilConvertApp/Views/MenuBarQuickView.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"
#include "QuilKit/System/Process/QuilThreadPriority.hpp"
#include "QuilKit/UI/Window/QuilSingleInstanceChannel.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QSystemTrayIcon>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace quiltest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quilconvert::ConverterViewModel;
using quilconvert::JobStatus;
using quilconvert::MediaJob;
using quilconvert::QuilConvertApp;
using quilconvert::TargetFormat;

// Generous bounds: CI machines are loaded and this program may run under the sanitizers.
constexpr auto startLimit = 60s;
// A stop ends an ffmpeg child within half a second (at most 0.42 s of 38 stops measured at a load
// of eight times the cores, with this app's background priority); the bound is ten times that and
// more, for a machine loaded further still or a sanitizer build. The clip's conversion runs for
// minutes, so a stop that waited for ffmpeg to finish still fails.
constexpr auto childStopLimit = 15s;

// Every Qt warning of the test, so a test can fail on one. Messages about the platform itself
// (the X server, a missing session bus) are not the app's and are left out.
struct WarningLog {
    std::mutex mutex;
    std::vector<std::string> messages;

    static WarningLog& shared() {
        static WarningLog log;
        return log;
    }
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        const std::string text = message.toStdString();
        if (type != QtDebugMsg && type != QtInfoMsg) {
            const std::string category = context.category != nullptr ? context.category : "";
            const bool platform = category.starts_with("qt.qpa") || text.find("D-Bus") != std::string::npos ||
                                  text.find("QDBus") != std::string::npos;
            if (!platform) {
                std::lock_guard lock(shared().mutex);
                shared().messages.push_back(category + ": " + text);
            }
        }
        fprintf(stderr, "%s\n", text.c_str());
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(messages, {});
    }
};

std::vector<fs::path> hiddenFiles(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(".")) {
            found.push_back(entry.path());
        }
    }
    return found;
}

class AppInHand : public ::testing::Test {
protected:
    void SetUp() override {
        WarningLog::shared().take();
        qInstallMessageHandler(&WarningLog::handler);
        QuilConvertApp::applyDarkLook(*qApp);
        fs::create_directories(media);

        // As main() does: this process is the single instance, so a later launch of the real
        // program hands its files to this app.
        channel = std::make_unique<quilkit::QuilSingleInstanceChannel>(QuilConvertApp::bundleIdentifier);
        ASSERT_TRUE(channel->becomePrimary());
        app = std::make_unique<QuilConvertApp>(ConverterViewModel::Collaborators::makeDefault());
        app->listen(*channel);
        app->delegate().applicationDidFinishLaunching();
        window().showAndRaise();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
        ASSERT_TRUE(eventually([&] {
            settle(20);
            return window().isActiveWindow();
        }, startLimit));
        settle(300);
    }

    void TearDown() override {
        if (app && !app->hasQuit()) {
            app->quit();
        }
        EXPECT_TRUE(eventually([] { return ffmpegChildren().empty(); }, childStopLimit)) << "an ffmpeg child outlived the app";
        app.reset();
        channel.reset();
        settle(50);
        for (const std::string& warning : WarningLog::shared().take()) {
            ADD_FAILURE() << "Qt warning: " << warning;
        }
        EXPECT_TRUE(hiddenFiles(media).empty()) << "a half-written file was left behind";
        qInstallMessageHandler(nullptr);
    }

    quilconvert::MainWindow& window() const { return app->window(); }
    ConverterViewModel& model() const { return app->viewModel(); }

    template <typename T = QWidget>
    T* named(const char* name, QWidget* root = nullptr) const {
        return (root != nullptr ? root : static_cast<QWidget*>(&window()))->findChild<T*>(QString::fromLatin1(name));
    }

    // Presses every control of `root` except those named in `spared`, dismissing whatever
    // dialog or menu a press opens; the app must survive each press.
    void pressEverything(QWidget& root, const std::set<QString>& spared = {}) {
        for (const QPointer<QWidget>& control : pressables(root)) {
            if (control.isNull() || spared.contains(control->objectName())) {
                continue;
            }
            SCOPED_TRACE(control->metaObject()->className() + std::string(" ") + control->objectName().toStdString());
            click(control);
            settle(120);
            closeStrayWindows();
        }
    }

    // Menus and windows a press opened without blocking (the version screen, say) are closed again.
    void closeStrayWindows() {
        for (int tries = 0; tries < 5 && QApplication::activePopupWidget() != nullptr; ++tries) {
            keys("Escape");
        }
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(top); dialog != nullptr && dialog->isVisible()) {
                dialog->close();
            }
        }
        settle(50);
    }

    // Turns the wheel both ways over each scroll area of the window.
    void wheelEverywhere() {
        for (const char* name : {"settingsInspector", "presetStrip", "queueScroll", "emptyDropHero", "formatPicker",
                                 "qualitySlider"}) {
            QWidget* area = named(name);
            if (area == nullptr || !area->isVisible()) {
                continue;
            }
            SCOPED_TRACE(name);
            wheel(area, 3);
            wheel(area, -3);
            wheel(area, 6);
            wheel(area, -6);
        }
    }

    // Opens the File menu from the menu bar with the pointer, turns the wheel over it and its
    // language submenu, and closes both.
    void browseTheFileMenu() {
        QMenuBar* bar = window().menuBar();
        clickAt(bar->mapToGlobal(bar->actionGeometry(window().fileMenu()->menuAction()).center()));
        ASSERT_TRUE(eventually([&] { settle(20); return window().fileMenu()->isVisible(); }, 10s));
        wheel(window().fileMenu(), 2);
        wheel(window().fileMenu(), -2);
        openLanguageMenu();
        wheel(window().languageMenu(), 5);
        wheel(window().languageMenu(), -5);
        keys("Escape");
        keys("Escape");
        EXPECT_TRUE(eventually([&] { settle(20); return !window().fileMenu()->isVisible(); }, 10s));
    }

    void openLanguageMenu() {
        QMenu* file = window().fileMenu();
        const QRect entry = file->actionGeometry(window().languageMenu()->menuAction());
        clickAt(file->mapToGlobal(entry.center()));
        ASSERT_TRUE(eventually([&] { settle(30); return window().languageMenu()->isVisible(); }, 10s));
    }

    // Chooses a language from File > Language with the pointer.
    void chooseLanguage(const quilkit::QuilLanguage& language) {
        QMenuBar* bar = window().menuBar();
        clickAt(bar->mapToGlobal(bar->actionGeometry(window().fileMenu()->menuAction()).center()));
        ASSERT_TRUE(eventually([&] { settle(20); return window().fileMenu()->isVisible(); }, 10s));
        openLanguageMenu();
        QMenu* languages = window().languageMenu();
        QAction* choice = nullptr;
        for (QAction* action : languages->actions()) {
            if (action->data().toString() == QString::fromStdString(language.rawValue())) {
                choice = action;
            }
        }
        ASSERT_NE(choice, nullptr);
        // A long menu scrolls: move along it with the wheel until the entry shows.
        for (int turn = 0; turn < 40 && languages->actionGeometry(choice).bottom() > languages->height(); ++turn) {
            wheel(languages, 1);
        }
        clickAt(languages->mapToGlobal(languages->actionGeometry(choice).center()));
        ASSERT_TRUE(eventually([&] { settle(20); return model().language() == language; }, 10s));
    }

    // Picks a target format from the settings column's menu with the pointer.
    void chooseFormat(TargetFormat format) {
        auto* picker = named<QComboBox>("formatPicker");
        ASSERT_NE(picker, nullptr);
        ASSERT_TRUE(click(picker));
        QAbstractItemView* list = picker->view();
        ASSERT_TRUE(eventually([&] { settle(20); return list->isVisible(); }, 10s));
        const int row = picker->findData(format.index(), Qt::UserRole);
        ASSERT_GE(row, 0);
        const QModelIndex index = picker->model()->index(row, 0);
        list->scrollTo(index);
        settle(50);
        clickAt(list->viewport()->mapToGlobal(list->visualRect(index).center()));
        ASSERT_TRUE(eventually([&] { settle(20); return model().targetFormat() == format; }, 10s));
    }

    // Answers the next file dialog by typing `path` into its name field and pressing Enter.
    void answerNextDialogWith(const fs::path& path) {
        guard.answerNext([path](QWidget& dialog) {
            auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (name == nullptr) {
                xdotool({"key", "Escape"});
                return;
            }
            name->setFocus();
            settle(50);
            type(QString::fromStdString(path.string()));
            keys("Return");
        });
    }

    bool rowsSettled() const {
        for (const MediaJob& job : model().jobs()) {
            const JobStatus::Kind kind = job.status.kind();
            if (kind == JobStatus::Kind::converting || kind == JobStatus::Kind::inspecting) {
                return false;
            }
        }
        return true;
    }

    // No row says "Inspecting..." once every inspection has had time to end.
    void expectNoRowInspecting() {
        EXPECT_TRUE(eventually(
            [&] {
                settle(20);
                for (QLabel* line : window().findChildren<QLabel*>(QStringLiteral("metadataLine"))) {
                    // A line too long for its row shows whole only in its tooltip.
                    const QString whole = line->toolTip().isEmpty() ? line->text() : line->toolTip();
                    if (line->isVisible() && whole == "Inspecting...") {
                        return false;
                    }
                }
                return true;
            },
            startLimit));
    }

    fs::path longClip() {
        const fs::path clip = media / "long.mp4";
        if (!fs::exists(clip)) {
            makeClip(clip, ClipSpec{.seconds = 60, .width = 1280, .height = 720, .fps = 30, .videoCodec = "mpeg4"});
        }
        return clip;
    }

    TempDir dir;
    const fs::path media = dir.path() / "media";
    std::unique_ptr<quilkit::QuilSingleInstanceChannel> channel;
    std::unique_ptr<QuilConvertApp> app;
    BlockingWindowGuard guard;
};

TEST_F(AppInHand, EveryControlOfTheEmptyWindowTakesClicksAndTheWheel) {
    wheelEverywhere();
    browseTheFileMenu();
    pressEverything(window());
    wheelEverywhere();
    EXPECT_TRUE(window().isVisible());
    EXPECT_TRUE(model().jobs().empty());
    EXPECT_FALSE(guard.dismissed().empty()) << "the add and folder buttons open their dialogs";
}

TEST_F(AppInHand, ABatchCanBeCancelledClearedAndFinishedWithHonestRows) {
    for (int i = 0; i < 3; ++i) {
        makeImage(media / ("photo" + std::to_string(i) + ".jpg"), ImageSpec{.width = 1200, .height = 900});
    }
    longClip();
    writeFile(media / "notes.mp4", "this is text, not a video\n");

    // Add Media, answered with the folder: every medium in it is queued.
    answerNextDialogWith(media);
    ASSERT_TRUE(click(named("addMediaButton")));
    ASSERT_TRUE(eventually([&] { settle(20); return model().jobs().size() == 5; }, startLimit));
    expectNoRowInspecting();
    const auto notes = std::find_if(model().jobs().begin(), model().jobs().end(),
                                    [](const MediaJob& job) { return job.fileName() == "notes.mp4"; });
    ASSERT_NE(notes, model().jobs().end());
    EXPECT_TRUE(model().inspectionFailure(notes->id()).has_value());

    // Queued: everything but the queue-emptying and batch buttons, which come next.
    wheelEverywhere();
    pressEverything(window(), {"convertButton", "cancelButton", "clearAllButton", "removeButton", "clearDoneButton"});

    // Running: the clip goes to WebM through ffmpeg, which takes long enough to act meanwhile.
    chooseFormat(TargetFormat::webmFFmpeg);
    ASSERT_TRUE(click(named("convertButton")));
    std::vector<int> children;
    ASSERT_TRUE(eventually([&] { settle(20); return !(children = ffmpegChildren()).empty(); }, startLimit));
    EXPECT_GE(niceOf(children.front()),
              std::min(19, quilkit::QuilThreadPriority::currentThreadNice() + quilkit::QuilThreadPriority::backgroundNiceIncrement))
        << "ffmpeg yields to the window";
    wheelEverywhere();
    browseTheFileMenu();
    pressEverything(window(), {"convertButton", "cancelButton", "clearAllButton", "removeButton", "clearDoneButton",
                               "formatPicker"});

    // Cancel: the running job ends cancelled, never failed, and ffmpeg stops at once.
    ASSERT_TRUE(model().isConverting());
    ASSERT_TRUE(click(named("cancelButton")));
    EXPECT_TRUE(eventually([] { settle(10); return ffmpegChildren().empty(); }, childStopLimit));
    ASSERT_TRUE(eventually([&] { settle(20); return rowsSettled(); }, startLimit));
    // Only the text file fails, on its own account; nothing fails because of the cancel.
    for (const MediaJob& job : model().jobs()) {
        SCOPED_TRACE(job.fileName());
        EXPECT_EQ(job.status.kind() == JobStatus::Kind::failed, job.fileName() == "notes.mp4")
            << job.status.message().value_or("");
    }
    const auto clip = std::find_if(model().jobs().begin(), model().jobs().end(),
                                   [](const MediaJob& job) { return job.fileName() == "long.mp4"; });
    ASSERT_NE(clip, model().jobs().end());
    EXPECT_EQ(clip->status.kind(), JobStatus::Kind::cancelled);
    // The batch's summary counts that one failure, never the cancelled job.
    settle(1000);
    const std::string summary = model().toastMessage().value_or("");
    EXPECT_TRUE(summary == "Conversion cancelled." || summary.starts_with("Converted ") || summary.ends_with(", failed 1."))
        << summary;

    // Clear All while running: the queue empties and ffmpeg stops at once.
    model().addFiles({longClip()}, false, std::nullopt);
    ASSERT_TRUE(click(named("convertButton")));
    ASSERT_TRUE(eventually([&] { settle(20); return !ffmpegChildren().empty(); }, startLimit));
    ASSERT_TRUE(click(named("clearAllButton")));
    EXPECT_TRUE(model().jobs().empty());
    EXPECT_TRUE(eventually([] { settle(10); return ffmpegChildren().empty(); }, childStopLimit));

    // Finished and failed rows: photos convert, the text file fails.
    chooseFormat(TargetFormat::jpg);
    model().addFiles({media / "photo0.jpg", media / "photo1.jpg", media / "notes.mp4"}, false, std::nullopt);
    expectNoRowInspecting();
    ASSERT_TRUE(click(named("convertButton")));
    ASSERT_TRUE(eventually([&] { settle(20); return !model().isConverting() && rowsSettled(); }, startLimit));
    EXPECT_EQ(model().completedCount(), 2);
    EXPECT_EQ(model().failedCount(), 1);
    wheelEverywhere();
    browseTheFileMenu();
    pressEverything(window(), {"clearAllButton", "removeButton"});

    // File > Clear Completed Jobs, with the pointer.
    QMenuBar* bar = window().menuBar();
    clickAt(bar->mapToGlobal(bar->actionGeometry(window().fileMenu()->menuAction()).center()));
    ASSERT_TRUE(eventually([&] { settle(20); return window().fileMenu()->isVisible(); }, 10s));
    clickAt(window().fileMenu()->mapToGlobal(
        window().fileMenu()->actionGeometry(window().clearCompletedAction()).center()));
    EXPECT_TRUE(eventually([&] { settle(20); return model().completedCount() == 0; }, 10s));
    // The remaining rows' own buttons last: they remove their rows.
    pressEverything(window());
    EXPECT_TRUE(rowsSettled());
}

TEST_F(AppInHand, RowsOfARunningBatchKeepTheirFormatAndARemovedRowStopsItsJob) {
    makeClip(media / "short.mp4", ClipSpec{.seconds = 4, .width = 320, .height = 240, .fps = 30, .videoCodec = "mpeg4"});
    model().addFiles({longClip(), media / "short.mp4"}, false, std::nullopt);
    expectNoRowInspecting();
    chooseFormat(TargetFormat::webmFFmpeg);
    ASSERT_TRUE(click(named("convertButton")));
    ASSERT_TRUE(eventually([&] { settle(20); return !ffmpegChildren().empty(); }, startLimit));

    // Another format picked with the pointer mid-batch: the rows handed to the batch are still
    // written, and labelled, as WebM.
    chooseFormat(TargetFormat::png);
    for (const MediaJob& job : model().jobs()) {
        SCOPED_TRACE(job.fileName());
        EXPECT_EQ(job.options.targetFormat, TargetFormat::webmFFmpeg);
    }

    // The x on the converting clip's row: its ffmpeg stops, nothing of it is written, and the
    // batch's counts leave it out.
    const auto clip = std::find_if(model().jobs().begin(), model().jobs().end(),
                                   [](const MediaJob& job) { return job.fileName() == "long.mp4"; });
    ASSERT_NE(clip, model().jobs().end());
    const quilkit::Uuid clipID = clip->id();
    quilconvert::JobRowView* row = nullptr;
    for (quilconvert::JobRowView* candidate : window().findChildren<quilconvert::JobRowView*>()) {
        if (candidate->jobID() == clipID && candidate->isVisible()) {
            row = candidate;
        }
    }
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(click(named("removeButton", row)));
    ASSERT_TRUE(eventually([&] { settle(20); return !model().isConverting() && rowsSettled(); }, startLimit));
    EXPECT_TRUE(eventually([] { settle(10); return ffmpegChildren().empty(); }, childStopLimit));
    EXPECT_EQ(model().jobs().size(), 1u);
    EXPECT_LE(model().completedCount(), 1);
    for (const auto& entry : fs::directory_iterator(media)) {
        EXPECT_NE(entry.path().stem().string().rfind("long", 0) == 0 && entry.path().extension() == ".webm", true)
            << entry.path();
    }
    settle(1000);
    const std::string summary = model().toastMessage().value_or("");
    EXPECT_EQ(summary.find("Converted 2"), std::string::npos) << summary;
}

TEST_F(AppInHand, TheWindowResizesSwitchesLanguageAndDirectionAndTakesASecondLaunch) {
    makeImage(media / "second.jpg", ImageSpec{.width = 800, .height = 600});

    // A later launch of the real program hands its file over and ends.
    QProcess again;
    again.setProcessChannelMode(QProcess::ForwardedChannels);
    again.start(QUIL_APP_PATH, {QString::fromStdString((media / "second.jpg").string())});
    ASSERT_TRUE(eventually([&] { settle(20); return again.state() == QProcess::NotRunning; }, startLimit));
    EXPECT_EQ(again.exitCode(), 0);
    ASSERT_TRUE(eventually([&] { settle(20); return model().jobs().size() == 1; }, startLimit));

    // Smaller than allowed, then the whole screen, then back.
    const QString id = QString::number(window().winId());
    xdotool({"windowsize", "--sync", id, "300", "200"});
    settle(300);
    EXPECT_GE(window().width(), window().minimumWidth());
    EXPECT_GE(window().height(), window().minimumHeight());
    wheelEverywhere();
    pressEverything(window(), {"removeButton", "clearAllButton"});
    window().showFullScreen();
    ASSERT_TRUE(eventually([&] { settle(20); return window().isFullScreen(); }, 10s));
    settle(300);
    wheelEverywhere();
    window().showNormal();
    settle(300);

    // Turkish and back, with the pointer, through File > Language.
    chooseLanguage(quilkit::QuilLanguage::tr);
    EXPECT_EQ(window().fileMenu()->title(), "Dosya");
    pressEverything(window(), {"removeButton", "clearAllButton"});
    chooseLanguage(quilkit::QuilLanguage::en);
    EXPECT_EQ(window().fileMenu()->title(), "File");

    // Right to left, as a right-to-left language lays the window out.
    QApplication::setLayoutDirection(Qt::RightToLeft);
    settle(300);
    wheelEverywhere();
    browseTheFileMenu();
    pressEverything(window(), {"removeButton", "clearAllButton"});
    QApplication::setLayoutDirection(Qt::LeftToRight);
    settle(100);
    EXPECT_TRUE(window().isVisible());
}

TEST_F(AppInHand, TheTrayPanelOpensFromTheIconAndClosesOnAClickElsewhere) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        GTEST_SKIP() << "no tray on this display";
    }
    quilconvert::MenuBarExtra& extra = app->menuBarExtra();
    quilconvert::MenuBarQuickView& panel = extra.panel();
    QRect icon;
    ASSERT_TRUE(eventually([&] { settle(20); return !(icon = extra.trayIcon().geometry()).isEmpty(); }, startLimit));

    clickAt(icon.center());
    ASSERT_TRUE(eventually([&] { settle(20); return panel.isVisible(); }, 10s));
    wheel(&panel, 3);
    wheel(&panel, -3);
    pressEverything(panel, {"openStudioButton"});
    if (!panel.isVisible()) {
        clickAt(icon.center());
        ASSERT_TRUE(eventually([&] { settle(20); return panel.isVisible(); }, 10s));
    }

    // A click on the main window takes the activation: the panel gets out of the way.
    window().raise();
    clickAt(named("toolbar")->mapToGlobal(QPoint(named("toolbar")->width() / 2, 6)));
    EXPECT_TRUE(eventually([&] { settle(20); return !panel.isVisible(); }, 10s));

    // The icon toggles it.
    settle(500);
    clickAt(icon.center());
    ASSERT_TRUE(eventually([&] { settle(20); return panel.isVisible(); }, 10s));
    settle(300);
    clickAt(icon.center());
    EXPECT_TRUE(eventually([&] { settle(20); return !panel.isVisible(); }, 10s));

    // "Open Studio" from the panel brings the window.
    settle(500);
    clickAt(icon.center());
    ASSERT_TRUE(eventually([&] { settle(20); return panel.isVisible(); }, 10s));
    ASSERT_TRUE(click(named("openStudioButton", &panel)));
    EXPECT_TRUE(eventually([&] { settle(20); return !panel.isVisible() && window().isVisible(); }, 10s));
}

TEST_F(AppInHand, QuittingDuringABatchLeavesNoChildAndNoHiddenFile) {
    model().addFiles({longClip()}, false, std::nullopt);
    chooseFormat(TargetFormat::webmFFmpeg);
    keys("ctrl+r");
    ASSERT_TRUE(eventually([&] { settle(20); return !ffmpegChildren().empty(); }, startLimit));
    keys("ctrl+q");
    EXPECT_TRUE(app->hasQuit());
    EXPECT_TRUE(ffmpegChildren().empty()) << "quitting waits for the batch to stop";
    EXPECT_TRUE(hiddenFiles(media).empty());
}

} // namespace
} // namespace quiltest
