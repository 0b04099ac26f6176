#include "QuilKit/System/Suite/QuilSuiteApp.hpp"

#include "QuilKit/System/Platform/detail/QuilSessionBus.hpp"
#include "QuilKit/System/Process/QuilBinaryLocator.hpp"
#include "QuilKit/Utilities/QuilBundle.hpp"
#include "QuilKit/Utilities/QuilPaths.hpp"
#include "QuilKit/Utilities/UnicodeText.hpp"

#include <gio/gdesktopappinfo.h>
#include <nlohmann/json.hpp>
#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quilkit {
namespace {

struct AppRow {
    const char* rawValue;
    const char* symbolName;
};

constexpr std::array<AppRow, 49> appRows{{
    {"QuilKill", "xmark.octagon.fill"},
    {"QuilRAM", "memorychip.fill"},
    {"QuilPulse", "waveform.path.ecg"},
    {"QuilNet", "antenna.radiowaves.left.and.right"},
    {"QuilClean", "sparkles"},
    {"QuilWake", "cup.and.saucer.fill"},
    {"QuilFocus", "timer"},
    {"QuilTask", "checklist.checked"},
    {"QuilMan", "paperplane.fill"},
    {"QuilBeam", "arrow.left.arrow.right.circle.fill"},
    {"QuilTorrent", "arrow.down.circle.fill"},
    {"QuilDownloader", "arrow.down.to.line.circle.fill"},
    {"QuilCam", "camera.aperture"},
    {"QuilVolt", "bolt.batteryblock.fill"},
    {"QuilNotch", "rectangle.topthird.inset.filled"},
    {"QuilTweak", "slider.horizontal.2.square.on.square"},
    {"QuilVoice", "waveform.and.mic"},
    {"QuilPlay", "play.rectangle.on.rectangle.fill"},
    {"QuilProxy", "network.badge.shield.half.filled"},
    {"QuilTerm", "terminal.fill"},
    {"QuilTor", "shield.lefthalf.filled"},
    {"QuilDNS", "lock.shield.fill"},
    {"QuilFlow", "point.3.connected.trianglepath.dotted"},
    {"QuilFind", "magnifyingglass.circle.fill"},
    {"QuilRead", "book.pages.fill"},
    {"QuilWave", "waveform.path"},
    {"QuilCanvas", "scribble.variable"},
    {"QuilDesign", "ruler.fill"},
    {"QuilMusic", "music.note.list"},
    {"QuilLink", "iphone.and.arrow.forward"},
    {"QuilMixer", "slider.horizontal.3"},
    {"QuilMind", "brain.head.profile"},
    {"QuilMail", "envelope.badge.shield.half.filled.fill"},
    {"QuilDB", "cylinder.split.1x2.fill"},
    {"QuilServe", "server.rack"},
    {"QuilPass", "key.viewfinder"},
    {"QuilContainer", "shippingbox.fill"},
    {"QuilGit", "arrow.triangle.branch"},
    {"QuilDisk", "externaldrive.fill.badge.checkmark"},
    {"QuilSheet", "tablecells.fill"},
    {"QuilWall", "checkerboard.shield"},
    {"QuilVM", "desktopcomputer.and.macbook"},
    {"QuilPhoto", "camera.filters"},
    {"QuilPhone", "iphone.gen3.radiowaves.left.and.right"},
    {"QuilRescue", "externaldrive.badge.timemachine"},
    {"QuilSMART", "stethoscope"},
    {"QuilVPN", "checkmark.shield.fill"},
    {"QuilFinder", "folder.fill.badge.gearshape"},
    {"QuilBackup", "externaldrive.badge.checkmark"},
}};

std::string asciiLower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return UnicodeText::lowercased(a) == UnicodeText::lowercased(b);
}

bool pathExists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error)) ||
           std::filesystem::exists(path, error);
}

