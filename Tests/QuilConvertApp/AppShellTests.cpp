// The app's shell offscreen: commands and their enabled states, files opened with the app,
// the language menu, the close and quit rules, files handed over by a later launch, quit signals.

#include "ConverterViewModelFixture.hpp"

#include "QuilConvertApp/App/MainWindow.hpp"
#include "QuilConvertApp/App/MenuBarExtra.hpp"
#include "QuilConvertApp/App/QuilConvertApp.hpp"
#include "QuilConvertApp/App/QuilConvertAppDelegate.hpp"
#include "QuilConvertApp/App/QuitSignalWatcher.hpp"
#include "QuilConvertApp/Views/DropHighlightState.hpp"
#include "QuilConvertApp/Views/MenuBarQuickView.hpp"
#include "QuilConvertApp/Views/WorkspaceToolbar.hpp"
#include "QuilConvertCore/Models/MediaKind.hpp"
#include "QuilKit/Cloud/Feedback/QuilFeedbackService.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"
#include "QuilKit/UI/Feedback/QuilFeedbackButton.hpp"
#include "QuilKit/UI/Language/QuilLanguageMenuButton.hpp"
#include "QuilKit/UI/Version/QuilVersionAndLogsView.hpp"
#include "QuilKit/UI/Version/QuilVersionBadgeButton.hpp"
#include "QuilKit/UI/Window/QuilSingleInstanceChannel.hpp"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QMimeDatabase>
#include <QScreen>
#include <QSignalSpy>

#include <atomic>
#include <csignal>
#include <set>
#include <thread>
#include <vector>

namespace quiltest {
namespace {

using quilconvert::MainWindow;
using quilconvert::QuilConvertApp;

class AppShellTest : public ConverterViewModelTest {
protected:
    std::unique_ptr<QuilConvertApp> makeApp() {
        return std::make_unique<QuilConvertApp>(fakes(), [this] { return trayAvailable; });
    }

    // Shows the window and makes it the active one, so its shortcuts fire.
    static void activate(MainWindow& window) {
        window.showAndRaise();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    static QStringList titles(const MainWindow& window) {
        return {window.fileMenu()->title(), window.addFilesAction()->text(), window.convertAllAction()->text(),
                window.clearCompletedAction()->text(), window.languageMenu()->title(), window.quitAction()->text()};
    }

    bool trayAvailable = false;
};

TEST_F(AppShellTest, TheWindowHasItsFixedTitleAndSizes) {
    auto app = makeApp();
    MainWindow& window = app->window();
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8("QuilConvert \u2014 by Lumigrove"));
    const QSize available = window.screen()->availableGeometry().size();
    EXPECT_EQ(window.minimumSize(), MainWindow::minimumSizeOn(available));
    window.showAndRaise();
    EXPECT_EQ(window.size(), MainWindow::openingSize(available));
    window.resize(500, 300);
    EXPECT_EQ(window.size(), MainWindow::minimumSizeOn(available)) << "never below the minimum";

