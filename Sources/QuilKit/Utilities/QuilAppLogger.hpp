#pragma once

#include "QuilKit/Utilities/QuilAppVersion.hpp"
#include "QuilKit/Utilities/QuilLogEntry.hpp"
#include "QuilKit/Utilities/QuilLogLevel.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilkit {

// One application's runtime log: JSON lines in <data home>/Lumigrove/<app name>/logs/<slug>.log
// (slug: the name lower-cased, spaces as "-"; in both names a "/" becomes "_", and a name that is
// empty, "." or ".." is written with "_" in place of each character, so no name leaves the
// folder), rotated by size into <slug>.log.1 (newest) to
// <slug>.log.N, with a copy of every line sent to syslog(3) under the ident
// "com.lumigrove.<slug>". Secrets (bearer and basic credentials, API keys, password-like
// assignments in plain, quoted and JSON forms) are removed from every message before it goes
// anywhere. The folder is created with mode 0700 and the files with 0600.
//
// Internally locked: any thread may call any operation. Lines of concurrent writers never
// interleave. Logging never fails to its caller: a line that cannot be written is reported once
// on standard error and dropped. From the conversion core, any thread:
//     QuilAppLogger::shared("QuilConvert").log(QuilLogLevel::warn, "converter", message);
class QuilAppLogger {
public:
    // Called once per log line, from the logging thread; must be safe on any thread.
    using VersionProvider = std::function<QuilAppVersion()>;

    static constexpr std::uint64_t defaultMaxFileBytes = 2 * 1024 * 1024;
    static constexpr int defaultMaxRotatedFiles = 5;
    static constexpr std::uint64_t minimumMaxFileBytes = 4096;

    // The process's one logger for `appName` (exact, case-sensitive), made on first use with the
    // default folder, 2 MiB files and five rotated files. Later calls return that same logger and
    // ignore `versionProvider`. Without a provider, every line reads the main bundle's version
    // with fallbacks "1.0.0" and "100". The logger lives until the process ends.
    static QuilAppLogger& shared(const std::string& appName, VersionProvider versionProvider = nullptr);

    // An unregistered logger. `directory` defaults to the folder above; `maxFileBytes` is raised
    // to 4096 and `maxRotatedFiles` to 1 when smaller. Touches no file.
    QuilAppLogger(std::string appName, std::optional<std::filesystem::path> directory,
                  std::uint64_t maxFileBytes, int maxRotatedFiles, VersionProvider versionProvider = nullptr);

    QuilAppLogger(const QuilAppLogger&) = delete;
    QuilAppLogger& operator=(const QuilAppLogger&) = delete;

    const std::string& appName() const { return appName_; }
    const std::filesystem::path& logDirectoryURL() const { return logDirectory_; }
    const std::filesystem::path& currentLogFileURL() const { return currentLogFile_; }
    std::uint64_t maxFileBytes() const { return maxFileBytes_; }
    int maxRotatedFiles() const { return maxRotatedFiles_; }
    // The syslog ident: "com.lumigrove." + slug.
    const std::string& subsystem() const { return subsystem_; }

    // Redacts `message`, mirrors it to syslog, rotates when the current file has reached
    // maxFileBytes() and appends one line. Never throws.
    void log(QuilLogLevel level, std::string_view category, std::string_view message);
    void debug(std::string_view message, std::string_view category) { log(QuilLogLevel::debug, category, message); }
    void info(std::string_view message, std::string_view category) { log(QuilLogLevel::info, category, message); }
    void warn(std::string_view message, std::string_view category) { log(QuilLogLevel::warn, category, message); }
    void error(std::string_view message, std::string_view category) { log(QuilLogLevel::error, category, message); }

    // Up to `limit` entries of the current file at `minimumLevel` or above, newest first. Lines
    // that do not decode are skipped; rotated files are not read. An unreadable, empty or
    // ill-formed UTF-8 file, and a limit below 1, give an empty list.
    std::vector<QuilLogEntry> recentEntries(int limit, QuilLogLevel minimumLevel) const;
    // The same selection oldest first, one plain-text line per entry joined by line feeds, with
    // no final line feed.
    std::string exportPlainText(int limit, QuilLogLevel minimumLevel) const;
    // Deletes the current file and every rotated file; failures are ignored.
    void clear();
    // Creates the folder and asks the desktop's file manager to show the current file (or the
    // folder when there is no file yet). Failures are ignored; may block briefly on the session
    // bus, so call it from a user action.
    void revealInFileManager() const;

    // `text` with secrets replaced by "[REDACTED]" or "[REDACTED_KEY]"; keys, separators and
    // quotes stay. Pure; any thread.
    static std::string redactSecrets(std::string_view text);

    // Where the syslog copies go: by default syslog(3) with the logger's subsystem as ident and
    // facility LOG_USER. A sink receives (ident, syslog priority, "[category] message") on the
    // logging thread, with no lock held. Passing nullptr restores syslog. Meant for tests.
    using SystemLogSink = std::function<void(const std::string& ident, int priority, const std::string& line)>;
    static void setSystemLogSink(SystemLogSink sink);

private:
    void mirrorToSystemLog(QuilLogLevel level, std::string_view category, const std::string& message) const;
    void rotateIfNeededLocked();
    std::filesystem::path rotatedFile(int number) const;

    std::string appName_;
    std::string slug_;
    std::string subsystem_;
    std::filesystem::path logDirectory_;
    std::filesystem::path currentLogFile_;
    std::uint64_t maxFileBytes_;
    int maxRotatedFiles_;
    VersionProvider versionProvider_;
    mutable std::mutex lock_;
};

} // namespace quilkit
