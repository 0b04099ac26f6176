/*
 * Supplies the test programs' main() and the helpers tests use around it. main creates a unique
 * sandbox folder and points HOME, the XDG folders and the session bus address inside it. It then
 * runs the optional image-library hooks around RUN_ALL_TESTS and removes the sandbox at the end.
 * sandboxStorage holds that root; TempDir and StderrCapture fall back to the system temporary
 * folder while it is still empty.
 */
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <unistd.h>

namespace quiltest {
namespace {

std::filesystem::path makeUniqueFolder(const std::filesystem::path& parent, const std::string& stem) {
    std::string pattern = (parent / (stem + "XXXXXX")).string();
    // mkdtemp replaces the XXXXXX in place, so the returned pattern names the folder it created.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder under " + parent.string());
    }
    return pattern;
}

std::filesystem::path& sandboxStorage() {
    // Empty until main assigns it; being a function-local static, it exists before any other
    // static asks for it.
    static std::filesystem::path root;
    return root;
}

} // namespace

const std::filesystem::path& sandboxRoot() { return sandboxStorage(); }

TempDir::TempDir() : path_(makeUniqueFolder(sandboxRoot().empty() ? std::filesystem::temp_directory_path()
                                                                  : sandboxRoot(),
                                            "tmp-")) {}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    // The old value is copied before anything changes, since setenv may overwrite the storage
    // getenv pointed into.
    if (const char* old = std::getenv(name_.c_str())) {
        hadValue_ = true;
        oldValue_ = old;
    }
    if (value) {
        setenv(name_.c_str(), value, 1);
    } else {
        unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (hadValue_) {
        setenv(name_.c_str(), oldValue_.c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

void writeFile(const std::filesystem::path& path, const std::string& contents) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last check after the deadline, so a condition that became true late still counts; with a
    // zero limit this is the only check.
    return condition();
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

SmallFileSystem::SmallFileSystem(std::filesystem::path folder, const std::string& size, bool readOnly)
    : folder_(std::move(folder)) {
    // MS_NOSUID and MS_NODEV apply either way, and read-only adds MS_RDONLY; without root, mount
    // fails and errno's text is kept in failure_.
    const unsigned long flags = MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
    if (mount("tmpfs", folder_.c_str(), "tmpfs", flags, ("size=" + size).c_str()) != 0) {
        failure_ = std::strerror(errno);
    }
}

SmallFileSystem::~SmallFileSystem() {
    if (failure_.empty()) {
        // Only a successful mount is undone; MNT_DETACH detaches it even while something inside is
        // still open.
        umount2(folder_.c_str(), MNT_DETACH);
    }
}

// Defined only in the programs that decode pictures (Support/StartImageLibraries.cpp): starting
// libvips costs a fraction of a second, and every test runs in a process of its own.
void startImageLibraries() __attribute__((weak));
// Weak declarations: when no linked file defines them, their addresses are null and main skips the
// calls.
void endImageLibraryCalls(int status) __attribute__((weak));

} // namespace quiltest

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    fs::path root = quiltest::makeUniqueFolder(fs::temp_directory_path(), "quiltest-");
    // Set first, so TempDir and StderrCapture use the sandbox from here on.
    quiltest::sandboxStorage() = root;
    const std::pair<const char*, const char*> folders[] = {
        {"HOME", "home"},
        {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_CACHE_HOME", "home/.cache"},
        {"XDG_STATE_HOME", "home/.local/state"},
        {"XDG_RUNTIME_DIR", "runtime"},
    };
    for (const auto& [name, sub] : folders) {
        fs::create_directories(root / sub);
        setenv(name, (root / sub).c_str(), 1);
    }
    // XDG_RUNTIME_DIR is expected to be owned by the user with mode 0700, which owner_all sets
    // exactly.
    fs::permissions(root / "runtime", fs::perms::owner_all);
    // No test may reach the developer's own session bus; tests that need one start a private bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-session-bus").string()).c_str(), 1);

    // Process-wide set-up happens here, on the main thread, while no other thread exists (and
    // after the sandbox, whose HOME and XDG folders the libraries may read as they start).
    if (quiltest::startImageLibraries != nullptr) {
        quiltest::startImageLibraries();
    }

    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    if (quiltest::endImageLibraryCalls != nullptr) {
        quiltest::endImageLibraryCalls(status);
    }

    std::error_code ignored;
    // Errors are ignored so that cleanup never changes the exit status returned below.
    fs::remove_all(root, ignored);
    return status;
}
