#include "Support/PrivateKeyringSession.hpp"

#include "Support/TestEnvironment.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quiltest {
namespace {

constexpr const char* keyringPassword = "quiltest-keyring";
constexpr auto readyDeadline = std::chrono::seconds(30);

class Pipe {
public:
    Pipe() {
        if (::pipe2(fds_, O_CLOEXEC) != 0) {
            throw std::runtime_error("cannot create a pipe");
        }
    }
    ~Pipe() { closeRead(); closeWrite(); }
    int read() const { return fds_[0]; }
    int write() const { return fds_[1]; }
    void closeRead() { if (fds_[0] >= 0) { ::close(fds_[0]); fds_[0] = -1; } }
    void closeWrite() { if (fds_[1] >= 0) { ::close(fds_[1]); fds_[1] = -1; } }

private:
    int fds_[2] = {-1, -1};
};

// Spawns `arguments` with `stdinFd` as standard input (else /dev/null) and standard output
// discarded; `inheritedFd` stays open in the child. Returns the child's pid.
pid_t spawn(const std::vector<std::string>& arguments, int stdinFd, int inheritedFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdinFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdinFd, STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (inheritedFd >= 0) {
        ::fcntl(inheritedFd, F_SETFD, 0);
    }
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int status = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0) {
        throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(status));
    }
    return pid;
}

bool hasExited(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

void stop(pid_t& pid) {
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
    }
}

std::optional<std::string> callString(GDBusConnection* bus, const char* destination, const char* path,
                                      const char* interface, const char* method, GVariant* parameters,
                                      const char* replyType) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, destination, path, interface, method, parameters,
                                                  G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, 2000,
                                                  nullptr, &error);
    if (reply == nullptr) {
        g_clear_error(&error);
        return std::nullopt;
    }
    std::string value;
    if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(b)"))) {
        gboolean flag = FALSE;
        g_variant_get(reply, "(b)", &flag);
        value = flag ? "true" : "false";
    } else {
        const gchar* text = nullptr;
        g_variant_get(reply, "(&o)", &text);
        value = text;
    }
    g_variant_unref(reply);
    return value;
}

class Session {
public:
    std::string start() {
        if (started_) {
            return failure_;
        }
        started_ = true;
        try {
            launch();
        } catch (const std::exception& error) {
            failure_ = error.what();
            shutDown();
        }
        return failure_;
    }

    void shutDown() {
        stop(keyringPid_);
        stop(busPid_);
    }

private:
    void launch() {
        const auto folder = sandboxRoot() / "keyring-bus";
        std::filesystem::create_directories(folder);
        // No <servicedir>: nothing may be activated behind our back, in particular not a second,
        // locked keyring daemon that would ask for a password.
        writeFile(folder / "bus.conf",
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig>\n"
                  "  <type>session</type>\n"
                  "  <listen>unix:dir=" + folder.string() + "</listen>\n"
                  "  <auth>EXTERNAL</auth>\n"
                  "  <policy context=\"default\">\n"
                  "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                  "    <allow eavesdrop=\"true\"/>\n"
                  "    <allow own=\"*\"/>\n"
                  "  </policy>\n"
                  "</busconfig>\n");

        Pipe address;
        busPid_ = spawn({"dbus-daemon", "--config-file=" + (folder / "bus.conf").string(), "--nofork",
                         "--print-address=" + std::to_string(address.write())},
                        -1, address.write());
        address.closeWrite();
        std::string line;
        char c = 0;
        while (::read(address.read(), &c, 1) == 1 && c != '\n') {
            line.push_back(c);
        }
        if (line.empty()) {
            throw std::runtime_error("dbus-daemon printed no address");
        }
        setenv("DBUS_SESSION_BUS_ADDRESS", line.c_str(), 1);

        Pipe password;
        keyringPid_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                            password.read(), -1);
        password.closeRead();
        const std::string secret = keyringPassword;
        if (::write(password.write(), secret.data(), secret.size()) != static_cast<ssize_t>(secret.size())) {
            throw std::runtime_error("cannot hand the keyring daemon its password");
        }
        password.closeWrite();

        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus == nullptr) {
            const std::string message = error ? error->message : "unknown error";
            g_clear_error(&error);
            throw std::runtime_error("cannot open the private bus: " + message);
        }
        // The bus goes away after the last test; that must not end the test process.
        g_dbus_connection_set_exit_on_close(bus, FALSE);

        // Ready once the daemon owns the service name and its unlocked login collection is the
        // default one; until then a store would try to create a collection and ask for a password.
        const auto deadline = std::chrono::steady_clock::now() + readyDeadline;
        while (true) {
            const auto owned = callString(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus", "NameHasOwner",
                                          g_variant_new("(s)", "org.freedesktop.secrets"), "(b)");
            if (owned == "true") {
                const auto alias = callString(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                              "org.freedesktop.Secret.Service", "ReadAlias",
                                              g_variant_new("(s)", "default"), "(o)");
                if (alias && *alias != "/") {
                    break;
                }
            }
            if (hasExited(keyringPid_)) {
                keyringPid_ = -1;
                g_object_unref(bus);
                throw std::runtime_error("gnome-keyring-daemon exited before it was ready");
            }
            if (std::chrono::steady_clock::now() > deadline) {
                g_object_unref(bus);
                throw std::runtime_error("gnome-keyring-daemon did not become ready");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        g_object_unref(bus);
    }

    bool started_ = false;
    std::string failure_;
    pid_t busPid_ = -1;
    pid_t keyringPid_ = -1;
};

