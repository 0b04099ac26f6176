/*
 * Exercises QuilSuiteApp against the real filesystem, environment and processes: its fixed table
 * of siblings and their JSON form, the ordered folders where a sibling's command-line tool is
 * looked for, which desktop entry counts as installed, the permission and ownership checks a tool
 * must pass before it is chosen, and how running is detected and a launch carried out. Tests that
 * need no real processes install a FakeSuiteHost through ScopedSuiteHost, whose running list the
 * app then consults. The others spawn real programs or use a private D-Bus session. Desktop
 * entries go under XDG_DATA_HOME/applications, and each test that writes one removes it, so later
 * tests start with nothing installed there.
 */
#include "QuilKit/System/Suite/QuilSuiteApp.hpp"

#include "Support/FakeSuiteHost.hpp"
#include "Support/PrivateSessionBus.hpp"
#include "Support/TestEnvironment.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

using namespace quilkit;
using quiltest::eventually;
using quiltest::FakeSuiteHost;
using quiltest::ScopedSuiteHost;
namespace fs = std::filesystem;

// Passed to posix_spawn so spawned programs inherit the test's own environment, including the PATH
// and XDG settings set here.
extern char** environ;

namespace {

// Leaves the script at owner_all only (0700), so neither group nor others may write it; that is
// the state the trust checks accept, and tests loosen it on purpose when they need an untrusted
// tool.
void writeExecutable(const fs::path& path, const std::string& script) {
    quiltest::writeFile(path, script);
    fs::permissions(path, fs::perms::owner_all);
}

// The user's own desktop-entry folder; the installed-copy test shows it is preferred over the
// folders named by XDG_DATA_DIRS.
fs::path userApplications() {
    return fs::path(std::getenv("XDG_DATA_HOME")) / "applications";
}

// Names the file after the bundle identifier and copies Exec verbatim, so each test controls
// quoting, field codes such as %U and trailing arguments.
void writeDesktopEntry(const fs::path& folder, QuilSuiteApp app, const std::string& exec) {
    quiltest::writeFile(folder / (app.bundleIdentifier() + ".desktop"),
                        "[Desktop Entry]\nType=Application\nName=" + app.rawValue() + "\nExec=" + exec + "\n");
}


} // namespace

// Checks the table's size and order (quilKill first, QuilRAM second, quilBackup last) and some
// fixed per-app values. fromRawValue and JSON decoding accept only the exact raw value; a wrongly
// cased string or a number throws json::exception.
TEST(QuilSuiteApp, IdentifiersFollowTheFixedTable) {
    const auto& all = QuilSuiteApp::allCases();
    ASSERT_EQ(all.size(), 49u);
    EXPECT_EQ(all.front(), QuilSuiteApp::quilKill);
    EXPECT_EQ(all[1].rawValue(), "QuilRAM");
    EXPECT_EQ(all.back(), QuilSuiteApp::quilBackup);
    EXPECT_EQ(QuilSuiteApp(QuilSuiteApp::quilSMART).bundleIdentifier(), "com.lumigrove.quilsmart");
    EXPECT_EQ(QuilSuiteApp(QuilSuiteApp::quilDownloader).bundleIdentifier(), "com.lumigrove.quildownloader");
    EXPECT_EQ(QuilSuiteApp(QuilSuiteApp::quilRAM).symbolName(), "memorychip.fill");
    EXPECT_EQ(QuilSuiteApp(QuilSuiteApp::quilVM).id(), "QuilVM");

    EXPECT_EQ(QuilSuiteApp::fromRawValue("QuilVM"), QuilSuiteApp::quilVM);
    // Each candidate differs from "QuilVM" only by case or whitespace, or is empty, so matching is
    // exact and untrimmed.
    for (const char* other : {"quilvm", "QUILVM", "QuilVm", "quilVM", "", "QuilVM "}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(QuilSuiteApp::fromRawValue(other));
    }
    // Every case must round-trip both through its raw value and through JSON.
    for (const auto& app : all) {
        EXPECT_EQ(QuilSuiteApp::fromRawValue(app.rawValue()), app);
        EXPECT_EQ(nlohmann::json(app).get<QuilSuiteApp>(), app);
    }
    EXPECT_EQ(nlohmann::json(QuilSuiteApp(QuilSuiteApp::quilRAM)).dump(), "\"QuilRAM\"");
    EXPECT_THROW(nlohmann::json("quilram").get<QuilSuiteApp>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::json(3).get<QuilSuiteApp>(), nlohmann::json::exception);
}