    // A screen with less room than the default: the window opens within it, frame included.
    struct Case {
        QSize available;
        QSize opening;
    };
    for (const Case& c : std::vector<Case>{{{1920, 1050}, {1140, 730}},
                                           {{1280, 690}, {1140, 642}},
                                           {{1024, 740}, {1008, 692}},
                                           {{976, 668}, {960, 620}},
                                           // Smaller than the minimum (1600 x 1000 at twice the scale):
                                           // the whole window stays on the screen.
                                           {{800, 480}, {784, 432}}}) {
        EXPECT_EQ(MainWindow::openingSize(c.available), c.opening) << c.available.width() << "x" << c.available.height();
        EXPECT_EQ(MainWindow::minimumSizeOn(c.available), c.opening.boundedTo(QSize(960, 620)));
    }
}

TEST_F(AppShellTest, CommandsFollowTheQueue) {
    auto app = makeApp();
    ConverterViewModel& model = app->viewModel();
    MainWindow& window = app->window();
    activate(window);
    QMenu* menu = window.fileMenu();
    ASSERT_EQ(menu->actions().size(), 7);
    EXPECT_EQ(menu->actions()[0], window.addFilesAction());
    EXPECT_EQ(menu->actions()[1], window.convertAllAction());
    EXPECT_TRUE(menu->actions()[2]->isSeparator());
    EXPECT_EQ(menu->actions()[3], window.clearCompletedAction());
    EXPECT_EQ(menu->actions()[4], window.languageMenu()->menuAction());
    EXPECT_TRUE(menu->actions()[5]->isSeparator());
    EXPECT_EQ(menu->actions()[6], window.quitAction());
    EXPECT_EQ(window.addFilesAction()->shortcut(), QKeySequence("Ctrl+O"));
    EXPECT_EQ(window.convertAllAction()->shortcut(), QKeySequence("Ctrl+R"));
    EXPECT_EQ(window.clearCompletedAction()->shortcut(), QKeySequence("Ctrl+Shift+K"));
    EXPECT_EQ(window.quitAction()->shortcut(), QKeySequence("Ctrl+Q"));

    const auto states = [&] {
        return std::tuple{window.addFilesAction()->isEnabled(), window.convertAllAction()->isEnabled(),
                          window.clearCompletedAction()->isEnabled()};
    };
    // Empty: a disabled shortcut does nothing.
    EXPECT_EQ(states(), std::tuple(true, false, false));
    QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
    QTest::qWait(50);
    EXPECT_EQ(runner->batches(), 0);

    model.addFiles({file("hold-a.jpg")}, false, std::nullopt);
    EXPECT_EQ(states(), std::tuple(true, true, false)) << "one queued";

    // The shortcut runs the command without the menu opening.
    QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return runner->isHolding(); }));
    EXPECT_EQ(states(), std::tuple(true, false, false)) << "running";
    QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);

    runner->release();
    ASSERT_TRUE(waitUntil([&] { return !model.isConverting(); }));
    EXPECT_EQ(runner->batches(), 1) << "no second batch from the disabled shortcut";
    // Convert All comes back once the batch's end has settled.
    EXPECT_TRUE(waitUntil([&] { return states() == std::tuple(true, true, true); })) << "one completed";

    QTest::keyClick(&window, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(model.jobs().empty());
    EXPECT_EQ(states(), std::tuple(true, false, false));

    nextMedia = {file("b.png")};
    QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(prompts.size(), 1U);
    EXPECT_EQ(model.jobs().size(), 1U);
}

// A batch that ends on its own turns Convert All on under a Ctrl+R, or a click on the menu item
// that was off when the person aimed at it; with every job done, the command reported "No pending
// jobs" as an error. Such a press does nothing, the item reads off meanwhile, and the command
// works again once the end has settled, as the toolbar's button does.
TEST_F(AppShellTest, ConvertAllPressedAsABatchEndsOnItsOwnDoesNothing) {
    using quilconvert::WorkspaceToolbar;
    auto app = makeApp();
    ConverterViewModel& model = app->viewModel();
    MainWindow& window = app->window();
    activate(window);
    QAction* convertAll = window.convertAllAction();
    QMenu* menu = window.fileMenu();
    QElapsedTimer sinceEnd;
    QObject::connect(&model, &ConverterViewModel::isConvertingChanged, &window, [&] {
        if (!model.isConverting()) {
            sinceEnd.start();
        }
    });
    const auto inTime = [&] { return sinceEnd.elapsed() < WorkspaceToolbar::swapSettleTime.count(); };

    for (const bool byMenu : {false, true}) {
        SCOPED_TRACE(byMenu ? "menu" : "Ctrl+R");
        model.clearAll();
        runner->rearm();
        model.addFiles({file("hold-a.jpg")}, false, std::nullopt);
        model.startConversion();
        ASSERT_TRUE(waitUntil([&] { return runner->isHolding(); }));
        const auto press = [&] {
            if (byMenu) {
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(convertAll).center());
            } else {
                QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
            }
        };
        if (byMenu) {
            // Opened while the batch runs: the item is off when the person aims at it.
            menu->popup(window.mapToGlobal(QPoint(20, 20)));
            ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
            EXPECT_FALSE(convertAll->isEnabled());
        }

        runner->release();
        ASSERT_TRUE(waitUntil([&] { return !model.isConverting(); }));
        const std::optional<std::string> summary = model.toastMessage();
        press();
        if (!inTime()) {
            GTEST_SKIP() << "the machine was too slow to press within the settle time";
        }
        EXPECT_FALSE(convertAll->isEnabled());
        EXPECT_EQ(model.toastMessage(), summary);
        EXPECT_EQ(runner->batches(), byMenu ? 2 : 1);
        if (byMenu) {
            EXPECT_TRUE(menu->isVisible()) << "a click on an item that is off leaves the menu open";
        }

        // Settled, the command takes presses again.
        ASSERT_TRUE(waitUntil([&] { return convertAll->isEnabled(); },
                              10 * static_cast<int>(WorkspaceToolbar::swapSettleTime.count())));
        press();
        EXPECT_EQ(toast(model), "No pending jobs in the queue.");
        menu->hide();
    }
}