bool isExecutableFile(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool ownedByRootOrMe(const struct stat& info) { return info.st_uid == 0 || info.st_uid == ::geteuid(); }

bool othersMayWrite(const struct stat& info) { return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// Every folder from `folder` up to / (a canonical path: no links left) belongs to root or this
// user, and nobody else may change its entries. A sticky folder such as /tmp counts as closed:
// others may add names there but not rename or remove ours, and the next step is checked anyway.
bool isTrustedFolderChain(const std::filesystem::path& folder) {
    for (std::filesystem::path at = folder;; at = at.parent_path()) {
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !ownedByRootOrMe(info) ||
            (othersMayWrite(info) && (info.st_mode & S_ISVTX) == 0)) {
            return false;
        }
        if (at == at.root_path() || at.parent_path() == at) {
            return true;
        }
    }
}

// Whether a sibling's tool found at `candidate` may be run with this user's rights: the program
// (after links) and every folder above it, and above the link when it is one, belong to root or
// this user and nobody else may write to them, so no other user can have put it there or swap
// it later (the rule OpenSSH applies to its key files, and sudo's secure path assumes).
bool isTrustedProgram(const std::filesystem::path& candidate) {
    std::error_code error;
    const auto real = std::filesystem::canonical(candidate, error);
    if (error) {
        return false;
    }
    struct stat info {};
    if (::stat(real.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !ownedByRootOrMe(info) ||
        othersMayWrite(info) || !isTrustedFolderChain(real.parent_path())) {
        return false;
    }
    if (real == candidate) {
        return true;
    }
    const auto linkFolder = std::filesystem::canonical(candidate.parent_path(), error);
    return !error && isTrustedFolderChain(linkFolder);
}

std::vector<std::filesystem::path> applicationFolders() {
    std::vector<std::filesystem::path> folders{QuilPaths::dataHome() / "applications"};
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = (dirs && *dirs) ? dirs : "/usr/local/share:/usr/share";
    std::stringstream stream(list);
    std::string entry;
    while (std::getline(stream, entry, ':')) {
        if (!entry.empty() && entry.front() == '/') {
            folders.push_back(std::filesystem::path(entry) / "applications");
        }
    }
    return folders;
}

// The program of a desktop entry's Exec line (unescaped and unquoted the way GLib reads it):
// absolute as written, or, with `searchPath`, a bare name looked up on PATH the way the desktop
// starts it. Nothing when the entry has none.
std::optional<std::filesystem::path> execProgram(const std::filesystem::path& entry, bool searchPath = false) {
    GKeyFile* file = g_key_file_new();
    std::optional<std::filesystem::path> program;
    if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
        if (gchar* exec = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr)) {
            gint argc = 0;
            gchar** argv = nullptr;
            if (g_shell_parse_argv(exec, &argc, &argv, nullptr) && argc > 0) {
                if (argv[0][0] == '/') {
                    program = std::filesystem::path(argv[0]).lexically_normal();
                } else if (searchPath && std::strchr(argv[0], '/') == nullptr) {
                    if (gchar* found = g_find_program_in_path(argv[0])) {
                        program = std::filesystem::path(found).lexically_normal();
                        g_free(found);
                    }
                }
            }
            g_strfreev(argv);
            g_free(exec);
        }
    }
    g_key_file_free(file);
    return program;
}

std::mutex& hostLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<QuilSuiteHost>& installedHost() {
    static std::shared_ptr<QuilSuiteHost> host;
    return host;
}

std::string busObjectPath(std::string_view busName) {
    std::string path = "/";
    for (char c : busName) {
        path.push_back(c == '.' ? '/' : (c == '-' ? '_' : c));
    }
    return path;
}

bool nameHasOwner(GDBusConnection* bus, const std::string& name) {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!reply) {
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

} // namespace

std::shared_ptr<QuilSuiteHost> QuilSuiteHost::shared() {
    std::lock_guard guard(hostLock());
    auto& host = installedHost();
    if (!host) {
        host = std::make_shared<QuilLinuxSuiteHost>();
    }
    return host;
}

void QuilSuiteHost::install(std::shared_ptr<QuilSuiteHost> host) {
    std::lock_guard guard(hostLock());
    installedHost() = std::move(host);
}