// The order of cliBinaryNames differs per app, and candidate lists follow that order within every
// folder.
TEST(QuilSuiteApp, ToolNamesAndTheTenCandidatesOfTheMemorySibling) {
    EXPECT_EQ(QuilSuiteApp(QuilSuiteApp::quilVM).cliBinaryNames(), (std::vector<std::string>{"quilvm", "quilvm-cli"}));
    EXPECT_EQ(QuilSuiteApp(QuilSuiteApp::quilDownloader).cliBinaryNames(),
              (std::vector<std::string>{"quildl", "quildownloader-cli", "quildownloader"}));
    EXPECT_EQ(QuilSuiteApp(QuilSuiteApp::quilRAM).cliBinaryNames(), (std::vector<std::string>{"quilram-cli", "quilram"}));

    quiltest::TempDir extra;
    // The quoted program path contains a space and is followed by an option and a field code; only
    // the program's folder is taken from it.
    writeDesktopEntry(userApplications(), QuilSuiteApp::quilRAM, "\"/opt/lumigrove/quil ram/bin/QuilRAM\" --tray %U");
    const fs::path bin = "/opt/lumigrove/quil ram/bin";
    const fs::path home = std::getenv("HOME");
    // Ten candidates, both names per folder: the extra folder first, then the Exec program's
    // folder, libexec/quilram and share/quilram/bin under that folder's parent, and ~/.local/bin
    // last.
    const std::vector<fs::path> expected{
        extra.path() / "quilram-cli", extra.path() / "quilram",
        bin / "quilram-cli", bin / "quilram",
        "/opt/lumigrove/quil ram/libexec/quilram/quilram-cli", "/opt/lumigrove/quil ram/libexec/quilram/quilram",
        "/opt/lumigrove/quil ram/share/quilram/bin/quilram-cli", "/opt/lumigrove/quil ram/share/quilram/bin/quilram",
        home / ".local/bin/quilram-cli", home / ".local/bin/quilram"};
    EXPECT_EQ(QuilSuiteApp(QuilSuiteApp::quilRAM).cliCandidates({extra.path().string()}), expected);
    fs::remove(userApplications() / "com.lumigrove.quilram.desktop");
}

// XDG_DATA_DIRS is pointed at a temporary folder so real system entries cannot interfere; a system
// entry counts until a user entry appears, which then wins.
TEST(QuilSuiteApp, InstalledCopyOfTheUserWinsOverTheSystemOne) {
    quiltest::TempDir system;
    quiltest::ScopedEnv dirs("XDG_DATA_DIRS", system.path().c_str());
    const QuilSuiteApp app = QuilSuiteApp::quilNet;
    EXPECT_FALSE(app.isInstalled());
    writeDesktopEntry(system.path() / "applications", app, "/usr/bin/true");
    EXPECT_EQ(app.installedURL(), system.path() / "applications/com.lumigrove.quilnet.desktop");
    writeDesktopEntry(userApplications(), app, "/usr/bin/true");
    EXPECT_EQ(app.installedURL(), userApplications() / "com.lumigrove.quilnet.desktop");
    fs::remove(userApplications() / "com.lumigrove.quilnet.desktop");
}

// quilpulse-cli comes first in the name order but is only readable, so the search skips it and
// returns quilpulse from the same folder.
TEST(QuilSuiteApp, ToolSearchSkipsNonExecutablesAndEndsOnThePath) {
    quiltest::TempDir first;
    quiltest::TempDir onPath;
    const QuilSuiteApp app = QuilSuiteApp::quilPulse;
    quiltest::writeFile(first / "quilpulse-cli", "not a program");
    fs::permissions(first / "quilpulse-cli", fs::perms::owner_read | fs::perms::owner_write);
    writeExecutable(first / "quilpulse", "#!/bin/sh\n");
    EXPECT_EQ(app.cliExecutableURL({first.path().string()}), first / "quilpulse");

    // The empty onPath folder is put before the rest of PATH; with no extra folders PATH is the
    // only place left to search.
    const std::string path = onPath.path().string() + ":" + std::getenv("PATH");
    quiltest::ScopedEnv pathEnv("PATH", path.c_str());
    EXPECT_FALSE(app.cliExecutableURL({}));
    EXPECT_FALSE(app.isCLIAvailable());
    writeExecutable(onPath / "quilpulse-cli", "#!/bin/sh\n");
    // Once the tool exists there it is found, and isCLIAvailable follows the same result.
    EXPECT_EQ(app.cliExecutableURL({}), onPath / "quilpulse-cli");
    EXPECT_TRUE(app.isCLIAvailable());
}