TEST_F(AppShellTest, OpenedFilesAreQueuedOnceTheEventLoopRuns) {
    struct Case {
        std::vector<std::string> names;
        std::size_t jobs;
        std::string toast;
        bool raised;
    };
    for (const Case& c : std::vector<Case>{
             {{}, 0, "<none>", false},
             {{"bad.txt"}, 0, "No supported image, video, or audio files found.", true},
             {{"a.jpg"}, 1, "Added 1 file(s) to queue.", true},
         }) {
        SCOPED_TRACE(c.names.empty() ? "[]" : c.names[0]);
        auto app = makeApp();
        std::vector<fs::path> files;
        for (const std::string& name : c.names) {
            files.push_back(file(name));
        }
        app->delegate().openFiles(files);
        EXPECT_TRUE(app->viewModel().jobs().empty()) << "not before the event loop runs";
        QTest::qWait(20);
        EXPECT_EQ(app->viewModel().jobs().size(), c.jobs);
        EXPECT_EQ(toast(app->viewModel()), c.toast);
        EXPECT_EQ(app->window().isVisible(), c.raised);
        QTest::qWait(50);
        EXPECT_EQ(runner->batches(), 0) << "opened files are not converted";
    }
}

TEST_F(AppShellTest, TheLanguageMenuSwitchesTitlesAndStoresTheChoice) {
    auto app = makeApp();
    MainWindow& window = app->window();
    EXPECT_EQ(titles(window), (QStringList{"File", "Add Media Files...", "Convert All", "Clear Completed Jobs",
                                           "Language", "Quit"}));
    const QList<QAction*> entries = window.languageMenu()->actions();
    ASSERT_EQ(entries.size(), 2 + quilkit::QuilLanguage::caseCount);
    EXPECT_EQ(entries[0], window.systemLanguageAction());
    EXPECT_TRUE(entries[0]->text().startsWith("System Language ("));
    EXPECT_TRUE(entries[1]->isSeparator());

    QAction* turkish = nullptr;
    for (QAction* entry : entries) {
        if (entry->data().toString() == "tr") {
            turkish = entry;
        }
    }
    ASSERT_NE(turkish, nullptr);
    EXPECT_EQ(turkish->text(), QString::fromUtf8("Türkçe (Turkish)"));
    turkish->trigger();
    EXPECT_EQ(titles(window), (QStringList{"Dosya", QString::fromUtf8("Medya Dosyası Ekle..."),
                                           QString::fromUtf8("Tümünü Dönüştür"),
                                           QString::fromUtf8("Tamamlananları Temizle"), "Dil",
                                           QString::fromUtf8("Çık")}));
    EXPECT_EQ(toast(app->viewModel()), "Türkçe (Turkish)");
    EXPECT_EQ(quilkit::QuilLanguage::storedPreferenceCode(), "tr");
    EXPECT_TRUE(window.systemLanguageAction()->text().startsWith(QString::fromUtf8("Sistem Dili (")));
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8("QuilConvert \u2014 by Lumigrove")) << "fixed";

    window.systemLanguageAction()->trigger();
    EXPECT_EQ(quilkit::QuilLanguage::storedPreferenceCode(), "system");
    EXPECT_EQ(app->viewModel().language(), quilkit::QuilLanguage::systemResolved());
    EXPECT_EQ(toast(app->viewModel()), quilkit::QuilLanguage::systemResolved().displayName());
}

