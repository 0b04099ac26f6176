/*
 * Runs a private gnome-keyring-daemon for the tests on a private session bus, and lets tests lock
 * or unlock its default collection. One function-local Session starts everything once and
 * remembers any failure message. A gtest global environment stops the daemon in TearDown.
 * Readiness is polled over D-Bus until the secrets service name has an owner and its "default"
 * alias names a collection. The public functions return failures as messages, where an empty
 * string means success. Unlocking reuses the fixed password the daemon was started with.
 */
#include "Support/PrivateKeyringSession.hpp"

#include "Support/PrivateSessionBus.hpp"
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

using namespace privatebus;

// This password is written to the daemon when it starts and sent again by changeLock to unlock the
// collection.
constexpr const char* keyringPassword = "quiltest-keyring";
constexpr auto readyDeadline = std::chrono::seconds(30);

// Makes a blocking call with a 2-second timeout, and gdbus checks the reply against replyType. Any
// error is dropped and gives nullopt. A boolean reply becomes "true" or "false", and any other
// reply is read as a single object path.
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
        // The "&o" format borrows the string from inside the reply, so it is copied into value
        // before the reply is unreferenced.
        g_variant_get(reply, "(&o)", &text);
        value = text;
    }
    g_variant_unref(reply);
    return value;
}

class Session {
public:
    // Only the first call launches anything. Later calls return the same outcome. A failure shuts
    // down whatever daemon was already spawned, so the process is not left running.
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

    void shutDown() { stop(keyringPid_); }

private:
    void launch() {
        // The daemon has to join the private bus, so that bus is started first.
        if (const std::string failure = PrivateSessionBus::start(); !failure.empty()) {
            throw std::runtime_error(failure);
        }

        // The parent closes its read end once the daemon is spawned. Closing the write end after
        // the password signals end of input to the daemon's --unlock reader. A short write counts
        // as a failure.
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
        // Polls every 20 ms. ReadAlias answers "/" while no default collection exists.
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
            // The pid is cleared so that shutDown does not act on a daemon that is already gone.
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
    pid_t keyringPid_ = -1;
};

struct VariantUnref { void operator()(GVariant* value) const { g_variant_unref(value); } };
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// One call on the session bus; throws with the bus's message on failure.
VariantPtr call(GDBusConnection* bus, const char* path, const char* interface, const char* method,
                GVariant* parameters) {
    // Uses a 5-second timeout and does not check the reply type. The thrown message names the
    // method.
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

// Looks up the default collection's path afresh on every call.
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
    // The path is borrowed from the reply, so it is copied before alias goes out of scope.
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
    // A Secret struct holding the session path, empty parameters, the password bytes and a content
    // type. Its floating reference is taken over by the "@" in the enclosing call's format.
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", sessionPath, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1), "text/plain");
    call(bus.get(), "/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
         "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", collectionPath.c_str(), secret));
}

// A function-local static, so the session is built on first use and shared by start and TearDown.
Session& session() {
    static Session instance;
    return instance;
}

// Stops the daemons inside RUN_ALL_TESTS, before main() removes the sandbox they write into.
class SessionEnvironment : public ::testing::Environment {
public:
    void TearDown() override { session().shutDown(); }
};

// Registration happens during static initialisation, before RUN_ALL_TESTS. gtest takes ownership
// of the environment object.
[[maybe_unused]] ::testing::Environment* const registeredEnvironment =
    ::testing::AddGlobalTestEnvironment(new SessionEnvironment);

} // namespace

std::string PrivateKeyringSession::start() { return session().start(); }

// Returns an empty string on success, or otherwise the message of whatever exception changeLock
// threw.
std::string PrivateKeyringSession::setLocked(bool locked) {
    try {
        changeLock(locked);
        return "";
    } catch (const std::exception& error) {
        return error.what();
    }
}

} // namespace quiltest