// Every case builds base/outer/bin/quilram-cli with both folders at 0700, then arrange loosens one
// thing; chosen says whether the tool must still pass, whether reached through PATH or as an extra
// folder.
TEST(QuilSuiteApp, AToolAnotherUserCouldHavePlacedIsNeverChosen) {
    const QuilSuiteApp app = QuilSuiteApp::quilRAM;
    struct Case {
        const char* setting;
        std::function<void(const fs::path& folder, const fs::path& tool)> arrange;
        bool chosen;
    };
    // Uses the fixed fallback uid when the system has no "nobody" entry.
    const auto nobody = [] {
        const passwd* entry = ::getpwnam("nobody");
        return entry ? entry->pw_uid : uid_t{65534};
    }();
    // Only root can chown to another user; otherwise the ownership cases change nothing and expect
    // the tool chosen, hence !root.
    const bool root = ::geteuid() == 0;
    quiltest::TempDir elsewhere;
    const fs::path trusted = elsewhere / "trusted-quilram";
    writeExecutable(trusted, "#!/bin/sh\n");
    fs::create_directory(elsewhere / "open");
    // A world-writable folder holding a program, used as the untrusted target of a link.
    fs::permissions(elsewhere / "open", fs::perms::all);
    writeExecutable(elsewhere / "open" / "quilram-real", "#!/bin/sh\n");
    for (const Case& c : std::vector<Case>{
             {"a private folder", [](const fs::path&, const fs::path&) {}, true},
             {"a world-writable folder",
              [](const fs::path& folder, const fs::path&) { fs::permissions(folder, fs::perms::all); }, false},
             {"a group-writable folder",
              [](const fs::path& folder, const fs::path&) {
                  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_all);
              },
              false},
             {"a sticky world-writable folder",
              [](const fs::path& folder, const fs::path&) {
                  // Others may not replace entries they do not own in a sticky folder, so this
                  // case expects the tool to be chosen.
                  fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);
              },
              true},
             {"a world-writable folder above the folder",
              [](const fs::path& folder, const fs::path&) { fs::permissions(folder.parent_path(), fs::perms::all); },
              false},
             {"a group-writable program",
              [](const fs::path&, const fs::path& tool) {
                  fs::permissions(tool, fs::perms::owner_all | fs::perms::group_all);
              },
              false},
             {"a link to a program in a world-writable folder",
              [&](const fs::path&, const fs::path& tool) {
                  // The link itself sits in a private folder; the case shows that the folder of
                  // the link's target is checked too.
                  fs::remove(tool);
                  fs::create_symlink(elsewhere / "open" / "quilram-real", tool);
              },
              false},
             {"a link to a trusted program",
              [&](const fs::path&, const fs::path& tool) {
                  // The same link shape pointing into the private temp folder is accepted.
                  fs::remove(tool);
                  fs::create_symlink(trusted, tool);
              },
              true},
             {"a program owned by another user",
              [&](const fs::path&, const fs::path& tool) {
                  if (root) {
                      ASSERT_EQ(::chown(tool.c_str(), nobody, static_cast<gid_t>(-1)), 0);
                  }
              },
              !root},
             {"a folder owned by another user",
              [&](const fs::path& folder, const fs::path&) {
                  if (root) {
                      ASSERT_EQ(::chown(folder.c_str(), nobody, static_cast<gid_t>(-1)), 0);
                  }
              },
              !root},
         }) {
        SCOPED_TRACE(c.setting);
        // <temp>/outer/bin/quilram-cli, found through PATH after every fixed place.
        quiltest::TempDir base;
        const fs::path folder = base / "outer" / "bin";
        fs::create_directories(folder);
        // Set on both levels because the "folder above" case loosens outer.
        fs::permissions(base / "outer", fs::perms::owner_all);
        fs::permissions(folder, fs::perms::owner_all);
        const fs::path tool = folder / "quilram-cli";
        writeExecutable(tool, "#!/bin/sh\n");
        c.arrange(folder, tool);
        // Only system folders follow, so the temp folder is the only place a quilram tool can come
        // from.
        const std::string path = folder.string() + ":/usr/bin:/bin";
        quiltest::ScopedEnv pathEnv("PATH", path.c_str());
        // Both lookups must agree, so PATH entries and extra folders are held to the same checks.
        EXPECT_EQ(app.cliExecutableURL({}).has_value(), c.chosen);
        EXPECT_EQ(app.cliExecutableURL({folder.string()}).has_value(), c.chosen);
        // Puts outer back to 0700 after a case that made it world-writable.
        fs::permissions(base / "outer", fs::perms::owner_all);
    }

    // An untrusted copy earlier on PATH is passed over for a trusted one further on.
    quiltest::TempDir first;
    quiltest::TempDir second;
    writeExecutable(first / "quilram-cli", "#!/bin/sh\n");
    writeExecutable(second / "quilram-cli", "#!/bin/sh\n");
    // Only the first folder is opened to everyone, so its copy fails the checks and the search
    // goes on to the second.
    fs::permissions(first.path(), fs::perms::all);
    const std::string path = first.path().string() + ":" + second.path().string();
    quiltest::ScopedEnv pathEnv("PATH", path.c_str());
    EXPECT_EQ(app.cliExecutableURL({}), second / "quilram-cli");
}

