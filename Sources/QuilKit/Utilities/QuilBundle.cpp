/*
 * Keeps one process-wide bundle description behind a mutex and builds a default one on demand.
 * main() returns what setMain() stored; otherwise it builds a fallback through make(), which
 * combines the compiled-in version macros with locateResources(). The slow build runs outside the
 * lock, and a second check under the lock keeps whichever value was stored first. The other
 * helpers ask Linux's /proc and uname() about the running process.
 */
#include "QuilKit/Utilities/QuilBundle.hpp"

#include <fstream>
#include <mutex>
#include <system_error>

#include <sys/utsname.h>

namespace quilkit {
namespace {

std::mutex& bundleLock() {
    static std::mutex lock;
    return lock;
}

std::optional<QuilBundle>& configuredBundle() {
    // Never destroyed: a library's worker thread may still log, and so ask for the bundle, while
    // the process runs its static destructors.
    static auto* bundle = new std::optional<QuilBundle>;
    return *bundle;
}

// A null or empty macro value becomes an absent field, so a build that leaves the version unset
// gets no shortVersion rather than "".
std::optional<std::string> compiledIn(const char* value) {
    if (value == nullptr || value[0] == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

} // namespace

std::filesystem::path QuilBundle::sourceRoot() { return QUIL_SOURCE_ROOT; }

std::string QuilBundle::processName() {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    // Only the first line is kept, without its newline; if the file did not open, getline fails
    // and the empty name is returned.
    std::getline(comm, name);
    return name;
}

std::string QuilBundle::operatingSystemDescription() {
    utsname system{};
    if (::uname(&system) != 0) {
        return "Linux";
    }
    return std::string("Linux ") + system.release + " (" + system.machine + ")";
}

std::optional<std::filesystem::path> QuilBundle::locateResources() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        // For example, /usr/bin/tool gives /usr/bin/../share/quilconvert, normalised to
        // /usr/share/quilconvert.
        const auto installed = (executable.parent_path() / ".." / "share" / "quilconvert").lexically_normal();
        if (std::filesystem::is_directory(installed, error)) {
            return installed;
        }
    }
    const auto tree = sourceRoot() / "Resources";
    if (std::filesystem::is_directory(tree, error)) {
        return tree;
    }
    return std::nullopt;
}

QuilBundle QuilBundle::make(std::string identifier, std::string name, std::string displayName) {
    return QuilBundle{
        .identifier = std::move(identifier),
        .name = std::move(name),
        .displayName = std::move(displayName),
        .shortVersion = compiledIn(QUIL_VERSION),
        .buildVersion = compiledIn(QUIL_BUILD_NUMBER),
        .resourcesDirectory = locateResources(),
    };
}

QuilBundle QuilBundle::main() {
    {
        // Fast path: a copy of the stored bundle is returned while the lock is held.
        std::lock_guard guard(bundleLock());
        if (configuredBundle()) {
            return *configuredBundle();
        }
    }
    // The fallback touches the filesystem, so it is built without the lock; two threads may both
    // build one here.
    QuilBundle fallback = make("com.lumigrove.quilconvert", "QuilConvertApp", "QuilConvert");
    std::lock_guard guard(bundleLock());
    // The second check keeps whatever got stored meanwhile, whether a rival fallback or a
    // setMain() value, so every caller sees one bundle.
    if (!configuredBundle()) {
        configuredBundle() = std::move(fallback);
    }
    return *configuredBundle();
}

void QuilBundle::setMain(QuilBundle bundle) {
    std::lock_guard guard(bundleLock());
    configuredBundle() = std::move(bundle);
}

} // namespace quilkit