// File > Language marked no entry while the toolbar's menu checked the chosen one. Either menu
// used, both open on the same single mark: the system's entry while the preference follows it,
// otherwise the language chosen, and the toolbar's button names it.
TEST_F(AppShellTest, BothLanguageMenusMarkTheChoiceMadeInEither) {
    auto app = makeApp();
    MainWindow& window = app->window();
    window.showAndRaise();
    auto* button = window.findChild<quilkit::QuilLanguageMenuButton*>();
    ASSERT_NE(button, nullptr);
    const QString system = QString::fromLatin1(quilkit::QuilLanguage::systemPreferenceCode.data(),
                                               static_cast<qsizetype>(quilkit::QuilLanguage::systemPreferenceCode.size()));
    // Opens the menu as a click does (the toolbar's builds its entries then) and lists the marked
    // entries by the code each carries; the system's entry carries none in the File menu.
    const auto open = [&](QMenu* menu) {
        menu->popup(window.mapToGlobal(QPoint(40, 40)));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(menu));
    };
    const auto marked = [&](QMenu* menu) {
        open(menu);
        QStringList codes;
        for (QAction* entry : menu->actions()) {
            if (entry->isChecked()) {
                codes << (entry == window.systemLanguageAction() ? system : entry->data().toString());
            }
        }
        menu->hide();
        return codes;
    };
    const auto choose = [&](QMenu* menu, const QString& code) {
        open(menu);
        for (QAction* entry : menu->actions()) {
            if (entry == window.systemLanguageAction() ? code == system
                                                       : !entry->isSeparator() && entry->data().toString() == code) {
                menu->hide();
                entry->trigger();
                return;
            }
        }
        ADD_FAILURE() << "no entry " << code.toStdString();
    };

    EXPECT_EQ(marked(window.languageMenu()), QStringList{system}) << "a first start follows the system";
    EXPECT_EQ(marked(button->menu()), QStringList{system});
    struct Case {
        const char* menu;
        const char* code;
        const char* shown;
    };
    const std::string resolved = quilkit::QuilLanguage::systemResolved().rawValue();
    for (const Case& c : std::vector<Case>{{"file", "tr", "tr"},
                                           {"toolbar", "ar", "ar"},
                                           {"file", "system", resolved.c_str()},
                                           {"file", "de", "de"},
                                           {"toolbar", "system", resolved.c_str()},
                                           {"toolbar", "en", "en"},
                                           // The system's own language chosen by name is a choice,
                                           // not the system's entry.
                                           {"file", resolved.c_str(), resolved.c_str()}}) {
        SCOPED_TRACE(std::string(c.menu) + " " + c.code);
        choose(std::string_view(c.menu) == "file" ? window.languageMenu() : button->menu(), QString::fromLatin1(c.code));
        ASSERT_EQ(app->viewModel().language().rawValue(), c.shown);
        EXPECT_EQ(marked(window.languageMenu()), QStringList{QString::fromLatin1(c.code)});
        EXPECT_EQ(marked(button->menu()), QStringList{QString::fromLatin1(c.code)});
        EXPECT_EQ(button->language().rawValue(), c.shown);
    }
}

// The converter speaks English and Turkish only, but its version sheet runs right to left in
// Arabic; the main window and the tray's panel stayed left to right beside it. Chosen from the
// menu, Arabic turns every window of the app one way, and a left-to-right language turns them
// back.
TEST_F(AppShellTest, ArabicTurnsEveryWindowOneWay) {
    auto app = makeApp();
    MainWindow& window = app->window();
    window.showAndRaise();
    const auto choose = [&](const char* code) {
        for (QAction* entry : window.languageMenu()->actions()) {
            if (entry->data().toString() == QLatin1String(code)) {
                entry->trigger();
            }
        }
        // A new language gets a new version badge; the old one goes once its deletion is due.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    };
    const auto* badge = window.findChild<quilkit::QuilVersionBadgeButton*>();
    ASSERT_NE(badge, nullptr);
    for (const auto& [code, direction] : std::vector<std::pair<const char*, Qt::LayoutDirection>>{
             {"ar", Qt::RightToLeft}, {"tr", Qt::LeftToRight}, {"ar", Qt::RightToLeft}, {"en", Qt::LeftToRight}}) {
        SCOPED_TRACE(code);
        choose(code);
        ASSERT_EQ(app->viewModel().language().rawValue(), code);
        app->viewModel().setShowVersionLogsSheet(true);
        badge = window.findChild<quilkit::QuilVersionBadgeButton*>();
        ASSERT_TRUE(waitUntil([&] { return badge->dialog() != nullptr && badge->dialog()->isVisible(); }));
        EXPECT_EQ(badge->dialog()->findChild<quilkit::QuilVersionAndLogsView*>()->layoutDirection(), direction);
        EXPECT_EQ(window.layoutDirection(), direction);
        EXPECT_EQ(app->menuBarExtra().panel().layoutDirection(), direction);
        // Laid out that way too: the batch button on the side the reading ends.
        auto* convert = window.findChild<QWidget*>("convertButton");
        auto* brand = window.findChild<QWidget*>("versionBadge");
        EXPECT_EQ(convert->mapTo(&window, QPoint(0, 0)).x() < brand->mapTo(&window, QPoint(0, 0)).x(),
                  direction == Qt::RightToLeft);
        app->viewModel().setShowVersionLogsSheet(false);
        ASSERT_TRUE(waitUntil([&] { return badge->dialog() == nullptr || !badge->dialog()->isVisible(); }));
    }
}

// A menu taller than its screen wrapped into columns, which Qt lays out left to right in either
// direction: in Arabic the language menus' first column stood on the left, read last. Both
// language menus, the File menu's and the toolbar's, stay one column that scrolls to its end.
TEST_F(AppShellTest, TheLanguageMenusStayOneColumnInArabic) {
    auto app = makeApp();
    MainWindow& window = app->window();
    window.showAndRaise();
    for (QAction* entry : window.languageMenu()->actions()) {
        if (entry->data().toString() == QLatin1String("ar")) {
            entry->trigger();
        }
    }
    ASSERT_EQ(app->viewModel().language(), quilkit::QuilLanguage::ar);
    auto* button = window.findChild<quilkit::QuilLanguageMenuButton*>();
    ASSERT_NE(button, nullptr);
    struct Case {
        const char* name;
        QMenu* menu;
        QPoint at;
    };
    for (const Case& c : std::vector<Case>{{"File menu", window.languageMenu(), window.mapToGlobal(QPoint(40, 40))},
                                           {"toolbar", button->menu(), button->mapToGlobal(QPoint(0, button->height()))}}) {
        SCOPED_TRACE(c.name);
        c.menu->popup(c.at);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(c.menu));
        EXPECT_EQ(c.menu->layoutDirection(), Qt::RightToLeft);
        const QRect screen = c.menu->screen()->availableGeometry();
        std::set<int> columns;
        int rows = 0;
        for (QAction* entry : c.menu->actions()) {
            const QRect place = c.menu->actionGeometry(entry);
            columns.insert(place.left());
            rows += place.height();
        }
        ASSERT_GT(rows, screen.height()) << "the menu must be taller than the screen";
        EXPECT_EQ(columns.size(), 1U);
        EXPECT_LE(c.menu->height(), screen.height());
        // The keyboard takes the menu to its last entry, which scrolls into sight.
        QAction* last = c.menu->actions().back();
        QTest::keyClick(c.menu, Qt::Key_End);
        EXPECT_EQ(c.menu->activeAction(), last);
        EXPECT_TRUE(c.menu->rect().contains(c.menu->actionGeometry(last)));
        c.menu->hide();
    }
}