// The fake host's running list pairs an optional bundle identifier with an optional name; a match
// is either one in full, any case. A longer identifier, "QuilRAMHelper" and the prefix "QuilRA"
// all fail.
TEST(QuilSuiteApp, RunningMatchesWholeIdentifiersOrNamesIgnoringCase) {
    auto host = std::make_shared<FakeSuiteHost>();
    ScopedSuiteHost scoped(host);
    const QuilSuiteApp ram = QuilSuiteApp::quilRAM;
    EXPECT_FALSE(ram.isRunning());
    host->setRunning({{"com.other.app", "quilram"}});
    EXPECT_TRUE(ram.isRunning());
    host->setRunning({{"COM.LUMIGROVE.QUILRAM", std::nullopt}});
    EXPECT_TRUE(ram.isRunning());
    host->setRunning({{"com.lumigrove.quilram.helper", "QuilRAMHelper"}, {std::nullopt, "QuilRA"}});
    EXPECT_FALSE(ram.isRunning());

    // Running: brought forward, not opened.
    host->setRunning({{std::nullopt, "QuilRAM"}});
    // A running sibling is activated through the host with its bundle identifier, and nothing is
    // opened.
    EXPECT_TRUE(ram.launch());
    ASSERT_EQ(host->activated().size(), 1u);
    EXPECT_EQ(host->activated()[0].bundleIdentifier, "com.lumigrove.quilram");
    EXPECT_TRUE(host->opened().empty());

    // Neither running nor installed: nothing happens.
    host->setRunning({});
    // No quilGit entry exists in the searched folders, so launch reports false and opens nothing.
    EXPECT_FALSE(QuilSuiteApp(QuilSuiteApp::quilGit).launch());
    EXPECT_TRUE(host->opened().empty());
}

