/*
 * Exercises QuilAppMenuController through real Qt widgets and GoogleTest. Each test builds a
 * controller from baseConfig, sometimes adding settings, edit overrides, file items or custom
 * menus, and then reads the resulting QMenus back as plain title lists through the entries,
 * titles, entry and topMenu helpers. State that comes from closures (hidden, enabled, titles,
 * submenu contents) is refreshed only when menuNeedsUpdate or aboutToShow runs, so tests change
 * captured variables first and refresh before they compare. Focus-sensitive checks use an active
 * FocusWindow. The feedback URL opener, the preferred languages provider and stored defaults are
 * process-wide, so the tests that set them clear them again.
 */
#include "QuilKit/Cloud/Feedback/QuilFeedbackService.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"
#include "QuilKit/UI/Menu/QuilAppMenuController.hpp"
#include "QuilKit/UI/Menu/QuilMenuElement.hpp"
#include "QuilKit/Utilities/QuilDefaults.hpp"
#include "QuilKit/Utilities/QuilNotificationCenter.hpp"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "Support/StillRunningThread.hpp"

#include <memory>
#include <string>
#include <vector>

using namespace quilkit;

namespace {

using Config = QuilAppMenuController::Configuration;

// Minimal configuration every test starts from. It sets an English language and the app name that
// the expected Hide and Quit titles embed. It also sets a close-window key of "w" with command,
// which the shortcut tests expect to show up as Ctrl+W.
Config baseConfig() {
    Config config;
    config.appName = "QuilTest";
    config.language = [] { return QuilLanguage(QuilLanguage::en); };
    config.closeWindowKeyEquivalent = "w";
    config.closeWindowModifiers = QuilModifierFlags::command;
    return config;
}

// Qt writes a literal ampersand in action text as "&&". Collapsing it lets expectations such as
// "First & only" compare against the text a person sees. A single "&" is left as it is.
QString plain(QString text) { return text.replace(QStringLiteral("&&"), QStringLiteral("&")); }

// The menu's entries as a person reads them: visible titles, "-" for a separator.
std::vector<QString> entries(QMenu* menu, bool visibleOnly = true) {
    std::vector<QString> result;
    for (QAction* action : menu->actions()) {
        // Hidden actions are skipped by default, so an entry whose condition hides it vanishes
        // from the list. Pass false to list every action.
        if (visibleOnly && !action->isVisible()) {
            continue;
        }
        result.push_back(action->isSeparator() ? QStringLiteral("-") : plain(action->text()));
    }
    return result;
}

// Top-level menu titles, in the controller's order, with ampersand escaping collapsed.
std::vector<QString> titles(const QuilAppMenuController& controller) {
    std::vector<QString> result;
    for (QMenu* menu : controller.menus()) {
        result.push_back(plain(menu->title()));
    }
    return result;
}

// Returns the first action whose displayed text equals title, whether hidden or not, so tests can
// reach entries that are currently invisible. Returns nullptr when nothing matches.
QAction* entry(QMenu* menu, const QString& title) {
    for (QAction* action : menu->actions()) {
        if (plain(action->text()) == title) {
            return action;
        }
    }
    return nullptr;
}

// Matches on the current displayed title, so after a language change a caller must look the menu
// up by its translated title.
QMenu* topMenu(const QuilAppMenuController& controller, const QString& title) {
    for (QMenu* menu : controller.menus()) {
        if (plain(menu->title()) == title) {
            return menu;
        }
    }
    return nullptr;
}

// A window with a text field and a button, active, so focus and shortcuts behave as on a desktop.
struct FocusWindow {
    QMainWindow window;
    // Created during member initialisation so the constructor can place it in the layout. The
    // window then owns it.
    QLineEdit* field = new QLineEdit;
    QPushButton* button = new QPushButton(QStringLiteral("Button"));

