#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilkit {

// One application of the suite as it runs on this desktop, seen by the registry: a session-bus
// name (the application's bundle identifier), a process of this user (the program file it
// runs, its command line and the desktop entry it was started from, where the system records
// one), or, from hosts that know one, an application's display name.
struct QuilSuiteRunningApp {
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> localizedName;
    std::optional<std::filesystem::path> executable{};
    std::vector<std::string> arguments{};           // argv, argv[0] included
    std::optional<std::string> desktopEntry{};      // the entry's file name without ".desktop"

    bool operator==(const QuilSuiteRunningApp&) const = default;
};

// What the registry needs of the desktop: the applications that run, bringing one forward and
// opening an installed one. Replaceable so that tests can stand in a fake desktop.
// Implementations are internally locked or stateless: any thread.
class QuilSuiteHost {
public:
    virtual ~QuilSuiteHost() = default;

    // The running applications, in the host's order.
    virtual std::vector<QuilSuiteRunningApp> runningApplications() const = 0;
    // Brings `app` forward; false when nothing could be asked to.
    virtual bool activate(const QuilSuiteRunningApp& app) = 0;
    // Starts the application described by the desktop entry `installed`, without waiting for it.
    // False when the start could not even be requested.
    virtual bool open(const std::filesystem::path& installed, bool activate) = 0;

    // The process-wide host: the Linux desktop unless a test installed another one.
    static std::shared_ptr<QuilSuiteHost> shared();
    // nullptr brings back the Linux desktop.
    static void install(std::shared_ptr<QuilSuiteHost> host);
};

// The Linux desktop as the suite sees it:
// - running: every process of this user, by the program it runs (/proc/<pid>/exe, without the
//   " (deleted)" of a program replaced since it started), its command line, and the desktop
//   entry GIO records having started it (GIO_LAUNCHED_DESKTOP_FILE with that process's own
//   GIO_LAUNCHED_DESKTOP_FILE_PID); and every name on the session bus, taken as a bundle
//   identifier; no display names (a process name is whatever the program was called, such as a
//   sibling's command-line tool);
// - activate: org.freedesktop.Application.Activate on the application's bus name when that name
//   is owned (a process without a bus name cannot be brought forward from outside);
// - open: the desktop entry launched through GIO, not awaited.
class QuilLinuxSuiteHost final : public QuilSuiteHost {
public:
    std::vector<QuilSuiteRunningApp> runningApplications() const override;
    bool activate(const QuilSuiteRunningApp& app) override;
    bool open(const std::filesystem::path& installed, bool activate) override;
};

class QuilSuiteApp;

// A sibling's tool that the search passed over: where it lies and why it may not be run with this
// user's rights ("group users may change /opt/quilram/bin"), in English and in the language in
// force when it was found.
struct QuilSuiteCLIRefusal {
    std::filesystem::path candidate;
    std::string reason;
    std::string userReason;

    bool operator==(const QuilSuiteCLIRefusal&) const = default;
};

// What QuilSuiteApp::cliSearch found: the tool to run, if any, and the files passed over on the
// way, in search order.
struct QuilSuiteCLISearch {
    std::optional<std::filesystem::path> executable;
    std::vector<QuilSuiteCLIRefusal> refused;

    // Without a tool but with a file passed over: "<Raw> CLI found but not trusted: <path>
    // (<why>)." for the first such file, in the current language (English and Turkish), or in
    // English for logs. Nothing otherwise.
    std::optional<std::string> untrustedText(QuilSuiteApp app, bool inEnglish = false) const;
};

// The sibling applications of the suite. A value class around an enumeration; its raw value
// (lower-cased) names every command file, status file, tool and notification of a sibling, so
// the spelling is part of the suite's wire form. Every query reads the system anew; no caching.
//
// On Linux an application is installed when a desktop entry named after its bundle identifier
// exists: $XDG_DATA_HOME/applications/<bundleIdentifier>.desktop (the user's copy wins), then the
// "applications" folder of each $XDG_DATA_DIRS entry (default /usr/local/share:/usr/share). The
// folder of the entry's absolute Exec program stands for the installed bundle: its tool is looked
// for there, in ../libexec/<raw value lower-cased> and in ../share/<raw value lower-cased>/bin.
// Any thread.
class QuilSuiteApp {
public:
    enum Case : std::uint8_t {
        quilKill, quilRAM, quilPulse, quilNet, quilClean, quilWake, quilFocus, quilTask, quilMan,
        quilBeam, quilTorrent, quilDownloader, quilCam, quilVolt, quilNotch, quilTweak,
        quilVoice, quilPlay, quilProxy, quilTerm, quilTor, quilDNS, quilFlow, quilFind, quilRead,
        quilWave, quilCanvas, quilDesign, quilMusic, quilLink, quilMixer, quilMind, quilMail,
        quilDB, quilServe, quilPass, quilContainer, quilGit, quilDisk, quilSheet, quilWall,
        quilVM, quilPhoto, quilPhone, quilRescue, quilSMART, quilVPN, quilFinder, quilBackup,
    };