// The host reports nothing running and refuses activation, so launch can only open the entry;
// opening is handed to the real Linux host, which actually runs Exec.
TEST(QuilSuiteApp, LaunchStartsTheInstalledDesktopEntry) {
    // Nothing runs, whatever other test programs on this machine are doing; the start is real.
    struct NothingRuns final : QuilSuiteHost {
        std::vector<QuilSuiteRunningApp> runningApplications() const override { return {}; }
        bool activate(const QuilSuiteRunningApp&) override { return false; }
        bool open(const fs::path& installed, bool activate) override { return desktop.open(installed, activate); }
        QuilLinuxSuiteHost desktop;
    };
    ScopedSuiteHost scoped(std::make_shared<NothingRuns>());
    quiltest::TempDir folder;
    const fs::path marker = folder / "started";
    // The script touches a marker; eventually polls for it because the start does not wait for the
    // program.
    writeExecutable(folder / "quilwake", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    writeDesktopEntry(userApplications(), QuilSuiteApp::quilWake, (folder / "quilwake").string());
    EXPECT_TRUE(QuilSuiteApp(QuilSuiteApp::quilWake).launch());
    EXPECT_TRUE(eventually([&] { return fs::exists(marker); }));
    fs::remove(userApplications() / "com.lumigrove.quilwake.desktop");
}

// Uses the real host, which inspects live processes rather than a fake list.
TEST(QuilSuiteApp, TheProgramOfTheDesktopEntryCountsAsRunningAProcessWithTheToolsNameDoesNot) {
    quiltest::TempDir folder;
    const auto start = [](const fs::path& program) {
        const std::string path = program.string();
        // Each program is a copy of sleep, so "30" keeps it alive for thirty seconds.
        char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("30"), nullptr};
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
        return pid;
    };
    // SIGKILL then waitpid reaps the child, so no zombie stays in the process table for later
    // checks.
    const auto stop = [](pid_t pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    };
    // The sibling's command-line tool, run in a terminal: named like the sibling, not the sibling.
    fs::create_directories(folder / "bin");
    // The copy is named like a command-line tool of the sibling and no desktop entry exists yet;
    // the short sleep lets it start, because a negative check cannot be polled for.
    fs::copy_file("/bin/sleep", folder / "bin" / "quilram");
    fs::permissions(folder / "bin" / "quilram", fs::perms::owner_all);
    const pid_t tool = start(folder / "bin" / "quilram");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(QuilSuiteApp(QuilSuiteApp::quilRAM).isRunning());
    stop(tool);

    // The program the installed desktop entry starts, also when it is named otherwise and the
    // entry reaches it through a link.
    fs::create_directories(folder / "app");
    fs::copy_file("/bin/sleep", folder / "app" / "memory-app");
    fs::permissions(folder / "app" / "memory-app", fs::perms::owner_all);
    // The entry starts the program through a link with another name; it must still be recognised
    // by the resolved program.
    fs::create_symlink(folder / "app" / "memory-app", folder / "app" / "linked");
    writeDesktopEntry(userApplications(), QuilSuiteApp::quilRAM, (folder / "app" / "linked").string() + " --hidden");
    // An installed entry alone does not count as running.
    EXPECT_FALSE(QuilSuiteApp(QuilSuiteApp::quilRAM).isRunning());
    const pid_t app = start(folder / "app" / "memory-app");
    EXPECT_TRUE(eventually([] { return QuilSuiteApp(QuilSuiteApp::quilRAM).isRunning(); }));
    // The match belongs to quilRAM's entry only.
    EXPECT_FALSE(QuilSuiteApp(QuilSuiteApp::quilKill).isRunning());
    stop(app);

    // A bare Exec name is the program PATH gives it.
    const std::string path = (folder / "app").string() + ":" + std::getenv("PATH");
    quiltest::ScopedEnv pathEnv("PATH", path.c_str());
    writeDesktopEntry(userApplications(), QuilSuiteApp::quilRAM, "memory-app");
    const pid_t again = start(folder / "app" / "memory-app");
    EXPECT_TRUE(eventually([] { return QuilSuiteApp(QuilSuiteApp::quilRAM).isRunning(); }));
    stop(again);
    fs::remove(userApplications() / "com.lumigrove.quilram.desktop");
}

