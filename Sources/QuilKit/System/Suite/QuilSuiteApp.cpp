#include "QuilKit/System/Suite/QuilSuiteApp.hpp"

#include "QuilKit/Localization/QuilText.hpp"
#include "QuilKit/System/Platform/detail/QuilSessionBus.hpp"
#include "QuilKit/System/Process/QuilBinaryLocator.hpp"
#include "QuilKit/Utilities/QuilAppLogger.hpp"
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
#include <fstream>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <regex>
#include <set>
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

// Why a file may not be run with this user's rights.
struct Distrust {
    enum Kind { unresolved, notRegular, owner, group, everyone } kind;
    std::filesystem::path at;
    std::string who; // the owning user or the writing group

    std::string text(QuilLanguage language) const {
        const std::string path = at.string();
        switch (kind) {
        case unresolved: return quilText("its link cannot be followed", "bağlantısı izlenemiyor", language);
        case notRegular: return quilText(path + " is not a regular file", path + " sıradan bir dosya değil", language);
        case owner: return quilText(path + " belongs to user " + who, path + " " + who + " kullanıcısına ait", language);
        case group:
            return quilText("group " + who + " may change " + path, who + " grubu " + path + " yolunu değiştirebilir",
                            language);
        case everyone: return quilText("every user may change " + path, "her kullanıcı " + path + " yolunu değiştirebilir", language);
        }
        return {};
    }
};

std::string userName(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        return found->pw_name;
    }
    return "#" + std::to_string(uid);
}

std::string groupName(gid_t gid) {
    std::vector<char> buffer(16384);
    group entry {};
    group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        return found->gr_name;
    }
    return "#" + std::to_string(gid);
}

// Debian gives /usr/local to the group staff (root:staff, mode 2775 on systems installed before
// Debian 11 and upgraded since), and a member of it is as good as root: /usr/local/sbin and
// /usr/local/bin come first on root's own PATH. What that group may write there is trusted as
// root's own; anywhere else, and any other group, it is not.
bool isStaffOfUsrLocal(const std::filesystem::path& path, gid_t group) {
    const std::string text = path.string();
    if (text != "/usr/local" && text.rfind("/usr/local/", 0) != 0) {
        return false;
    }
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group* found = nullptr;
    return ::getgrnam_r("staff", &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->gr_gid == group;
}

// Who besides root and this user may change `path` (described by `info`); nothing when nobody.
// A sticky folder such as /tmp counts as closed: others may add names there but not rename or
// remove ours, and the next step is checked anyway.
std::optional<Distrust> writerProblem(const std::filesystem::path& path, const struct stat& info) {
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
        return Distrust{Distrust::owner, path, userName(info.st_uid)};
    }
    if (S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0) {
        return std::nullopt;
    }
    if ((info.st_mode & S_IWOTH) != 0) {
        return Distrust{Distrust::everyone, path, {}};
    }
    if ((info.st_mode & S_IWGRP) != 0 && !isStaffOfUsrLocal(path, info.st_gid)) {
        return Distrust{Distrust::group, path, groupName(info.st_gid)};
    }
    return std::nullopt;
}

// Every folder from `folder` up to / (a canonical path: no links left) belongs to root or this
// user, and nobody else may change its entries.
std::optional<Distrust> folderChainProblem(const std::filesystem::path& folder) {
    for (std::filesystem::path at = folder;; at = at.parent_path()) {
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            return Distrust{Distrust::unresolved, at, {}};
        }
        if (auto problem = writerProblem(at, info)) {
            return problem;
        }
        if (at == at.root_path() || at.parent_path() == at) {
            return std::nullopt;
        }
    }
}