TEST_F(AppShellTest, ClosingTheWindowHidesItOnlyWhileATrayExists) {
    trayAvailable = true;
    auto app = makeApp();
    QSignalSpy quitting(app.get(), &QuilConvertApp::quitting);
    app->window().showAndRaise();
    EXPECT_TRUE(app->window().close());
    EXPECT_FALSE(app->window().isVisible());
    EXPECT_FALSE(app->hasQuit());
    // The tray's "Open Studio" brings the same window back, from its menu or from the panel,
    // and the panel gets out of the way.
    app->menuBarExtra().openStudioAction()->trigger();
    EXPECT_TRUE(app->window().isVisible());
    EXPECT_TRUE(app->window().close());
    app->menuBarExtra().togglePanel(QRect());
    quilconvert::MenuBarQuickView& panel = app->menuBarExtra().panel();
    ASSERT_TRUE(panel.isVisible());
    EXPECT_TRUE(panel.isWindow());
    // A popup would close before a drag from the file manager reaches it.
    EXPECT_EQ(panel.windowType(), Qt::Tool);
    EXPECT_TRUE(panel.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(panel.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QTest::mouseClick(panel.findChild<QWidget*>("openStudioButton"), Qt::LeftButton);
    EXPECT_FALSE(panel.isVisible());
    EXPECT_TRUE(app->window().isVisible());
    EXPECT_EQ(QApplication::topLevelWidgets().count(&app->window()), 1);

    // The tray went away meanwhile: nothing could bring a hidden window back, so closing quits.
    trayAvailable = false;
    EXPECT_TRUE(app->window().close());
    EXPECT_TRUE(app->hasQuit());
    EXPECT_EQ(quitting.count(), 1);
}

TEST_F(AppShellTest, ATrayFeedbackClickWithoutABrowserSaysSoInTheMainWindow) {
    trayAvailable = true;
    for (const bool windowOpen : {false, true}) {
        SCOPED_TRACE(windowOpen ? "the window is open" : "the window is closed");
        auto app = makeApp();
        quilconvert::MenuBarQuickView& panel = app->menuBarExtra().panel();
        if (windowOpen) {
            app->window().showAndRaise();
        } else {
            app->window().close();
        }
        app->menuBarExtra().togglePanel(QRect());
        ASSERT_TRUE(panel.isVisible());
        quilkit::QuilFeedbackService::setURLOpener([](const std::string&) { return false; });
        auto* feedback = panel.findChild<quilkit::QuilFeedbackButton*>("feedbackButton");
        ASSERT_NE(feedback, nullptr);
        QTest::mouseClick(feedback, Qt::LeftButton, {}, feedback->rect().center());
        quilkit::QuilFeedbackService::setURLOpener({});
        // The panel has no toast: the main window is where it is said, so it must be on screen.
        EXPECT_TRUE(app->window().isVisible());
        EXPECT_FALSE(panel.isVisible());
        EXPECT_EQ(toast(app->viewModel()), "No web browser could open the feedback page.");
        EXPECT_TRUE(app->viewModel().toastIsError());
        auto* toastHost = app->window().findChild<QWidget*>("toastHost");
        ASSERT_NE(toastHost, nullptr);
        EXPECT_TRUE(toastHost->isVisible());
    }
}

TEST_F(AppShellTest, TheTrayPanelClosesWhenAnotherWindowTakesOverUnlessADragIsComing) {
    auto app = makeApp();
    quilconvert::MenuBarExtra& extra = app->menuBarExtra();
    quilconvert::MenuBarQuickView& panel = extra.panel();
    std::atomic<bool> buttonHeld = false;
    extra.setPointerButtonsHeld([&] { return buttonHeld.load(); });
    QWidget elsewhere;
    elsewhere.resize(200, 100);
    elsewhere.show();
    const auto openPanel = [&] {
        extra.togglePanel(QRect());
        ASSERT_TRUE(panel.isVisible());
        QApplication::setActiveWindow(&panel);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    };
    const auto clickElsewhere = [&] {
        elsewhere.activateWindow();
        QApplication::setActiveWindow(&elsewhere);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
    };

    openPanel();
    clickElsewhere();
    EXPECT_TRUE(waitUntil([&] { return !panel.isVisible(); }, 2000)) << "a click elsewhere closes it";
    // The tray click that took the activation away does not open it again at once.
    extra.togglePanel(QRect());
    EXPECT_FALSE(panel.isVisible());

    // A button held elsewhere may be a drag on its way: the panel waits, and a drag that
    // reaches it keeps it open.
    QTest::qWait(500);
    openPanel();
    buttonHeld = true;
    clickElsewhere();
    QTest::qWait(300);
    EXPECT_TRUE(panel.isVisible());
    panel.dropHighlight().setIsTargeted(true);
    buttonHeld = false;
    QTest::qWait(300);
    EXPECT_TRUE(panel.isVisible()) << "a drag is over it";
    panel.dropHighlight().setIsTargeted(false);
    EXPECT_TRUE(waitUntil([&] { return panel.isActiveWindow(); }, 2000)) << "after the drop it is the active window";
    clickElsewhere();
    EXPECT_TRUE(waitUntil([&] { return !panel.isVisible(); }, 2000));

    // A press elsewhere that ends without reaching the panel closes it once released.
    QTest::qWait(500);
    openPanel();
    buttonHeld = true;
    clickElsewhere();
    QTest::qWait(300);
    EXPECT_TRUE(panel.isVisible());
    buttonHeld = false;
    EXPECT_TRUE(waitUntil([&] { return !panel.isVisible(); }, 2000));
}

TEST_F(AppShellTest, QuittingStopsARunningBatchFirst) {
    auto app = makeApp();
    ConverterViewModel& model = app->viewModel();
    model.addFiles({file("hold-a.jpg")}, false, std::nullopt);
    model.startConversion();
    ASSERT_TRUE(waitUntil([&] { return runner->isHolding(); }));

    QSignalSpy quitting(app.get(), &QuilConvertApp::quitting);
    app->menuBarExtra().quitAction()->trigger();
    EXPECT_EQ(quitting.count(), 1);
    EXPECT_FALSE(runner->isHolding()) << "the batch was stopped and joined before the loop ends";
    app->window().quitAction()->trigger();
    EXPECT_EQ(quitting.count(), 1) << "once";
}

TEST_F(AppShellTest, FilesFromALaterLaunchAreQueuedAndRaiseTheWindow) {
    auto app = makeApp();
    app->receiveArguments({QString::fromStdString(file("a.jpg").string())});
    QTest::qWait(20);
    ASSERT_EQ(app->viewModel().jobs().size(), 1U);
    EXPECT_EQ(app->viewModel().jobs()[0].sourceURL(), dir.path() / "a.jpg");
    EXPECT_TRUE(app->window().isVisible());
    EXPECT_EQ(runner->batches(), 0);

    // Without files (a plain second launch) the window only comes back.
    app->window().hide();
    app->receiveArguments({});
    EXPECT_TRUE(app->window().isVisible());
    EXPECT_EQ(app->viewModel().jobs().size(), 1U);

    // A relative path would name a file in this process's folder, not the sender's.
    app->window().hide();
    app->receiveArguments({"b.jpg"});
    QTest::qWait(20);
    EXPECT_EQ(app->viewModel().jobs().size(), 1U);
    EXPECT_TRUE(app->window().isVisible());
}

TEST_F(AppShellTest, ALaterLaunchHandsItsFilesOverTheChannel) {
    auto app = makeApp();
    const QString identifier = QString(QuilConvertApp::bundleIdentifier) + ".test";
    quilkit::QuilSingleInstanceChannel primary(identifier);
    ASSERT_TRUE(primary.becomePrimary());
    app->listen(primary);

    quilkit::QuilSingleInstanceChannel later(identifier);
    ASSERT_FALSE(later.becomePrimary());
    std::atomic<int> sent{-1};
    std::thread launch([&] { sent = later.sendToPrimary({QString::fromStdString(file("a.jpg").string())}) ? 1 : 0; });
    const bool queued = waitUntil([&] { return sent.load() != -1 && app->viewModel().jobs().size() == 1; });
    launch.join();
    ASSERT_TRUE(queued);
    EXPECT_EQ(sent.load(), 1);
    EXPECT_EQ(app->viewModel().jobs()[0].sourceURL(), dir.path() / "a.jpg");
    EXPECT_TRUE(app->window().isVisible());
}

TEST_F(AppShellTest, AnAppThatIsQuittingLeavesALaterLaunchToRunInItsPlace) {
    auto app = makeApp();
    const QString identifier = QString(QuilConvertApp::bundleIdentifier) + ".quitting";
    quilkit::QuilSingleInstanceChannel primary(identifier);
    ASSERT_TRUE(primary.becomePrimary());
    app->listen(primary);

    // Quitting can take seconds (the running conversions stop first); a launch meanwhile would
    // hand its files to an app that never opens them.
    app->quit();
    quilkit::QuilSingleInstanceChannel later(identifier);
    EXPECT_TRUE(later.becomePrimary());
    EXPECT_TRUE(later.isListening());
}

TEST(QuilConvertAppArguments, FilesAreTheArgumentsAfterTheProgram) {
    const fs::path cwd = fs::current_path();
    struct Case {
        QStringList arguments;
        std::vector<fs::path> files;
    };
    for (const Case& c : std::vector<Case>{
             {{"QuilConvertApp"}, {}},
             {{"QuilConvertApp", "--"}, {}},
             {{"QuilConvertApp", "/tmp/a.jpg", "b/../c.mov"}, {"/tmp/a.jpg", cwd / "c.mov"}},
             {{"QuilConvertApp", "--", "-odd.jpg", "--"}, {cwd / "-odd.jpg", cwd / "--"}},
         }) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        EXPECT_EQ(QuilConvertApp::filesFromArguments(c.arguments), c.files);
    }
}

TEST(QuitSignalWatcher, DeliversQuitSignalsThroughTheEventLoop) {
    struct sigaction before {};
    ::sigaction(SIGHUP, nullptr, &before);
    {
        quilconvert::QuitSignalWatcher watcher;
        EXPECT_THROW(quilconvert::QuitSignalWatcher second, std::logic_error);
        QSignalSpy received(&watcher, &quilconvert::QuitSignalWatcher::received);
        for (const int signalNumber : {SIGHUP, SIGTERM, SIGINT}) {
            ASSERT_EQ(::raise(signalNumber), 0);
        }
        EXPECT_EQ(received.count(), 0) << "nothing happens inside the handler";
        ASSERT_TRUE(QTest::qWaitFor([&] { return received.count() == 3; }, waitMs));
        EXPECT_EQ(received[0][0].toInt(), SIGHUP);
        EXPECT_EQ(received[1][0].toInt(), SIGTERM);
        EXPECT_EQ(received[2][0].toInt(), SIGINT);
    }
    struct sigaction after {};
    ::sigaction(SIGHUP, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler) << "the previous handler is back";
    quilconvert::QuitSignalWatcher again;
}

// Starting libvips and connecting to the display take a moment before the watcher can exist; a
// quit signal then ended the app by its default action (status 143) where one a moment later
// quits it cleanly. Held from the first line of main, it reaches the first watcher made.
TEST(QuitSignalWatcher, HoldsQuitSignalsFromBeforeTheWatcherUntilOneExists) {
    struct sigaction before {};
    ::sigaction(SIGTERM, nullptr, &before);
    quilconvert::QuitSignalWatcher::holdUntilWatched();
    // Neither ends this process.
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_EQ(::raise(SIGHUP), 0);
    {
        quilconvert::QuitSignalWatcher watcher;
        QSignalSpy received(&watcher, &quilconvert::QuitSignalWatcher::received);
        ASSERT_TRUE(QTest::qWaitFor([&] { return received.count() == 2; }, waitMs));
        std::set<int> numbers{received[0][0].toInt(), received[1][0].toInt()};
        EXPECT_EQ(numbers, (std::set<int>{SIGHUP, SIGTERM}));
        // One arriving now goes the usual way.
        ASSERT_EQ(::raise(SIGINT), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return received.count() == 3; }, waitMs));
        EXPECT_EQ(received[2][0].toInt(), SIGINT);
        QTest::qWait(50);
        EXPECT_EQ(received.count(), 3) << "each signal once";
    }
    struct sigaction after {};
    ::sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler) << "the handler from before the hold is back";
}