// The fake host reports one process with its executable and arguments, and each Exec line decides
// whether that process is the program the entry ends up running.
TEST(QuilSuiteApp, WrappersAndInterpretersAreFollowedToTheProgramTheEntryStarts) {
    auto host = std::make_shared<FakeSuiteHost>();
    ScopedSuiteHost scoped(host);
    quiltest::TempDir folder;
    writeExecutable(folder / "memory-app", "\x7f" "ELF not really\n");
    writeExecutable(folder / "memory.py", "print('memory')\n");
    writeExecutable(folder / "memory-script", "#!/usr/bin/env python3\nprint('memory')\n");
    writeExecutable(folder / "other.py", "print('other')\n");
    writeExecutable(folder / "flatpak", "#!/bin/sh\n");
    const std::string path = folder.path().string() + ":/usr/bin:/bin";
    quiltest::ScopedEnv pathEnv("PATH", path.c_str());
    // Resolves links, so system programs are given as real files rather than through links.
    const auto real = [](const fs::path& program) { return fs::canonical(program); };
    const auto process = [](fs::path exe, std::vector<std::string> arguments) {
        return QuilSuiteRunningApp{std::nullopt, std::nullopt, std::move(exe), std::move(arguments)};
    };
    const fs::path shell = real("/bin/sh");
    const fs::path python = real("/usr/bin/python3");
    const QuilSuiteRunningApp app = process(folder / "memory-app", {"memory-app", "--tray"});
    // anyShell, anyPython and env stand for those programs busy with something other than the
    // entry.
    const QuilSuiteRunningApp anyShell = process(shell, {"sh", "-c", "make"});
    const QuilSuiteRunningApp anyPython = process(python, {"python3", (folder / "other.py").string()});
    const QuilSuiteRunningApp env = process(real("/usr/bin/env"), {"env"});
    const std::string dir = folder.path().string();
    struct Case {
        std::string exec;
        QuilSuiteRunningApp process;
        bool running;
    };
    // sh -c is followed only through a single exec or an assignment-prefixed simple command; a
    // command list is not followed, and then neither the shell nor the app counts. env is followed
    // past assignments, -u and -S. An interpreter counts only when its arguments name the entry's
    // script (given directly or through the script's own #! line); -m and other scripts do not. A
    // wrapper that merely passes the identifier does not count.
    for (const Case& c : std::vector<Case>{
             {"sh -c \"exec " + dir + "/memory-app --tray\"", app, true},
             {"sh -c \"exec " + dir + "/memory-app --tray\"", anyShell, false},
             {"/bin/sh -c \"A=1 memory-app\"", app, true},
             {"sh -c \"cd /tmp; memory-app\"", anyShell, false},
             {"sh -c \"cd /tmp; memory-app\"", app, false},
             {"env A=1 -u B " + dir + "/memory-app %U", app, true},
             {"env A=1 " + dir + "/memory-app", env, false},
             {"env -S \"A=1 memory-app\"", app, true},
             {"python3 -u " + dir + "/memory.py", process(python, {"python3", "-u", dir + "/memory.py"}), true},
             {"python3 " + dir + "/memory.py", anyPython, false},
             {"python3 -m memory", anyPython, false},
             {dir + "/memory-script", process(python, {"python3", dir + "/memory-script", "--tray"}), true},
             {dir + "/memory-script", anyPython, false},
             {"flatpak run com.lumigrove.quilram", process(folder / "flatpak", {"flatpak", "run", "com.lumigrove.quilram"}), false},
             {"memory-app", app, true},
         }) {
        SCOPED_TRACE(c.exec + " / " + c.process.executable->string());
        writeDesktopEntry(userApplications(), QuilSuiteApp::quilRAM, c.exec);
        // Each case replaces the whole running list, so earlier cases do not leak into later ones.
        host->setRunning({c.process});
        EXPECT_EQ(QuilSuiteApp(QuilSuiteApp::quilRAM).isRunning(), c.running);
    }

    // The desktop entry a process was started from, where the system recorded it.
    host->setRunning({{std::nullopt, std::nullopt, shell, {"sh"}, "com.lumigrove.quilram"}});
    EXPECT_TRUE(QuilSuiteApp(QuilSuiteApp::quilRAM).isRunning());
    EXPECT_FALSE(QuilSuiteApp(QuilSuiteApp::quilKill).isRunning());
    fs::remove(userApplications() / "com.lumigrove.quilram.desktop");
}