// Why a sibling's tool found at `candidate` may not be run with this user's rights, or nothing
// when it may: the program (after links) and every folder above it, and above the link when it
// is one, belong to root or this user and nobody else may write to them, so no other user can
// have put it there or swap it later (the rule OpenSSH applies to its key files, and sudo's
// secure path assumes).
std::optional<Distrust> distrust(const std::filesystem::path& candidate) {
    std::error_code error;
    const auto real = std::filesystem::canonical(candidate, error);
    if (error) {
        return Distrust{Distrust::unresolved, candidate, {}};
    }
    struct stat info {};
    if (::stat(real.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return Distrust{Distrust::notRegular, real, {}};
    }
    if (auto problem = writerProblem(real, info)) {
        return problem;
    }
    if (auto problem = folderChainProblem(real.parent_path())) {
        return problem;
    }
    if (real == candidate) {
        return std::nullopt;
    }
    const auto linkFolder = std::filesystem::canonical(candidate.parent_path(), error);
    if (error) {
        return Distrust{Distrust::unresolved, candidate, {}};
    }
    return folderChainProblem(linkFolder);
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

// The words of a desktop entry's Exec line, unescaped and unquoted the way GLib reads them.
std::optional<std::vector<std::string>> execWords(const std::filesystem::path& entry) {
    GKeyFile* file = g_key_file_new();
    std::optional<std::vector<std::string>> words;
    if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
        if (gchar* exec = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr)) {
            gint argc = 0;
            gchar** argv = nullptr;
            if (g_shell_parse_argv(exec, &argc, &argv, nullptr) && argc > 0) {
                words.emplace(argv, argv + argc);
            }
            g_strfreev(argv);
            g_free(exec);
        }
    }
    g_key_file_free(file);
    return words;
}

std::optional<std::vector<std::string>> shellWords(const std::string& text) {
    gint argc = 0;
    gchar** argv = nullptr;
    std::optional<std::vector<std::string>> words;
    if (g_shell_parse_argv(text.c_str(), &argc, &argv, nullptr) && argc > 0) {
        words.emplace(argv, argv + argc);
    }
    g_strfreev(argv);
    return words;
}

bool isAssignment(const std::string& word) {
    const auto equals = word.find('=');
    return equals != std::string::npos && equals > 0 && word.find('/') > equals;
}

// A program as the kernel names it: absolute as written, else found on PATH, after links.
std::optional<std::filesystem::path> resolvedProgram(const std::string& word) {
    std::filesystem::path path;
    if (!word.empty() && word.front() == '/') {
        path = word;
    } else if (!word.empty() && word.find('/') == std::string::npos) {
        gchar* found = g_find_program_in_path(word.c_str());
        if (!found) {
            return std::nullopt;
        }
        path = found;
        g_free(found);
    } else {
        return std::nullopt; // relative to a folder the desktop does not promise
    }
    std::error_code error;
    auto real = std::filesystem::canonical(path, error);
    if (error) {
        return std::nullopt;
    }
    return real;
}

// A program that runs a script named among its arguments: the process is the interpreter's.
bool isInterpreter(const std::filesystem::path& program) {
    static const std::regex names("(python|perl|ruby|node|nodejs|sh|bash|dash|zsh|ksh|mksh|php|lua|gjs|tclsh|wish)"
                                  "[0-9.]*");
    return std::regex_match(program.filename().string(), names);
}

// The interpreter a script's "#!" line names (through env when it goes that way), or nothing
// when the file is no script.
std::optional<std::filesystem::path> shebangInterpreter(const std::filesystem::path& script) {
    std::ifstream file(script, std::ios::binary);
    std::string line;
    if (!std::getline(file, line) || line.rfind("#!", 0) != 0) {
        return std::nullopt;
    }
    auto words = shellWords(line.substr(2));
    if (!words) {
        return std::nullopt;
    }
    auto interpreter = resolvedProgram(words->front());
    if (interpreter && interpreter->filename() == "env") {
        for (std::size_t i = 1; i < words->size(); ++i) {
            const std::string& word = (*words)[i];
            if (!word.empty() && word.front() != '-' && !isAssignment(word)) {
                return resolvedProgram(word);
            }
        }
        return std::nullopt;
    }
    return interpreter;
}

// What an installed application's process runs, to know it among the processes: the program
// (the file /proc/<pid>/exe names) and, for a script, the script an interpreter was given.
struct EntryProgram {
    std::filesystem::path executable;
    std::optional<std::filesystem::path> script;
};