    FocusWindow() {
        auto* central = new QWidget;
        auto* column = new QVBoxLayout(central);
        column->addWidget(field);
        column->addWidget(button);
        // Strong focus lets focusButton take focus away from the text field, which is how tests
        // make isTextInputFocused false.
        button->setFocusPolicy(Qt::StrongFocus);
        window.setCentralWidget(central);
        window.setWindowTitle(QStringLiteral("Focus window"));
        window.resize(320, 200);
        window.show();
        window.activateWindow();
        // Both calls are made because focus handling and application shortcuts respond only in the
        // active window. The expectation reports a failure if activation never arrives.
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    void focusField() {
        field->setFocus();
        // Processing events lets the focus change settle before the caller queries focus or sends
        // keys.
        QApplication::processEvents();
    }
    void focusButton() {
        button->setFocus();
        QApplication::processEvents();
    }
};

} // namespace

TEST(AppMenuController, ApplicationMenuBeginsWithSettingsOnlyWhenItCanOpen) {
    struct Case {
        const char* name;
        bool withSettings;
        std::optional<std::string> settingsTitle;
        std::vector<QString> expected;
    };
    // Entries that follow the optional settings group in every case.
    const std::vector<QString> rest{QStringLiteral("Send Feedback & Ideas…"), QStringLiteral("-"),
                                    QStringLiteral("Hide QuilTest"), QStringLiteral("Show All"), QStringLiteral("-"),
                                    QStringLiteral("Quit QuilTest")};
    // Expected list when settings is shown: its title, a separator, then rest.
    auto with = [&rest](QString first) {
        std::vector<QString> all{std::move(first), QStringLiteral("-")};
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    };
    // The "title unused" case shows that a title without a handler adds nothing. The "default
    // title" case shows that a handler without a title gets "Settings…".
    for (const Case& c : {Case{"none", false, std::nullopt, rest}, Case{"title unused", false, "Preferences…", rest},
                          Case{"default title", true, std::nullopt, with(QStringLiteral("Settings…"))},
                          Case{"own title", true, "Preferences…", with(QStringLiteral("Preferences…"))}}) {
        SCOPED_TRACE(c.name);
        int opened = 0;
        Config config = baseConfig();
        if (c.withSettings) {
            config.onOpenSettings = [&opened] { ++opened; };
        }
        if (c.settingsTitle) {
            config.settingsTitle = [title = *c.settingsTitle] { return title; };
        }
        QuilAppMenuController controller(std::move(config));
        QMenu* app = controller.menus().front();
        EXPECT_EQ(app->title(), QStringLiteral("QuilTest"));
        EXPECT_EQ(entries(app), c.expected);
        // Command in the configuration appears as Ctrl in Qt key sequences.
        EXPECT_EQ(entry(app, QStringLiteral("Hide QuilTest"))->shortcut(), QKeySequence(QStringLiteral("Ctrl+H")));
        EXPECT_EQ(entry(app, QStringLiteral("Quit QuilTest"))->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
        if (c.withSettings) {
            // When present, settings is the first action, and triggering it must call the handler
            // exactly once.
            QAction* settings = app->actions().front();
            EXPECT_EQ(settings->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
            settings->trigger();
            EXPECT_EQ(opened, 1);
        }
    }
}

TEST(AppMenuController, FeedbackEntryOpensTheFeatureFeedbackPage) {
    std::vector<std::string> opened;
    // Records the requested URL instead of launching anything, and reports success.
    QuilFeedbackService::setURLOpener([&opened](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    QuilAppMenuController controller(baseConfig());
    entry(controller.menus().front(), QStringLiteral("Send Feedback & Ideas…"))->trigger();
    // The opener is process-wide, so it is cleared before any assertion can abort the test and
    // leave it set for later tests.
    QuilFeedbackService::setURLOpener(nullptr);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_NE(opened.front().find("feature"), std::string::npos) << opened.front();
}

TEST(AppMenuController, FeedbackEntrySaysSoWhenNoBrowserTakesThePage) {
    // Both opener results are tried. The opener is asked once either way, and
    // feedbackBrowserUnavailable is expected only when it returns false.
    for (const bool browserTakesIt : {true, false}) {
        SCOPED_TRACE(browserTakesIt ? "a browser opens it" : "no browser");
        int asked = 0;
        QuilFeedbackService::setURLOpener([&](const std::string&) {
            ++asked;
            return browserTakesIt;
        });
        QuilAppMenuController controller(baseConfig());
        int said = 0;
        QObject::connect(&controller, &QuilAppMenuController::feedbackBrowserUnavailable, [&] { ++said; });
        entry(controller.menus().front(), QStringLiteral("Send Feedback & Ideas…"))->trigger();
        QuilFeedbackService::setURLOpener(nullptr);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(said, browserTakesIt ? 0 : 1);
    }
}

TEST(AppMenuController, TopLevelMenusAppearInOrderAndFileOnlyWithEntries) {
    {
        // With no file items and no custom menus, only the application, Edit and Window menus
        // exist.
        QuilAppMenuController controller(baseConfig());
        EXPECT_EQ(titles(controller), (std::vector<QString>{QStringLiteral("QuilTest"), QStringLiteral("Edit"),
                                                            QStringLiteral("Window")}));
    }
    Config config = baseConfig();
    // One file item is enough to make the File menu appear, right after the application menu.
    config.fileMenuItems.emplace_back(QuilMenuItem{.title = [] { return std::string("Open…"); }, .keyEquivalent = "o",
                                                   .modifiers = QuilModifierFlags::command, .action = [] {}});
    // Custom menus sit between Edit and Window in the order they were added. Their titles may be
    // plain strings or closures, and View is listed even with no elements.
    config.customMenus.emplace_back("Tools", std::vector<QuilMenuElement>{QuilMenuDivider{}});
    config.customMenus.emplace_back([] { return std::string("View"); }, std::vector<QuilMenuElement>{});
    QuilAppMenuController controller(std::move(config));
    EXPECT_EQ(titles(controller),
              (std::vector<QString>{QStringLiteral("QuilTest"), QStringLiteral("File"), QStringLiteral("Edit"),
                                    QStringLiteral("Tools"), QStringLiteral("View"), QStringLiteral("Window")}));
    // Window is the last menu, and it is the same QMenu that windowsMenu returns.
    EXPECT_EQ(controller.menus().back(), controller.windowsMenu());
    EXPECT_EQ(entry(topMenu(controller, QStringLiteral("File")), QStringLiteral("Open…"))->shortcut(),
              QKeySequence(QStringLiteral("Ctrl+O")));
}

TEST(AppMenuController, EditMenuWithoutOverridesHasSixStandardEntries) {
    QuilAppMenuController controller(baseConfig());
    QMenu* edit = topMenu(controller, QStringLiteral("Edit"));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(entries(edit), (std::vector<QString>{QStringLiteral("Undo"), QStringLiteral("Redo"), QStringLiteral("-"),
                                                   QStringLiteral("Cut"), QStringLiteral("Copy"), QStringLiteral("Paste"),
                                                   QStringLiteral("Select All")}));
    struct Case { const char* title; const char* keys; };
    for (const Case& c : {Case{"Undo", "Ctrl+Z"}, Case{"Redo", "Ctrl+Shift+Z"}, Case{"Cut", "Ctrl+X"},
                          Case{"Copy", "Ctrl+C"}, Case{"Paste", "Ctrl+V"}, Case{"Select All", "Ctrl+A"}}) {
        EXPECT_EQ(entry(edit, QString::fromLatin1(c.title))->shortcut(), QKeySequence(QString::fromLatin1(c.keys)))
            << c.title;
    }

    // Handled by the focused field itself.
    FocusWindow window;
    window.field->setText(QStringLiteral("some text"));
    window.focusField();
    // With nothing selected, Cut and Copy are still expected to be enabled while the field has
    // focus.
    window.field->deselect();
    controller.menuNeedsUpdate(edit);
    for (const char* title : {"Undo", "Redo", "Cut", "Copy", "Paste", "Select All"}) {
        EXPECT_TRUE(entry(edit, QString::fromLatin1(title))->isEnabled()) << title;
    }
    // With no override, Select All must reach the focused field, which selects its whole text.
    entry(edit, QStringLiteral("Select All"))->trigger();
    EXPECT_EQ(window.field->selectedText(), QStringLiteral("some text"));
}

TEST(AppMenuController, DuplicateSitsBetweenPasteAndSelectAllAndAlwaysCallsItsOverride) {
    int duplicates = 0;
    Config config = baseConfig();
    // Only duplicate is overridden, and that alone adds a Duplicate entry between Paste and Select
    // All.
    config.editOverrides = QuilEditMenuOverrides{.duplicate = [&duplicates] { ++duplicates; }};
    QuilAppMenuController controller(std::move(config));
    QMenu* edit = topMenu(controller, QStringLiteral("Edit"));
    EXPECT_EQ(entries(edit), (std::vector<QString>{QStringLiteral("Undo"), QStringLiteral("Redo"), QStringLiteral("-"),
                                                   QStringLiteral("Cut"), QStringLiteral("Copy"), QStringLiteral("Paste"),
                                                   QStringLiteral("Duplicate"), QStringLiteral("Select All")}));
    QAction* duplicate = entry(edit, QStringLiteral("Duplicate"));
    EXPECT_EQ(duplicate->shortcut(), QKeySequence(QStringLiteral("Ctrl+D")));
    FocusWindow window;
    window.focusField();
    // A text field has focus, yet Duplicate must still call the override rather than defer to the
    // field.
    ASSERT_TRUE(QuilAppMenuController::isTextInputFocused());
    duplicate->trigger();
    EXPECT_EQ(duplicates, 1);
}

TEST(AppMenuController, UndoOverrideLeavesAFocusedFieldItsOwnUndo) {
    int undos = 0;
    bool canUndo = false;
    Config config = baseConfig();
    // canUndo reads a captured flag so the test can change it between refreshes.
    config.editOverrides = QuilEditMenuOverrides{.undo = [&undos] { ++undos; }, .canUndo = [&canUndo] { return canUndo; }};
    QuilAppMenuController controller(std::move(config));
    QMenu* edit = topMenu(controller, QStringLiteral("Edit"));
    QAction* undo = entry(edit, QStringLiteral("Undo"));

    FocusWindow window;
    window.focusField();
    // Typing gives the field its own undo history to act on.
    QTest::keyClicks(window.field, QStringLiteral("abc"));
    ASSERT_EQ(window.field->text(), QStringLiteral("abc"));
    // While a field has focus, validation follows the field and ignores canUndo, which is false
    // here.
    EXPECT_TRUE(controller.validateMenuItem(undo)) << "enabled for the field even though canUndo says no";
    undo->trigger();
    EXPECT_EQ(undos, 0);
    EXPECT_EQ(window.field->text(), QString()) << "the field undid its typing";

    // With the button focused, no text input has focus, so Undo now follows canUndo in both the
    // refreshed enabled state and validateMenuItem.
    window.focusButton();
    ASSERT_FALSE(QuilAppMenuController::isTextInputFocused());
    for (const bool allowed : {false, true}) {
        canUndo = allowed;
        controller.menuNeedsUpdate(edit);
        EXPECT_EQ(undo->isEnabled(), allowed);
        EXPECT_EQ(controller.validateMenuItem(undo), allowed);
    }
    // canUndo is still true from the last loop pass, so the override runs once.
    undo->trigger();
    EXPECT_EQ(undos, 1);
    canUndo = false;
    // The action is still enabled from the last refresh. The override staying uncalled therefore
    // shows that triggering checks canUndo again.
    undo->trigger();
    EXPECT_EQ(undos, 1) << "the rules hold also when the entry is run directly";
}

TEST(AppMenuController, AnEmptyKeyGivesNoShortcutWhateverTheModifiers) {
    Config config = baseConfig();
    config.closeWindowKeyEquivalent = "";
    // Modifiers alone never make a shortcut: an empty key gives none even with command and shift.
    config.closeWindowModifiers = QuilModifierFlags::command | QuilModifierFlags::shift;
    config.customMenus.emplace_back(
        "Tools", std::vector<QuilMenuElement>{QuilMenuItem{.title = [] { return std::string("Run"); },
                                                           .keyEquivalent = "",
                                                           .modifiers = QuilModifierFlags::command,
                                                           .action = [] {}}});
    QuilAppMenuController controller(std::move(config));
    EXPECT_TRUE(entry(controller.windowsMenu(), QStringLiteral("Close Window"))->shortcut().isEmpty());
    EXPECT_TRUE(entry(topMenu(controller, QStringLiteral("Tools")), QStringLiteral("Run"))->shortcut().isEmpty());

    // A controller with the base config's "w" key, for contrast.
    QuilAppMenuController withKey(baseConfig());
    EXPECT_EQ(entry(withKey.windowsMenu(), QStringLiteral("Close Window"))->shortcut(),
              QKeySequence(QStringLiteral("Ctrl+W")));
    // Minimize gets Ctrl+M even though the configuration names no key for it.
    EXPECT_EQ(entry(withKey.windowsMenu(), QStringLiteral("Minimize"))->shortcut(), QKeySequence(QStringLiteral("Ctrl+M")));
}

// keySequence turns command into Ctrl, option into Alt and control into Meta. An uppercase letter
// adds Shift, as "Z" gives Ctrl+Shift+Z. Special characters map to named keys, as "\r" gives
// Return. An empty key or a key of more than one character gives an empty sequence.
TEST(AppMenuController, KeyEquivalentsMapThroughTheTable) {
    struct Case { const char* key; QuilModifierFlags modifiers; const char* expected; };
    const QuilModifierFlags command = QuilModifierFlags::command;
    for (const Case& c : {Case{"z", command, "Ctrl+Z"}, Case{"Z", command, "Ctrl+Shift+Z"},
                          Case{",", command, "Ctrl+,"}, Case{"\r", command, "Ctrl+Return"},
                          Case{"\x1b", {}, "Esc"}, Case{"\x7f", QuilModifierFlags::option, "Alt+Backspace"},
                          Case{"\xef\x9c\x80", command, "Ctrl+Up"}, Case{"←", QuilModifierFlags::control, "Meta+Left"},
                          Case{"d", command | QuilModifierFlags::shift | QuilModifierFlags::option | QuilModifierFlags::control,
                               "Ctrl+Shift+Alt+Meta+D"},
                          Case{"1", QuilModifierFlags::option, "Alt+1"}, Case{"", command, ""},
                          Case{"ab", command, ""}}) {
        SCOPED_TRACE(c.key);
        // On failure the message prints the sequence actually produced, since the raw key may not
        // be printable.
        EXPECT_EQ(QuilAppMenuController::keySequence(c.key, c.modifiers), QKeySequence(QString::fromUtf8(c.expected)))
            << QuilAppMenuController::keySequence(c.key, c.modifiers).toString().toStdString();
    }
}

TEST(AppMenuController, HiddenEntriesAndDividersFollowTheirConditions) {
    bool hidden = true;
    bool enabled = false;
    int runs = 0;
    Config config = baseConfig();
    // One hidden flag governs both the divider and Secret, so they appear and vanish together.
    config.customMenus.emplace_back(
        "Tools",
        std::vector<QuilMenuElement>{
            QuilMenuItem{.title = [] { return std::string("Shown"); }, .isEnabled = [&enabled] { return enabled; },
                         .action = [&runs] { ++runs; }},
            QuilMenuDivider{.isHidden = [&hidden] { return hidden; }},
            QuilMenuItem{.title = [] { return std::string("Secret"); }, .isHidden = [&hidden] { return hidden; },
                         .action = [&runs] { runs += 10; }}});
    QuilAppMenuController controller(std::move(config));
    QMenu* tools = topMenu(controller, QStringLiteral("Tools"));
    QAction* secret = entry(tools, QStringLiteral("Secret"));

    controller.menuNeedsUpdate(tools);
    // Hidden Secret and the hidden divider drop out of the visible list, while Shown stays but is
    // disabled.
    EXPECT_EQ(entries(tools), std::vector<QString>{QStringLiteral("Shown")});
    EXPECT_FALSE(secret->isEnabled());
    EXPECT_FALSE(entry(tools, QStringLiteral("Shown"))->isEnabled());
    secret->trigger();
    entry(tools, QStringLiteral("Shown"))->trigger();
    // Secret would add 10 and Shown would add 1, so runs staying at 0 shows that neither ran.
    EXPECT_EQ(runs, 0) << "hidden and disabled entries do not run, whatever fires them";

    // After both flags change, a refresh brings back the divider and Secret and enables the
    // entries.
    hidden = false;
    enabled = true;
    controller.menuNeedsUpdate(tools);
    EXPECT_EQ(entries(tools), (std::vector<QString>{QStringLiteral("Shown"), QStringLiteral("-"), QStringLiteral("Secret")}));
    EXPECT_TRUE(secret->isEnabled());
    secret->trigger();
    EXPECT_EQ(runs, 10);
}

TEST(AppMenuController, SubmenusAreProducedAnewOnEveryOpening) {
    int builds = 0;
    int oldRuns = 0;
    Config config = baseConfig();
    config.customMenus.emplace_back(
        "Tools", std::vector<QuilMenuElement>{QuilMenuSubmenu{
                     .title = [] { return std::string("Recent"); },
                     .items =
                         [&builds, &oldRuns] {
                             // Each build numbers its single entry. The title tells which build
                             // the menu shows, and the action adds that number to oldRuns.
                             const int generation = ++builds;
                             return std::vector<QuilMenuElement>{QuilMenuItem{
                                 .title = [generation] { return "Generation " + std::to_string(generation); },
                                 .action = [&oldRuns, generation] { oldRuns += generation; }}};
                         }}});
    QuilAppMenuController controller(std::move(config));
    QMenu* tools = topMenu(controller, QStringLiteral("Tools"));
    QMenu* recent = entry(tools, QStringLiteral("Recent"))->menu();
    ASSERT_NE(recent, nullptr);
    // The first build has already happened by the time the submenu is first read.
    EXPECT_EQ(entries(recent), std::vector<QString>{QStringLiteral("Generation 1")});
    // QPointer becomes null when the action is deleted, which is how the test sees the old entry
    // discarded.
    QPointer<QAction> first = recent->actions().front();

    // Refreshing the submenu calls items again and replaces every entry.
    controller.menuNeedsUpdate(recent);
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(entries(recent), std::vector<QString>{QStringLiteral("Generation 2")});
    EXPECT_TRUE(first.isNull()) << "the old entry and its binding are gone";
    // Triggering adds 2, so the visible entry is bound to the second build's action.
    recent->actions().front()->trigger();
    EXPECT_EQ(oldRuns, 2);
}

TEST(AppMenuController, TurkishTitlesShowWhenMenusOpenAndTopLevelTitlesFollowTheNotification) {
    QuilLanguage language = QuilLanguage::en;
    Config config = baseConfig();
    config.language = [&language] { return language; };
    config.fileMenuItems.emplace_back(QuilMenuItem{.title = [] { return std::string("Open"); }, .action = [] {}});
    QuilAppMenuController controller(std::move(config));
    // Changing the captured language alone is not enough. Posting the notification on this thread
    // has retitled the top-level menus by the time post returns.
    language = QuilLanguage::tr;
    QuilNotificationCenter::defaultCenter().post(std::string(QuilLanguage::didChangeNotification), QuilLanguage(QuilLanguage::tr));
    // The application menu keeps the app name, while File, Edit and Window are translated.
    EXPECT_EQ(titles(controller), (std::vector<QString>{QStringLiteral("QuilTest"), QStringLiteral("Dosya"),
                                                        QString::fromUtf8("Düzen"), QStringLiteral("Pencere")}));

    // Entries inside a menu are retitled only when that menu is refreshed, as happens on opening.
    controller.menuNeedsUpdate(controller.windowsMenu());
    const std::vector<QString> window = entries(controller.windowsMenu());
    // Only the first four entries are compared, because the rest of the list depends on which
    // windows exist.
    ASSERT_GE(window.size(), 4u);
    EXPECT_EQ(std::vector<QString>(window.begin(), window.begin() + 4),
              (std::vector<QString>{QString::fromUtf8("Küçült"), QStringLiteral("Pencereyi Kapat"), QStringLiteral("-"),
                                    QString::fromUtf8("Tümünü Öne Getir")}));
    QMenu* app = controller.menus().front();
    controller.menuNeedsUpdate(app);
    // No settings handler is configured, so the Turkish application menu starts with the feedback
    // entry.
    EXPECT_EQ(entries(app), (std::vector<QString>{QString::fromUtf8("Geri Bildirim & Fikir Gönder…"), QStringLiteral("-"),
                                                  QString::fromUtf8("QuilTest Uygulamasını Gizle"),
                                                  QString::fromUtf8("Tümünü Göster"), QStringLiteral("-"),
                                                  QString::fromUtf8("QuilTest Uygulamasından Çık")}));
    EXPECT_EQ(app->title(), QStringLiteral("QuilTest"));
    // The Edit menu must now be looked up by its translated title.
    QMenu* edit = topMenu(controller, QString::fromUtf8("Düzen"));
    controller.menuNeedsUpdate(edit);
    EXPECT_EQ(entries(edit).front(), QStringLiteral("Geri Al"));
}

TEST(AppMenuController, TopLevelTitlesFollowANotificationPostedByAThreadThatGoesOnRunning) {
    QuilLanguage language = QuilLanguage::en;
    Config config = baseConfig();
    config.language = [&language] { return language; };
    QuilAppMenuController controller(std::move(config));
    // The menus were built in English, and only the notification posted below may retitle them.
    language = QuilLanguage::tr;
    // Not joined before the titles are read: only the queued refresh carries what the poster
    // made for it to the GUI thread.
    quiltest::StillRunningThread poster([] {
        QuilNotificationCenter::defaultCenter().post(std::string(QuilLanguage::didChangeNotification),
                                                     QuilLanguage(QuilLanguage::tr));
    });
    ASSERT_TRUE(poster.waitUntilWorkDone());
    const std::vector<QString> turkish{QStringLiteral("QuilTest"), QString::fromUtf8("Düzen"), QStringLiteral("Pencere")};
    // The refresh posted from the other thread is handled by the GUI event loop. qWaitFor keeps
    // that loop running for up to 30 seconds until the titles turn Turkish.
    EXPECT_TRUE(QTest::qWaitFor([&] { return titles(controller) == turkish; }, 30000));
    // Repeated outside the wait so that a failure prints both lists.
    EXPECT_EQ(titles(controller), turkish);
}

TEST(AppMenuController, LanguageSubmenuMarksTheSystemEntryOrTheChosenLanguage) {
    const std::string key(QuilLanguage::defaultsKey);
    // The system language is set to German and any stored choice is removed, so the submenu starts
    // with its system entry marked.
    QuilLanguage::setPreferredLanguagesProvider([] { return std::vector<std::string>{"de-DE"}; });
    QuilDefaults::standard().remove(key);
    std::vector<QuilLanguage> selected;
    Config config = baseConfig();
    config.customMenus.emplace_back(
        "View", std::vector<QuilMenuElement>{QuilMenuElement::languageSubmenu(
                    [] { return QuilLanguage::current(); }, [&selected](QuilLanguage language) { selected.push_back(language); })});
    QuilAppMenuController controller(std::move(config));
    QMenu* languages = topMenu(controller, QStringLiteral("View"))->actions().front()->menu();
    ASSERT_NE(languages, nullptr);

    // Positions of the marked entries; the system entry is the first, then a separator.
    auto marked = [&] {
        // Refreshing first makes the marks reflect the current choice.
        controller.menuNeedsUpdate(languages);
        std::vector<int> result;
        const std::vector<QString> titles = entries(languages);
        for (std::size_t i = 0; i < titles.size(); ++i) {
            // A check mark followed by a space marks the chosen entry.
            if (titles[i].startsWith(QString::fromUtf8("✓ "))) {
                result.push_back(static_cast<int>(i));
            }
        }
        return result;
    };
    EXPECT_EQ(marked(), std::vector<int>{0});
    EXPECT_TRUE(entries(languages).front().endsWith(QStringLiteral(" (Deutsch)")));
    // One system entry, one separator, and one entry for each language case.
    EXPECT_EQ(entries(languages).size(), 2u + QuilLanguage::caseCount);

    // Choosing German stores "de" as the preference and passes de to the callback. The mark then
    // moves from the system entry to German.
    entry(languages, QStringLiteral("Deutsch (German)"))->trigger();
    EXPECT_EQ(QuilLanguage::storedPreferenceCode(), "de");
    EXPECT_EQ(selected, std::vector<QuilLanguage>{QuilLanguage::de});
    const std::vector<int> afterChoice = marked();
    ASSERT_EQ(afterChoice.size(), 1u);
    EXPECT_EQ(entries(languages)[static_cast<std::size_t>(afterChoice.front())], QString::fromUtf8("✓ Deutsch (German)"));

    // The system language changes to French. The system entry's title names the language the
    // system now resolves to, and picking that entry stores "system" while reporting fr.
    QuilLanguage::setPreferredLanguagesProvider([] { return std::vector<std::string>{"fr-FR"}; });
    controller.menuNeedsUpdate(languages);
    languages->actions().front()->trigger();
    EXPECT_EQ(QuilLanguage::storedPreferenceCode(), "system");
    EXPECT_EQ(selected.back(), QuilLanguage::fr);
    EXPECT_EQ(marked(), std::vector<int>{0});
    EXPECT_TRUE(entries(languages).front().endsWith(QString::fromUtf8(" (Français)")));

    // Both settings are process-wide, so they are cleared for later tests.
    QuilLanguage::setPreferredLanguagesProvider(nullptr);
    QuilDefaults::standard().remove(key);
}

TEST(AppMenuController, ASkipWhenEditingShortcutDoesNothingWhileAFieldHasFocus) {
    int runs = 0;
    Config config = baseConfig();
    config.customMenus.emplace_back(
        "Tools", std::vector<QuilMenuElement>{QuilMenuItem{.title = [] { return std::string("Next"); },
                                                           .keyEquivalent = "n",
                                                           .modifiers = QuilModifierFlags::command,
                                                           .skipWhenEditingText = true,
                                                           .action = [&runs] { ++runs; }}});
    QuilAppMenuController controller(std::move(config));
    FocusWindow window;
    // Attaching twice must not add the menus twice, so the menu bar holds exactly one action per
    // menu.
    controller.attach(&window.window);
    controller.attach(&window.window);
    EXPECT_EQ(window.window.menuBar()->actions().size(), static_cast<qsizetype>(controller.menus().size()));
    QMenu* tools = topMenu(controller, QStringLiteral("Tools"));
    QAction* next = entry(tools, QStringLiteral("Next"));

    // Opened while the field has focus, the entry shows disabled.
    window.focusField();
    // Emitting aboutToShow runs the same refresh as opening the menu, here with focus in the
    // field.
    Q_EMIT tools->aboutToShow();
    EXPECT_FALSE(next->isEnabled());
    Q_EMIT tools->aboutToHide();
    // The menu is closed again, and Ctrl+N pressed in the field must not run the action.
    QTest::keyClick(window.field, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(runs, 0);

    window.focusButton();
    // The menu was last refreshed while the field had focus, yet the shortcut runs once focus is
    // on the button.
    QTest::keyClick(window.button, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(runs, 1) << "the shortcut works once focus leaves the field, without the menu opening";
    Q_EMIT tools->aboutToShow();
    EXPECT_TRUE(next->isEnabled());
    Q_EMIT tools->aboutToHide();

    window.focusField();
    // Back in the field, the shortcut is ignored again even though the last refresh enabled the
    // entry.
    QTest::keyClick(window.field, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(runs, 1);
}

TEST(AppMenuController, HideMinimisesEveryWindowAndShowAllRestoresThem) {
    QuilAppMenuController controller(baseConfig());
    QMenu* app = controller.menus().front();
    QWidget first;
    first.setWindowTitle(QStringLiteral("First & only"));
    QWidget second;
    second.setWindowTitle(QStringLiteral("Second"));
    // Minimised before Hide, so Show All must leave it minimised rather than restore every window.
    QWidget alreadyMinimised;
    for (QWidget* window : {&first, &second, &alreadyMinimised}) {
        window->resize(200, 100);
        window->show();
    }
    alreadyMinimised.showMinimized();
    QApplication::processEvents();

    // Open windows are listed in the Window menu under their titles, ampersand included.
    controller.menuNeedsUpdate(controller.windowsMenu());
    const std::vector<QString> listed = entries(controller.windowsMenu());
    EXPECT_NE(std::find(listed.begin(), listed.end(), QStringLiteral("First & only")), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), QStringLiteral("Second")), listed.end());

    // Hide is expected to minimise each window rather than hide it.
    entry(app, QStringLiteral("Hide QuilTest"))->trigger();
    // Processing events lets the window state changes take effect before they are checked.
    QApplication::processEvents();
    EXPECT_TRUE(first.isMinimized());
    EXPECT_TRUE(second.isMinimized());

    entry(app, QStringLiteral("Show All"))->trigger();
    QApplication::processEvents();
    EXPECT_FALSE(first.isMinimized());
    EXPECT_FALSE(second.isMinimized());
    EXPECT_TRUE(first.isVisible());
    EXPECT_TRUE(alreadyMinimised.isMinimized()) << "a window minimised before Hide stays so";
}

TEST(AppKitLauncher, AttachesTheMenusToEveryMainWindowAndEndsBeforeTheApplication) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the child create windows without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    // The launcher runs in its own process so that it can own its QApplication and event loop, and
    // its output narrates each step.
    child.start(QStringLiteral(QUIL_LAUNCHER_CHILD_PATH), QStringList());
    // The one-minute limit turns an event loop that never ends into a test failure rather than a
    // hang.
    ASSERT_TRUE(child.waitForFinished(60000)) << "the launcher's event loop did not end";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    // The exit code must match the value the child reports in its last line.
    EXPECT_EQ(child.exitCode(), 7);
    // Each main window is expected to get the same three menus: the application menu named after
    // the child, Edit, and Window.
    const QString menus = QStringLiteral("Launcher Child Edit Window");
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The expected order is: menus on a first window, a second window, the first again,
    // termination, then the delegate destroyed while the application still exists and the
    // controller is already gone, and only then the return.
    EXPECT_EQ(lines, (QStringList{QStringLiteral("launched: controller alive"), QStringLiteral("first: ") + menus,
                                  QStringLiteral("second: ") + menus, QStringLiteral("first again: ") + menus,
                                  QStringLiteral("will terminate"),
                                  QStringLiteral("delegate destroyed: application alive, controller gone"),
                                  QStringLiteral("returned 7")}))
        << child.readAllStandardError().toStdString();
}