TEST(QuilSuiteApp, ASiblingWhoseProgramWasReplacedSinceItStartedStillRuns) {
    // A package upgrade replaces the program under a running sibling: its link then reads
    // "<path> (deleted)". And GIO records which desktop entry it started a process from.
    quiltest::TempDir folder;
    // posix_spawn does not search PATH, so the first word must be a full path.
    const auto start = [](const std::vector<std::string>& words) {
        std::vector<char*> argv;
        for (const std::string& word : words) {
            argv.push_back(const_cast<char*>(word.c_str()));
        }
        argv.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        return pid;
    };
    const auto stop = [](pid_t pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    };
    const fs::path program = folder / "memory-app";
    fs::copy_file("/bin/sleep", program);
    fs::permissions(program, fs::perms::owner_all);
    writeDesktopEntry(userApplications(), QuilSuiteApp::quilRAM, program.string());
    const pid_t app = start({program.string(), "30"});
    EXPECT_TRUE(eventually([] { return QuilSuiteApp(QuilSuiteApp::quilRAM).isRunning(); }));
    // Renaming a new copy over the program replaces it while the old one still runs, which is the
    // state a package upgrade leaves.
    fs::copy_file("/bin/sleep", folder / "memory-app.new");
    fs::permissions(folder / "memory-app.new", fs::perms::owner_all);
    fs::rename(folder / "memory-app.new", program);
    // Confirms that the kernel now reports the executable as deleted before testing that the
    // sibling still counts as running.
    ASSERT_EQ(fs::read_symlink("/proc/" + std::to_string(app) + "/exe").string(), program.string() + " (deleted)");
    EXPECT_TRUE(QuilSuiteApp(QuilSuiteApp::quilRAM).isRunning());
    stop(app);
    fs::remove(userApplications() / "com.lumigrove.quilram.desktop");

    // Not installed here, but started from its entry: the record counts for that process only,
    // not for one that inherited it.
    const std::string record = "GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/com.lumigrove.quilram.desktop";
    // The recorded pid is 1, not this process's, so the record was inherited and must be ignored.
    const pid_t inherited = start({"/bin/sh", "-c", record + " GIO_LAUNCHED_DESKTOP_FILE_PID=1 exec sleep 30"});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(QuilSuiteApp(QuilSuiteApp::quilRAM).isRunning());
    stop(inherited);
    // exec keeps the shell's pid, so $$ equals the pid of the sleep that carries the record, and
    // the record counts.
    const pid_t launched = start({"/bin/sh", "-c", record + " GIO_LAUNCHED_DESKTOP_FILE_PID=$$ exec sleep 30"});
    EXPECT_TRUE(eventually([] { return QuilSuiteApp(QuilSuiteApp::quilRAM).isRunning(); }));
    EXPECT_FALSE(QuilSuiteApp(QuilSuiteApp::quilKill).isRunning());
    stop(launched);
}

TEST(QuilSuiteApp, ActivationReachesTheBusNameOfTheRunningSibling) {
    // A private session bus keeps these names off the machine's own bus; DBUS_SESSION_BUS_ADDRESS
    // is then read to connect to it.
    const std::string failure = quiltest::PrivateSessionBus::start();
    ASSERT_TRUE(failure.empty()) << failure;
    GError* error = nullptr;
    // A second connection plays the running sibling and registers with the bus, so it can own a
    // well-known name.
    GDBusConnection* peer = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(peer, nullptr) << (error ? error->message : "");
    // Static because the filter is a captureless lambda converted to a C function pointer; atomic
    // because the filter runs on GDBus's thread, and it is reset for repeated runs.
    static std::atomic<int> activations = 0;
    activations = 0;
    // A filter sees incoming calls on GDBus's own thread, so no main loop is needed here.
    g_dbus_connection_add_filter(
        peer,
        [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) -> GDBusMessage* {
            // Counts only incoming Activate calls on the application interface at the object path
            // formed from the bundle identifier; the message is returned unchanged so normal
            // handling continues.
            if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
                g_strcmp0(g_dbus_message_get_interface(message), "org.freedesktop.Application") == 0 &&
                g_strcmp0(g_dbus_message_get_member(message), "Activate") == 0 &&
                g_strcmp0(g_dbus_message_get_path(message), "/com/lumigrove/quilpulse") == 0) {
                ++activations;
            }
            return message;
        },
        nullptr, nullptr);
    // Owning the well-known name equal to the bundle identifier is what makes the sibling appear
    // running below.
    GVariant* owned = g_dbus_connection_call_sync(peer, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "com.lumigrove.quilpulse", 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_NE(owned, nullptr) << (error ? error->message : "");
    g_variant_unref(owned);

    const QuilSuiteApp pulse = QuilSuiteApp::quilPulse;
    EXPECT_TRUE(pulse.isRunning());
    EXPECT_TRUE(pulse.launch());
    // The call arrives on another thread, so the count is polled.
    EXPECT_TRUE(eventually([] { return activations.load() == 1; }));
    g_object_unref(peer);
}