// The program a desktop entry really starts: wrappers ("env NAME=value", "sh -c 'exec ...'") and
// interpreters ("python3 app.py", a script with a "#!" line) are followed to what they run.
// Nothing when that cannot be known from outside: a shell line with more than one command, a
// sandbox ("flatpak run"), a module ("python3 -m"); the bus name or the recorded desktop entry
// then decide alone, since an interpreter or a shell alone says nothing of the application.
std::optional<EntryProgram> launchedProgram(std::vector<std::string> words) {
    for (int depth = 0; depth < 8 && !words.empty(); ++depth) {
        const auto program = resolvedProgram(words.front());
        if (!program) {
            return std::nullopt;
        }
        const std::string name = program->filename().string();
        std::vector<std::string> rest(words.begin() + 1, words.end());
        if (name == "env") {
            std::size_t i = 0;
            std::vector<std::string> split;
            while (i < rest.size() && (rest[i].rfind('-', 0) == 0 || isAssignment(rest[i]))) {
                const std::string& word = rest[i];
                if (word == "-u" || word == "--unset" || word == "-C" || word == "--chdir") {
                    i += 2;
                } else if (word == "-S" || word == "--split-string") {
                    if (i + 1 >= rest.size()) {
                        return std::nullopt;
                    }
                    auto more = shellWords(rest[i + 1]);
                    if (!more) {
                        return std::nullopt;
                    }
                    split.insert(split.end(), more->begin(), more->end());
                    i += 2;
                } else if (word == "--") {
                    ++i;
                    break;
                } else {
                    ++i;
                }
            }
            const auto after = rest.begin() + static_cast<std::ptrdiff_t>(std::min(i, rest.size()));
            if (!split.empty()) {
                // A split string is read as more of env's own arguments.
                split.insert(split.begin(), words.front());
            }
            split.insert(split.end(), after, rest.end());
            words = std::move(split);
            continue;
        }
        if (name == "flatpak" || name == "snap" || name == "firejail" || name == "bwrap") {
            return std::nullopt;
        }
        if (isInterpreter(*program)) {
            const auto command = std::find(rest.begin(), rest.end(), "-c");
            if (command != rest.end()) {
                // One simple command, the way the desktop starts it: "sh -c 'exec prog --flag'".
                if (command + 1 == rest.end() ||
                    command[1].find_first_of(";&|<>`$()\n") != std::string::npos) {
                    return std::nullopt;
                }
                auto inner = shellWords(command[1]);
                if (!inner) {
                    return std::nullopt;
                }
                const auto start = std::find_if(inner->begin(), inner->end(), [](const std::string& word) {
                    return word != "exec" && !isAssignment(word);
                });
                words.assign(start, inner->end());
                continue;
            }
            // The script is the first argument that names a file; "-m module" and the like say
            // nothing of which application runs.
            for (const std::string& word : rest) {
                if (word == "-m" || word == "-e" || word == "-E") {
                    return std::nullopt;
                }
                if (word.empty() || word.front() == '-') {
                    continue;
                }
                std::error_code error;
                auto script = std::filesystem::canonical(word, error);
                if (!error && std::filesystem::is_regular_file(script, error)) {
                    return EntryProgram{*program, std::move(script)};
                }
            }
            return std::nullopt;
        }
        if (auto interpreter = shebangInterpreter(*program)) {
            return EntryProgram{*interpreter, *program};
        }
        return EntryProgram{*program, std::nullopt};
    }
    return std::nullopt;
}

