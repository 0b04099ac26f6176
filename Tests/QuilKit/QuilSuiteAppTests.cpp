/*
 * Checks the suite-app catalogue: its fixed table of names and identifiers, the exact-match raw
 * value and JSON forms, where each app's command-line tool may live, and how an installed desktop
 * entry is found. It also checks how a running app is detected and how launch brings it forward or
 * starts it. Several tests write desktop entries into the user's applications folder under
 * XDG_DATA_HOME and delete them at the end. Others rely on a fake host, a real spawned process or
 * a private session bus. Launching activates a running copy and otherwise opens the installed
 * entry.
 */
#include "QuilKit/System/QuilSuiteApp.hpp"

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
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

using namespace quilkit;
using quiltest::eventually;
using quiltest::FakeSuiteHost;
using quiltest::ScopedSuiteHost;
namespace fs = std::filesystem;

// Declared for posix_spawn, which takes the environment as its last argument.
extern char** environ;

namespace {

// Owner read, write and execute permission, so the tool search accepts the file as a program.
void writeExecutable(const fs::path& path, const std::string& script) {
    quiltest::writeFile(path, script);
    fs::permissions(path, fs::perms::owner_all);
}

// Relies on the test environment having set XDG_DATA_HOME.
fs::path userApplications() {
    return fs::path(std::getenv("XDG_DATA_HOME")) / "applications";
}

// The entry's file name is the app's bundle identifier plus .desktop, which is the name the
// installed lookup expects.
void writeDesktopEntry(const fs::path& folder, QuilSuiteApp app, const std::string& exec) {
    quiltest::writeFile(folder / (app.bundleIdentifier() + ".desktop"),
                        "[Desktop Entry]\nType=Application\nName=" + app.rawValue() + "\nExec=" + exec + "\n");
}


} // namespace

TEST(QuilSuiteApp, IdentifiersFollowTheFixedTable) {
    const auto& all = QuilSuiteApp::allCases();
    // The table has a fixed size and order, so adding or reordering apps breaks these checks on
    // purpose.
    ASSERT_EQ(all.size(), 49u);
    EXPECT_EQ(all.front(), QuilSuiteApp::quilKill);
    EXPECT_EQ(all[1].rawValue(), "QuilRAM");
    EXPECT_EQ(all.back(), QuilSuiteApp::quilBackup);
    // A bundle identifier is the raw name in lower case behind a fixed reverse-domain prefix.
    EXPECT_EQ(QuilSuiteApp(QuilSuiteApp::quilSMART).bundleIdentifier(), "com.lumigrove.quilsmart");
    EXPECT_EQ(QuilSuiteApp(QuilSuiteApp::quilDownloader).bundleIdentifier(), "com.lumigrove.quildownloader");
    EXPECT_EQ(QuilSuiteApp(QuilSuiteApp::quilRAM).symbolName(), "memorychip.fill");
    EXPECT_EQ(QuilSuiteApp(QuilSuiteApp::quilVM).id(), "QuilVM");

    EXPECT_EQ(QuilSuiteApp::fromRawValue("QuilVM"), QuilSuiteApp::quilVM);
    // fromRawValue is exact, so any change of case or a trailing space yields no app.
    for (const char* other : {"quilvm", "QUILVM", "QuilVm", "quilVM", "", "QuilVM "}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(QuilSuiteApp::fromRawValue(other));
    }
    for (const auto& app : all) {
        EXPECT_EQ(QuilSuiteApp::fromRawValue(app.rawValue()), app);
        EXPECT_EQ(nlohmann::json(app).get<QuilSuiteApp>(), app);
    }
    // The JSON form is the bare raw-value string, and decoding uses the same exact match, so a
    // lowercase name or a number throws.
    EXPECT_EQ(nlohmann::json(QuilSuiteApp(QuilSuiteApp::quilRAM)).dump(), "\"QuilRAM\"");
    EXPECT_THROW(nlohmann::json("quilram").get<QuilSuiteApp>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::json(3).get<QuilSuiteApp>(), nlohmann::json::exception);
}