// A launch that hands its files over lets its watcher go before any event loop runs. A quit
// signal the watcher caught until then stayed in its pipe and was lost with it: a launch that
// went on to become the app (the running one was quitting) then never quit.
TEST(QuitSignalWatcher, GivesUpTheSignalsNoEventLoopHasDeliveredYet) {
    quilconvert::QuitSignalWatcher watcher;
    QSignalSpy received(&watcher, &quilconvert::QuitSignalWatcher::received);
    EXPECT_TRUE(watcher.takePending().empty());
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_EQ(::raise(SIGHUP), 0);
    EXPECT_EQ(watcher.takePending(), (std::vector<int>{SIGTERM, SIGHUP}));
    QTest::qWait(50);
    EXPECT_EQ(received.count(), 0) << "a signal taken is not delivered as well";
    EXPECT_TRUE(watcher.takePending().empty());
    // One arriving afterwards still goes the usual way.
    ASSERT_EQ(::raise(SIGINT), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.count() == 1; }, waitMs));
    EXPECT_EQ(received[0][0].toInt(), SIGINT);
}

TEST(QuickPanelPlacement, SitsAtTheIconOrThePointerAndStaysOnScreen) {
    const QRect screen(0, 0, 1600, 1000);
    const QSize panel(310, 400);
    struct Case {
        const char* name;
        QRect icon;
        QPoint cursor;
        QPoint topLeft;
    };
    for (const Case& c : std::vector<Case>{
             {"under a top tray icon", QRect(800, 0, 24, 24), {}, {656, 28}},
             {"above a bottom tray icon", QRect(800, 976, 24, 24), {}, {656, 572}},
             {"kept inside the right edge", QRect(1576, 0, 24, 24), {}, {1290, 28}},
             {"kept inside the left edge", QRect(0, 0, 24, 24), {}, {0, 28}},
             {"near the pointer without a geometry", QRect(), {300, 200}, {145, 205}},
             {"pointer at the bottom edge", QRect(), {1599, 999}, {1290, 595}},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quilconvert::MenuBarExtra::panelTopLeft(c.icon, c.cursor, panel, screen), c.topLeft);
    }
}