std::vector<QuilSuiteRunningApp> QuilLinuxSuiteHost::runningApplications() const {
    std::vector<QuilSuiteRunningApp> apps;
    const uid_t me = ::getuid();
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); })) {
            continue;
        }
        struct stat info {};
        if (::stat(it->path().c_str(), &info) != 0 || info.st_uid != me) {
            continue;
        }
        // The program, not the process name: anyone may call a program "quilram".
        std::error_code unreadable;
        auto program = std::filesystem::read_symlink(it->path() / "exe", unreadable);
        if (!unreadable && !program.empty()) {
            apps.push_back({std::nullopt, std::nullopt, std::move(program)});
        }
    }
    if (auto bus = detail::sessionBus()) {
        GVariant* reply = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "ListNames", nullptr,
                                                      G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                                                      nullptr);
        if (reply) {
            GVariantIter* names = nullptr;
            const gchar* busName = nullptr;
            g_variant_get(reply, "(as)", &names);
            while (g_variant_iter_loop(names, "&s", &busName)) {
                if (busName[0] != ':') {
                    apps.push_back({std::string(busName), std::nullopt});
                }
            }
            g_variant_iter_free(names);
            g_variant_unref(reply);
        }
    }
    return apps;
}

bool QuilLinuxSuiteHost::activate(const QuilSuiteRunningApp& app) {
    if (!app.bundleIdentifier) {
        return false;
    }
    auto bus = detail::sessionBus();
    if (!bus || !nameHasOwner(bus.get(), *app.bundleIdentifier)) {
        return false;
    }
    // Fire and forget, like the desktop's own launchers: the application answers when it can.
    g_dbus_connection_call(bus.get(), app.bundleIdentifier->c_str(), busObjectPath(*app.bundleIdentifier).c_str(),
                           "org.freedesktop.Application", "Activate", g_variant_new("(a{sv})", nullptr), nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
    g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
    return true;
}

bool QuilLinuxSuiteHost::open(const std::filesystem::path& installed, bool /*activate*/) {
    // Linux has no "open without activating": a started application decides about its window.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(installed.c_str());
    if (!info) {
        return false;
    }
    GError* error = nullptr;
    // Without DO_NOT_REAP_CHILD GLib detaches the child, so no zombie waits for a main loop here.
    const gboolean started = g_desktop_app_info_launch_uris_as_manager(
        info, nullptr, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, &error);
    g_clear_error(&error);
    g_object_unref(info);
    return started;
}

std::string QuilSuiteApp::rawValue() const {
    return appRows[value_].rawValue;
}

std::string QuilSuiteApp::bundleIdentifier() const {
    return "com.lumigrove." + asciiLower(rawValue());
}

std::string QuilSuiteApp::symbolName() const {
    return appRows[value_].symbolName;
}

std::optional<QuilSuiteApp> QuilSuiteApp::fromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < appRows.size(); ++i) {
        if (raw == appRows[i].rawValue) {
            return QuilSuiteApp(static_cast<Case>(i));
        }
    }
    return std::nullopt;
}

const std::vector<QuilSuiteApp>& QuilSuiteApp::allCases() {
    static const std::vector<QuilSuiteApp> cases = [] {
        std::vector<QuilSuiteApp> all;
        for (std::size_t i = 0; i < appRows.size(); ++i) {
            all.emplace_back(static_cast<Case>(i));
        }
        return all;
    }();
    return cases;
}

std::optional<std::filesystem::path> QuilSuiteApp::installedURL() const {
    const std::string entry = bundleIdentifier() + ".desktop";
    for (const auto& folder : applicationFolders()) {
        if (pathExists(folder / entry)) {
            return folder / entry;
        }
    }
    return std::nullopt;
}