TEST(QuilSuiteApp, ToolNamesAndTheTenCandidatesOfTheMemorySibling) {
    // The number and order of tool names differ per app, and the search tries them in this order.
    EXPECT_EQ(QuilSuiteApp(QuilSuiteApp::quilVM).cliBinaryNames(), (std::vector<std::string>{"quilvm", "quilvm-cli"}));
    EXPECT_EQ(QuilSuiteApp(QuilSuiteApp::quilDownloader).cliBinaryNames(),
              (std::vector<std::string>{"quildl", "quildownloader-cli", "quildownloader"}));
    EXPECT_EQ(QuilSuiteApp(QuilSuiteApp::quilRAM).cliBinaryNames(), (std::vector<std::string>{"quilram-cli", "quilram"}));

    quiltest::TempDir extra;
    // The Exec path is quoted, contains a space and is followed by arguments, so the candidate
    // search must unquote it and drop the arguments to find the install folder.
    writeDesktopEntry(userApplications(), QuilSuiteApp::quilRAM, "\"/opt/lumigrove/quil ram/bin/QuilRAM\" --tray %U");
    const fs::path bin = "/opt/lumigrove/quil ram/bin";
    const fs::path home = std::getenv("HOME");
    // Ten candidates, each folder tried with both names in cliBinaryNames order: first the extra
    // folders given, then the Exec folder, then the libexec and share/bin folders under its
    // parent, and last ~/.local/bin.
    const std::vector<fs::path> expected{
        extra.path() / "quilram-cli", extra.path() / "quilram",
        bin / "quilram-cli", bin / "quilram",
        "/opt/lumigrove/quil ram/libexec/quilram/quilram-cli", "/opt/lumigrove/quil ram/libexec/quilram/quilram",
        "/opt/lumigrove/quil ram/share/quilram/bin/quilram-cli", "/opt/lumigrove/quil ram/share/quilram/bin/quilram",
        home / ".local/bin/quilram-cli", home / ".local/bin/quilram"};
    EXPECT_EQ(QuilSuiteApp(QuilSuiteApp::quilRAM).cliCandidates({extra.path().string()}), expected);
    // Removed by hand because the shared user folder outlives this test's temporary folders.
    fs::remove(userApplications() / "com.lumigrove.quilram.desktop");
}

TEST(QuilSuiteApp, InstalledCopyOfTheUserWinsOverTheSystemOne) {
    quiltest::TempDir system;
    // System lookup is confined to an empty temporary folder, so copies installed on the machine
    // cannot make the app look installed.
    quiltest::ScopedEnv dirs("XDG_DATA_DIRS", system.path().c_str());
    const QuilSuiteApp app = QuilSuiteApp::quilNet;
    EXPECT_FALSE(app.isInstalled());
    writeDesktopEntry(system.path() / "applications", app, "/usr/bin/true");
    // A system entry is found once it exists; a user entry written afterwards takes over for the
    // same app.
    EXPECT_EQ(app.installedURL(), system.path() / "applications/com.lumigrove.quilnet.desktop");
    writeDesktopEntry(userApplications(), app, "/usr/bin/true");
    EXPECT_EQ(app.installedURL(), userApplications() / "com.lumigrove.quilnet.desktop");
    fs::remove(userApplications() / "com.lumigrove.quilnet.desktop");
}

TEST(QuilSuiteApp, ToolSearchSkipsNonExecutablesAndEndsOnThePath) {
    quiltest::TempDir first;
    quiltest::TempDir onPath;
    const QuilSuiteApp app = QuilSuiteApp::quilPulse;
    // The first candidate name exists but is not executable, so the search moves on to the second
    // name in the same folder.
    quiltest::writeFile(first / "quilpulse-cli", "not a program");
    fs::permissions(first / "quilpulse-cli", fs::perms::owner_read | fs::perms::owner_write);
    writeExecutable(first / "quilpulse", "#!/bin/sh\n");
    EXPECT_EQ(app.cliExecutableURL({first.path().string()}), first / "quilpulse");

    // Puts an empty folder at the front of PATH; with no extra folders the search ends on PATH and
    // finds nothing until a tool is placed there.
    const std::string path = onPath.path().string() + ":" + std::getenv("PATH");
    quiltest::ScopedEnv pathEnv("PATH", path.c_str());
    EXPECT_FALSE(app.cliExecutableURL({}));
    EXPECT_FALSE(app.isCLIAvailable());
    writeExecutable(onPath / "quilpulse-cli", "#!/bin/sh\n");
    EXPECT_EQ(app.cliExecutableURL({}), onPath / "quilpulse-cli");
    EXPECT_TRUE(app.isCLIAvailable());
}