    constexpr QuilSuiteApp(Case value) : value_(value) {}
    constexpr Case value() const { return value_; }
    friend constexpr bool operator==(QuilSuiteApp, QuilSuiteApp) = default;

    // "QuilRAM", "QuilSMART", ...; also the identity.
    std::string rawValue() const;
    std::string id() const { return rawValue(); }
    // "com.lumigrove." + the raw value lower-cased.
    std::string bundleIdentifier() const;
    // The symbol the suite shows for the application (a name of the design kit's symbol table).
    std::string symbolName() const;

    // Exact, case-sensitive raw value; absent otherwise.
    static std::optional<QuilSuiteApp> fromRawValue(std::string_view raw);
    // The 49 applications in their fixed order.
    static const std::vector<QuilSuiteApp>& allCases();

    // The application's desktop entry, when installed (see above).
    std::optional<std::filesystem::path> installedURL() const;
    bool isInstalled() const { return installedURL().has_value(); }
    // A running application matches by bundle identifier, else by name, else by the desktop
    // entry it was started from (all ignoring case), else by the program its installed desktop
    // entry really starts (a bare name found on PATH, after links): past "env" and a one-command
    // "sh -c" to the program they run, and for a script (an interpreter's argument or a file with
    // a "#!" line) the interpreter running that script. An entry whose program cannot be known
    // from outside ("flatpak run", a shell line of several commands, "python3 -m") matches by
    // the first three alone. A process that merely has the application's or its tool's name, or
    // runs the same shell or interpreter, does not match. Walks every process and asks the
    // session bus: keep it off the GUI thread.
    bool isRunning() const;
    // Brings the running instance forward, else opens the installed application with
    // activation; false when it neither runs nor is installed. Not awaited. Tests what runs like
    // isRunning(): keep it off the GUI thread.
    bool launch() const;

    // The names the application's command-line tool may have, in search order.
    std::vector<std::string> cliBinaryNames() const;
    // The files cliExecutableURL tries before asking QuilBinaryLocator, in order.
    std::vector<std::filesystem::path> cliCandidates(const std::vector<std::string>& extraSearchDirectories) const;
    // The first executable regular file among cliCandidates(), else among QuilBinaryLocator's
    // candidates for each name in turn, that may be trusted: the program (after links) and every
    // folder above it belong to root or this user and no one else may write to them (a sticky
    // folder such as /tmp excepted; under /usr/local the group staff too, which Debian gives
    // that folder and whose members are as good as root). A tool another user could have placed
    // is passed over, noted in the result and logged (a warning, once per process for each file
    // and reason).
    QuilSuiteCLISearch cliSearch(const std::vector<std::string>& extraSearchDirectories = {}) const;
    // cliSearch()'s tool.
    std::optional<std::filesystem::path> cliExecutableURL(const std::vector<std::string>& extraSearchDirectories = {}) const;
    bool isCLIAvailable() const { return cliExecutableURL().has_value(); }

private:
    Case value_;
};

} // namespace quilkit

template <>
struct std::hash<quilkit::QuilSuiteApp> {
    std::size_t operator()(quilkit::QuilSuiteApp app) const noexcept { return std::hash<std::string>()(app.rawValue()); }
};

// JSON: the raw value as one string; any other value fails to decode.
template <>
struct nlohmann::adl_serializer<quilkit::QuilSuiteApp> {
    static void to_json(nlohmann::json& json, const quilkit::QuilSuiteApp& value) { json = value.rawValue(); }
    static quilkit::QuilSuiteApp from_json(const nlohmann::json& json);
};