struct VariantUnref { void operator()(GVariant* value) const { g_variant_unref(value); } };
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// One call on the session bus; throws with the bus's message on failure.
VariantPtr call(GDBusConnection* bus, const char* path, const char* interface, const char* method,
                GVariant* parameters) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, interface, method,
                                                  parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                  &error);
    if (reply == nullptr) {
        const std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error(std::string(method) + " failed: " + message);
    }
    return VariantPtr(reply);
}

void changeLock(bool locked) {
    GError* error = nullptr;
    GDBusConnection* rawBus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (rawBus == nullptr) {
        g_clear_error(&error);
        throw std::runtime_error("no session bus");
    }
    std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> bus(rawBus, g_object_unref);
    const auto alias = call(bus.get(), "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
                            g_variant_new("(s)", "default"));
    const gchar* collection = nullptr;
    g_variant_get(alias.get(), "(&o)", &collection);
    const std::string collectionPath = collection;

    if (locked) {
        const char* paths[] = {collectionPath.c_str()};
        call(bus.get(), "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
             g_variant_new("(@ao)", g_variant_new_objv(paths, 1)));
        return;
    }
    // The daemon's own unlock-with-password call, over a "plain" session: the password is the
    // throwaway one this private keyring was created with.
    const auto opened = call(bus.get(), "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                             g_variant_new("(sv)", "plain", g_variant_new_string("")));
    GVariant* output = nullptr;
    const gchar* sessionPath = nullptr;
    g_variant_get(opened.get(), "(v&o)", &output, &sessionPath);
    g_variant_unref(output);
    const std::string password = keyringPassword;
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", sessionPath, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1), "text/plain");
    call(bus.get(), "/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
         "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", collectionPath.c_str(), secret));
}

Session& session() {
    static Session instance;
    return instance;
}

// Stops the daemons inside RUN_ALL_TESTS, before main() removes the sandbox they write into.
class SessionEnvironment : public ::testing::Environment {
public:
    void TearDown() override { session().shutDown(); }
};

[[maybe_unused]] ::testing::Environment* const registeredEnvironment =
    ::testing::AddGlobalTestEnvironment(new SessionEnvironment);

} // namespace

std::string PrivateKeyringSession::start() { return session().start(); }

std::string PrivateKeyringSession::setLocked(bool locked) {
    try {
        changeLock(locked);
        return "";
    } catch (const std::exception& error) {
        return error.what();
    }
}

} // namespace quiltest