namespace {

std::optional<QuilSuiteRunningApp> firstMatch(const QuilSuiteApp& app) {
    const std::string bundle = app.bundleIdentifier();
    const std::string raw = app.rawValue();
    // The program the installed application runs, as the kernel names it (after links).
    std::optional<std::filesystem::path> program;
    if (const auto installed = app.installedURL()) {
        if (const auto exec = execProgram(*installed, true)) {
            std::error_code error;
            auto real = std::filesystem::canonical(*exec, error);
            if (!error) {
                program = std::move(real);
            }
        }
    }
    for (const auto& running : QuilSuiteHost::shared()->runningApplications()) {
        if (running.bundleIdentifier && equalsIgnoringCase(*running.bundleIdentifier, bundle)) {
            return running;
        }
        if (running.localizedName && equalsIgnoringCase(*running.localizedName, raw)) {
            return running;
        }
        if (program && running.executable && *running.executable == *program) {
            return running;
        }
    }
    return std::nullopt;
}

} // namespace

bool QuilSuiteApp::isRunning() const {
    return firstMatch(*this).has_value();
}

bool QuilSuiteApp::launch() const {
    if (auto running = firstMatch(*this)) {
        // A process found by name can only be reached through its bus name, which is ours to know.
        if (!running->bundleIdentifier) {
            running->bundleIdentifier = bundleIdentifier();
        }
        QuilSuiteHost::shared()->activate(*running);
        return true;
    }
    const auto installed = installedURL();
    if (!installed) {
        return false;
    }
    QuilSuiteHost::shared()->open(*installed, true);
    return true;
}

std::vector<std::string> QuilSuiteApp::cliBinaryNames() const {
    switch (value_) {
    case quilVM:
        return {"quilvm", "quilvm-cli"};
    case quilDownloader:
        return {"quildl", "quildownloader-cli", "quildownloader"};
    default: {
        const std::string lower = asciiLower(rawValue());
        return {lower + "-cli", lower};
    }
    }
}

std::vector<std::filesystem::path> QuilSuiteApp::cliCandidates(const std::vector<std::string>& extraSearchDirectories) const {
    const auto names = cliBinaryNames();
    std::vector<std::filesystem::path> candidates;
    for (const auto& folder : extraSearchDirectories) {
        for (const auto& name : names) {
            candidates.push_back(QuilPaths::standardized(std::filesystem::path(folder) / name));
        }
    }
    if (const auto installed = installedURL()) {
        if (const auto program = execProgram(*installed)) {
            const auto bin = program->parent_path();
            const std::string lower = asciiLower(rawValue());
            for (const auto& folder : {bin, (bin / ".." / "libexec" / lower).lexically_normal(),
                                       (bin / ".." / "share" / lower / "bin").lexically_normal()}) {
                for (const auto& name : names) {
                    candidates.push_back(folder / name);
                }
            }
        }
    }
    for (const auto& name : names) {
        candidates.push_back(QuilPaths::home() / ".local" / "bin" / name);
    }
    return candidates;
}

std::optional<std::filesystem::path> QuilSuiteApp::cliExecutableURL(const std::vector<std::string>& extraSearchDirectories) const {
    const auto usable = [](const std::filesystem::path& candidate) {
        return isExecutableFile(candidate) && isTrustedProgram(candidate);
    };
    for (const auto& candidate : cliCandidates(extraSearchDirectories)) {
        if (usable(candidate)) {
            return candidate;
        }
    }
    for (const auto& name : cliBinaryNames()) {
        // The locator's own order, with the same test for each place it would look.
        for (const auto& candidate : QuilBinaryLocator::candidates(name, QuilBundle::main(), {})) {
            if (usable(candidate)) {
                return candidate;
            }
        }
    }
    return std::nullopt;
}

} // namespace quilkit

quilkit::QuilSuiteApp nlohmann::adl_serializer<quilkit::QuilSuiteApp>::from_json(const nlohmann::json& json) {
    if (!json.is_string()) {
        throw nlohmann::json::type_error::create(302, "a suite application must be a string", &json);
    }
    auto decoded = quilkit::QuilSuiteApp::fromRawValue(json.get_ref<const std::string&>());
    if (!decoded) {
        throw nlohmann::json::other_error::create(501, "unknown suite application", &json);
    }
    return *decoded;
}