bool runsProgram(const QuilSuiteRunningApp& running, const EntryProgram& program) {
    if (!running.executable || *running.executable != program.executable) {
        return false;
    }
    if (!program.script) {
        return true;
    }
    // The kernel hands a "#!" script's interpreter the path it was started by; only absolute
    // ones can be compared from here.
    for (std::size_t i = 1; i < running.arguments.size(); ++i) {
        const std::string& argument = running.arguments[i];
        std::error_code error;
        if (!argument.empty() && argument.front() == '/' &&
            std::filesystem::canonical(argument, error) == *program.script && !error) {
            return true;
        }
    }
    return false;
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

namespace {

// A program file replaced since its process started (a package upgrade) reads "<path> (deleted)";
// the process still runs what the path now names an older copy of.
std::filesystem::path programOf(std::string link) {
    constexpr std::string_view deleted = " (deleted)";
    if (link.size() > deleted.size() && link.compare(link.size() - deleted.size(), deleted.size(), deleted) == 0) {
        link.resize(link.size() - deleted.size());
    }
    return link;
}

// The NUL-separated strings of a /proc file (cmdline, environ); empty when unreadable.
std::vector<std::string> nulSeparated(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::vector<std::string> items;
    for (std::string item; std::getline(stream, item, '\0');) {
        items.push_back(std::move(item));
    }
    return items;
}

// The desktop entry GIO started the process `pid` from (its file name without ".desktop"), as
// GIO records it in the started process's environment; a process that merely inherited the
// record from a parent started that way has another pid and is not taken for it.
std::optional<std::string> launchedDesktopEntry(const std::filesystem::path& process, const std::string& pid) {
    std::optional<std::string> file;
    bool ownPid = false;
    for (const std::string& entry : nulSeparated(process / "environ")) {
        if (entry.rfind("GIO_LAUNCHED_DESKTOP_FILE=", 0) == 0) {
            file = entry.substr(std::strlen("GIO_LAUNCHED_DESKTOP_FILE="));
        } else if (entry == "GIO_LAUNCHED_DESKTOP_FILE_PID=" + pid) {
            ownPid = true;
        }
    }
    if (!file || !ownPid) {
        return std::nullopt;
    }
    const std::filesystem::path path(*file);
    if (path.extension() != ".desktop") {
        return std::nullopt;
    }
    return path.stem().string();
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
            apps.push_back({std::nullopt, std::nullopt, programOf(program.string()), nulSeparated(it->path() / "cmdline"),
                            launchedDesktopEntry(it->path(), name)});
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
    // What the installed application runs, as the kernel names it (after links).
    std::optional<EntryProgram> program;
    if (const auto installed = app.installedURL()) {
        if (auto words = execWords(*installed)) {
            program = launchedProgram(std::move(*words));
        }
    }
    for (const auto& running : QuilSuiteHost::shared()->runningApplications()) {
        if (running.bundleIdentifier && equalsIgnoringCase(*running.bundleIdentifier, bundle)) {
            return running;
        }
        if (running.localizedName && equalsIgnoringCase(*running.localizedName, raw)) {
            return running;
        }
        if (running.desktopEntry && equalsIgnoringCase(*running.desktopEntry, bundle)) {
            return running;
        }
        if (program && runsProgram(running, *program)) {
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

namespace {

// Each refused file is logged once per process for each reason: the tools are looked for again
// whenever a view asks whether they exist.
void logRefusal(const QuilSuiteApp& app, const QuilSuiteCLIRefusal& refusal) {
    static std::mutex lock;
    static std::set<std::pair<std::string, std::string>> logged;
    {
        std::lock_guard guard(lock);
        if (!logged.emplace(refusal.candidate.string(), refusal.reason).second) {
            return;
        }
    }
    QuilAppLogger::shared(QuilBundle::main().displayName)
        .warn(app.rawValue() + " CLI found but not trusted: " + refusal.candidate.string() + " (" + refusal.reason +
                  "); it is not run",
              "suite");
}

} // namespace

QuilSuiteCLISearch QuilSuiteApp::cliSearch(const std::vector<std::string>& extraSearchDirectories) const {
    QuilSuiteCLISearch search;
    // True when the tool is found; a file that is there but may not be run is noted and passed over.
    const auto consider = [&](const std::filesystem::path& candidate) {
        if (!isExecutableFile(candidate)) {
            return false;
        }
        const auto problem = distrust(candidate);
        if (!problem) {
            search.executable = candidate;
            return true;
        }
        QuilSuiteCLIRefusal refusal{candidate, problem->text(QuilLanguage::en),
                                    problem->text(QuilLanguage::current())};
        if (std::find(search.refused.begin(), search.refused.end(), refusal) == search.refused.end()) {
            logRefusal(*this, refusal);
            search.refused.push_back(std::move(refusal));
        }
        return false;
    };
    for (const auto& candidate : cliCandidates(extraSearchDirectories)) {
        if (consider(candidate)) {
            return search;
        }
    }
    for (const auto& name : cliBinaryNames()) {
        // The locator's own order, with the same test for each place it would look.
        for (const auto& candidate : QuilBinaryLocator::candidates(name, QuilBundle::main(), {})) {
            if (consider(candidate)) {
                return search;
            }
        }
    }
    return search;
}

std::optional<std::filesystem::path> QuilSuiteApp::cliExecutableURL(const std::vector<std::string>& extraSearchDirectories) const {
    return cliSearch(extraSearchDirectories).executable;
}

std::optional<std::string> QuilSuiteCLISearch::untrustedText(QuilSuiteApp app, bool inEnglish) const {
    if (executable || refused.empty()) {
        return std::nullopt;
    }
    const QuilSuiteCLIRefusal& first = refused.front();
    const std::string head = app.rawValue();
    const std::string path = first.candidate.string();
    if (inEnglish) {
        return head + " CLI found but not trusted: " + path + " (" + first.reason + ").";
    }
    return quilText(head + " CLI found but not trusted: " + path + " (" + first.userReason + ").",
                    head + " CLI aracı bulundu ama güvenilmiyor: " + path + " (" + first.userReason + ").");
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