TEST(DesktopEntry, ListsTheMediaTypeOfEveryExtensionTheAppOpens) {
    QFile entry(QUIL_TEST_SOURCE_DIR "/Resources/com.lumigrove.quilconvert.desktop");
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    std::set<QString> listed;
    QString exec;
    for (const QString& line : QString::fromUtf8(entry.readAll()).split('\n')) {
        if (line.startsWith("MimeType=")) {
            for (const QString& type : line.mid(9).split(';', Qt::SkipEmptyParts)) {
                listed.insert(type);
            }
        } else if (line.startsWith("Exec=")) {
            exec = line.mid(5);
        }
    }
    EXPECT_EQ(exec, "QuilConvertApp %F");

    // The MIME database has no type for .caf, and names .ts a translation file first.
    std::set<QString> expected{"audio/x-caf", "video/mp2t"};
    const QMimeDatabase database;
    for (const std::string& extension : quilconvert::MediaKind::allSupportedExtensions()) {
        for (const QMimeType& type : database.mimeTypesForFileName(QString::fromStdString("x." + extension))) {
            const QString name = type.name();
            if (name.startsWith("image/") || name.startsWith("video/") || name.startsWith("audio/")) {
                expected.insert(name);
            }
        }
    }
    EXPECT_EQ(listed, expected);
    for (const QString& type : listed) {
        EXPECT_TRUE(type.startsWith("image/") || type.startsWith("video/") || type.startsWith("audio/")) << type.toStdString();
    }
}

} // namespace
} // namespace quiltest