TEST(QuilSuiteApp, RunningMatchesWholeIdentifiersOrNamesIgnoringCase) {
    auto host = std::make_shared<FakeSuiteHost>();
    ScopedSuiteHost scoped(host);
    const QuilSuiteApp ram = QuilSuiteApp::quilRAM;
    EXPECT_FALSE(ram.isRunning());
    // Either field can match, and here only the name does, ignoring case.
    host->setRunning({{"com.other.app", "quilram"}});
    EXPECT_TRUE(ram.isRunning());
    host->setRunning({{"COM.LUMIGROVE.QUILRAM", std::nullopt}});
    EXPECT_TRUE(ram.isRunning());
    // Partial matches are rejected: an identifier with an extra component and a truncated name
    // both fail.
    host->setRunning({{"com.lumigrove.quilram.helper", "QuilRAMHelper"}, {std::nullopt, "QuilRA"}});
    EXPECT_FALSE(ram.isRunning());

    // Running: brought forward, not opened.
    host->setRunning({{std::nullopt, "QuilRAM"}});
    EXPECT_TRUE(ram.launch());
    ASSERT_EQ(host->activated().size(), 1u);
    EXPECT_EQ(host->activated()[0].bundleIdentifier, "com.lumigrove.quilram");
    EXPECT_TRUE(host->opened().empty());

    // Neither running nor installed: nothing happens.
    host->setRunning({});
    EXPECT_FALSE(QuilSuiteApp(QuilSuiteApp::quilGit).launch());
    EXPECT_TRUE(host->opened().empty());
}

TEST(QuilSuiteApp, LaunchStartsTheInstalledDesktopEntry) {
    quiltest::TempDir folder;
    const fs::path marker = folder / "started";
    // The entry runs a script that creates a marker file, so the test can see the program really
    // started.
    writeExecutable(folder / "quilwake", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    writeDesktopEntry(userApplications(), QuilSuiteApp::quilWake, (folder / "quilwake").string());
    EXPECT_TRUE(QuilSuiteApp(QuilSuiteApp::quilWake).launch());
    // Polled, because the started program runs on its own and may not have finished when launch
    // returns.
    EXPECT_TRUE(eventually([&] { return fs::exists(marker); }));
    fs::remove(userApplications() / "com.lumigrove.quilwake.desktop");
}

TEST(QuilSuiteApp, AProcessNamedLikeTheSiblingCountsAsRunning) {
    quiltest::TempDir folder;
    // A copy of sleep named like the app's tool gives a real process with a matching name for 30
    // seconds.
    fs::copy_file("/bin/sleep", folder / "quilram");
    fs::permissions(folder / "quilram", fs::perms::owner_all);
    const std::string program = (folder / "quilram").string();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("30"), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    EXPECT_TRUE(eventually([] { return QuilSuiteApp(QuilSuiteApp::quilRAM).isRunning(); }));
    // The same process must not make an unrelated app count as running.
    EXPECT_FALSE(QuilSuiteApp(QuilSuiteApp::quilKill).isRunning());
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST(QuilSuiteApp, ActivationReachesTheBusNameOfTheRunningSibling) {
    // The peer below connects through DBUS_SESSION_BUS_ADDRESS, which is expected to name the
    // private bus started here.
    const std::string failure = quiltest::PrivateSessionBus::start();
    ASSERT_TRUE(failure.empty()) << failure;
    GError* error = nullptr;
    GDBusConnection* peer = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(peer, nullptr) << (error ? error->message : "");
    // Static because the captureless lambda becomes a C callback and cannot reach locals; it is
    // reset so that a repeated run starts at zero.
    static std::atomic<int> activations = 0;
    activations = 0;
    // A filter sees incoming calls on GDBus's own thread, so no main loop is needed here.
    g_dbus_connection_add_filter(
        peer,
        [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) -> GDBusMessage* {
            // Counts only Activate calls of the org.freedesktop.Application interface on the
            // object path that matches the bus name; returning the message passes it on unchanged.
            if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
                g_strcmp0(g_dbus_message_get_interface(message), "org.freedesktop.Application") == 0 &&
                g_strcmp0(g_dbus_message_get_member(message), "Activate") == 0 &&
                g_strcmp0(g_dbus_message_get_path(message), "/com/lumigrove/quilpulse") == 0) {
                ++activations;
            }
            return message;
        },
        nullptr, nullptr);
    // Owning this well-known bus name is what lets the app count as running, and it gives launch a
    // target to activate.
    GVariant* owned = g_dbus_connection_call_sync(peer, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "com.lumigrove.quilpulse", 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_NE(owned, nullptr) << (error ? error->message : "");
    g_variant_unref(owned);

    const QuilSuiteApp pulse = QuilSuiteApp::quilPulse;
    EXPECT_TRUE(pulse.isRunning());
    EXPECT_TRUE(pulse.launch());
    // Exactly one Activate call must arrive, and the count is polled because the filter runs on
    // GDBus's thread.
    EXPECT_TRUE(eventually([] { return activations.load() == 1; }));
    g_object_unref(peer);
}
