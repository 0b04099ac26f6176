#include "QuilKit/Utilities/QuilAppLogger.hpp"

#include "QuilKit/Utilities/QuilFileManager.hpp"
#include "QuilKit/Utilities/QuilPaths.hpp"
#include "QuilKit/Utilities/UnicodeText.hpp"
#include "QuilKit/Utilities/Uuid.hpp"

#include <fmt/format.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <syslog.h>
#include <system_error>
#include <unistd.h>

namespace quilkit {
namespace {

// --- Redaction ------------------------------------------------------------------------------

struct RedactionRule {
    const char* pattern;
    const char* replacement;
};

// Applied in order, each to the result of the one before. Keys and separators stay visible so a
// reader still sees what was there; only the secret itself goes.
constexpr RedactionRule redactionRules[] = {
    // Bearer tokens, including base64 ones with "+", "/", "~" and "=" padding.
    {R"((?i)(bearer\s+)[A-Za-z0-9._~+/\-]{8,}=*)", "$1[REDACTED]"},
    // Secret API keys of the common AI provider format ("sk-...").
    {R"(\b(sk-[A-Za-z0-9_\-]{10,})\b)", "[REDACTED_KEY]"},
    // Cloud API keys ("AIza...").
    {R"(\b(AIza[A-Za-z0-9\-_]{16,})\b)", "[REDACTED_KEY]"},
    // Authorization headers of any scheme ("Authorization: Basic dXNlcjpwYXNz"), plain or quoted.
    {R"((?i)(\b(?:proxy-)?authorization(?:\\?["'])?\s*[=:]\s*(?:\\?["'])?(?:[A-Za-z][A-Za-z0-9._~+/\-]*\s+)?)(?:[^\s,;"'\\]|\\(?!["']))+)",
     "$1[REDACTED]"},
    // Quoted values, whole even when they hold spaces: {\"token\":\"a b\"}, "password": "a b",
    // api_key='x'.
    {R"((?i)((?:api[_-]?key|token|secret|password)(?:\\?["'])?\s*[=:]\s*\\")(?:(?!\\").)+(\\"))", "$1[REDACTED]$2"},
    {R"((?i)((?:api[_-]?key|token|secret|password)(?:\\?["'])?\s*[=:]\s*")(?:[^"\\]|\\.)+("))", "$1[REDACTED]$2"},
    {R"((?i)((?:api[_-]?key|token|secret|password)(?:\\?["'])?\s*[=:]\s*')(?:[^'\\]|\\.)+('))", "$1[REDACTED]$2"},
    // Bare assignments (password=x, token: x), also with a quoted key as in JSON. The value ends
    // at white space, a comma, a semicolon or a quote, escaped or not.
    {R"((?i)((?:api[_-]?key|token|secret|password)(?:\\?["'])?\s*[=:]\s*(?:\\?["'])?)(?:[^\s,;"'\\]|\\(?!["']))+)",
     "$1[REDACTED]"},
};

struct CompiledRule {
    std::unique_ptr<icu::RegexPattern> pattern;
    icu::UnicodeString replacement;
};

// Patterns are shared between threads (ICU patterns are thread-safe; matchers are per call).
// Never destroyed, like the registry: a line may still be logged from another thread at exit.
const std::vector<CompiledRule>& compiledRules() {
    static const auto* rules = new std::vector<CompiledRule>([] {
        std::vector<CompiledRule> compiled;
        for (const RedactionRule& rule : redactionRules) {
            UErrorCode status = U_ZERO_ERROR;
            UParseError where{};
            std::unique_ptr<icu::RegexPattern> pattern(
                icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(rule.pattern), 0, where, status));
            // A rule that does not compile is skipped; the others still protect the message.
            if (U_SUCCESS(status) && pattern) {
                compiled.push_back({std::move(pattern), icu::UnicodeString::fromUTF8(rule.replacement)});
            }
        }
        return compiled;
    }());
    return *rules;
}

// --- Files ----------------------------------------------------------------------------------

[[noreturn]] void throwErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// Like create_directories, but every folder it makes is private to the user.
void createPrivateDirectories(const std::filesystem::path& folder) {
    struct stat existing {};
    if (::stat(folder.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
        return; // the common case on every line after the first
    }
    std::filesystem::path partial;
    for (const auto& component : folder) {
        partial /= component;
        if (::mkdir(partial.c_str(), 0700) == 0) {
            continue;
        }
        if (errno != EEXIST) {
            throwErrno("cannot create " + partial.string());
        }
        struct stat info {};
        if (::stat(partial.c_str(), &info) != 0) {
            throwErrno("cannot inspect " + partial.string());
        }
        if (!S_ISDIR(info.st_mode)) {
            errno = ENOTDIR;
            throwErrno("cannot create " + folder.string());
        }
    }
}

void appendToFile(const std::filesystem::path& file, const std::string& bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        throwErrno("cannot open " + file.string());
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int saved = errno;
            ::close(fd);
            errno = saved;
            throwErrno("cannot write " + file.string());
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd); // a failed close loses nothing already written to an O_APPEND file
}

std::optional<std::string> readWholeFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) {
        return std::nullopt;
    }
    return buffer.str();
}

std::string currentTimestamp() {
    using namespace std::chrono;
    const auto now = time_point_cast<milliseconds>(system_clock::now());
    const auto seconds = time_point_cast<std::chrono::seconds>(now);
    auto millis = (now - seconds).count();
    std::time_t whole = system_clock::to_time_t(seconds);
    if (millis < 0) { // before 1970: keep the milliseconds positive
        millis += 1000;
        whole -= 1;
    }
    std::tm utc{};
    ::gmtime_r(&whole, &utc);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
}

// The application's name as one folder or file name: a "/" would reach into other folders and
// "." or ".." would name this folder or the one above, so neither ever leaves the log folder.
std::string pathComponentFor(std::string name) {
    std::replace(name.begin(), name.end(), '/', '_');
    std::replace(name.begin(), name.end(), '\0', '_');
    if (name.empty() || name == "." || name == "..") {
        name = std::string(std::max<std::size_t>(name.size(), 1), '_');
    }
    return name;
}

std::string slugFor(const std::string& appName) {
    std::string slug = pathComponentFor(UnicodeText::lowercased(appName));
    for (char& c : slug) {
        if (c == ' ') {
            c = '-';
        }
    }
    return slug;
}

// --- Registry and syslog --------------------------------------------------------------------

struct Registry {
    std::mutex lock;
    std::map<std::string, std::unique_ptr<QuilAppLogger>> loggers;
};

Registry& registry() {
    // Never destroyed: loggers stay usable from other threads and static destructors until exit.
    static Registry* shared = new Registry;
    return *shared;
}

struct SystemLog {
    std::mutex lock;
    // openlog(3) keeps the ident pointer and is process-wide: idents are interned here for the
    // life of the process and the ident is switched under this lock before each line.
    std::set<std::string> idents;
    const char* openedIdent = nullptr;
    QuilAppLogger::SystemLogSink sink;
};

SystemLog& systemLog() {
    static SystemLog* shared = new SystemLog;
    return *shared;
}

int syslogPriority(QuilLogLevel level) {
    switch (level.value()) {
    case QuilLogLevel::debug:
        return LOG_DEBUG;
    case QuilLogLevel::info:
        return LOG_INFO;
    case QuilLogLevel::warn:
    case QuilLogLevel::error:
        return LOG_ERR;
    }
    return LOG_INFO;
}

QuilAppVersion defaultVersion() { return QuilAppVersion::current(QuilBundle::main(), "1.0.0", "100"); }

} // namespace

// --- QuilAppLogger --------------------------------------------------------------------------

QuilAppLogger& QuilAppLogger::shared(const std::string& appName, VersionProvider versionProvider) {
    Registry& shared = registry();
    std::lock_guard guard(shared.lock);
    auto& slot = shared.loggers[appName];
    if (!slot) {
        slot = std::make_unique<QuilAppLogger>(appName, std::nullopt, defaultMaxFileBytes, defaultMaxRotatedFiles,
                                               std::move(versionProvider));
    }
    return *slot;
}

QuilAppLogger::QuilAppLogger(std::string appName, std::optional<std::filesystem::path> directory,
                             std::uint64_t maxFileBytes, int maxRotatedFiles, VersionProvider versionProvider)
    : appName_(std::move(appName)),
      slug_(slugFor(appName_)),
      subsystem_("com.lumigrove." + slug_),
      logDirectory_(directory ? *directory : QuilPaths::applicationSupport() / pathComponentFor(appName_) / "logs"),
      currentLogFile_(logDirectory_ / (slug_ + ".log")),
      maxFileBytes_(std::max(maxFileBytes, minimumMaxFileBytes)),
      maxRotatedFiles_(std::max(maxRotatedFiles, 1)),
      versionProvider_(versionProvider ? std::move(versionProvider) : VersionProvider(&defaultVersion)) {}

std::filesystem::path QuilAppLogger::rotatedFile(int number) const {
    return logDirectory_ / (slug_ + ".log." + std::to_string(number));
}

void QuilAppLogger::log(QuilLogLevel level, std::string_view category, std::string_view message) {
    const auto reportFailure = [this](const char* reason) {
        const std::string report = "[QuilAppLogger:" + appName_ + "] write failed: " + reason + "\n";
        [[maybe_unused]] const auto written = ::write(STDERR_FILENO, report.data(), report.size());
    };
    QuilLogEntry entry;
    try {
        QuilAppVersion version;
        try {
            version = versionProvider_();
        } catch (...) {
            // A provider that fails must not cost the caller the line.
            version = defaultVersion();
        }
        entry.version = version.shortVersion;
        entry.build = version.buildNumber;
        entry.message = redactSecrets(message);
        entry.timestamp = currentTimestamp();
        entry.id = Uuid::random().uuidString();
        entry.level = level;
        entry.category = std::string(category);
        mirrorToSystemLog(level, entry.category, entry.message);
    } catch (const std::exception& failure) {
        reportFailure(failure.what());
        return;
    }

    std::lock_guard guard(lock_);
    try {
        createPrivateDirectories(logDirectory_);
        rotateIfNeededLocked();
        appendToFile(currentLogFile_, entry.jsonLine() + "\n");
    } catch (const std::exception& failure) {
        reportFailure(failure.what());
    }
}

void QuilAppLogger::rotateIfNeededLocked() {
    std::error_code error;
    const auto size = std::filesystem::file_size(currentLogFile_, error);
    if (error || size < maxFileBytes_) {
        return;
    }
    std::filesystem::remove(rotatedFile(maxRotatedFiles_), error);
    for (int i = maxRotatedFiles_ - 1; i >= 1; --i) {
        const auto from = rotatedFile(i);
        if (std::filesystem::exists(from, error)) {
            std::filesystem::rename(from, rotatedFile(i + 1), error);
        }
    }
    std::filesystem::rename(currentLogFile_, rotatedFile(1), error);
}

std::vector<QuilLogEntry> QuilAppLogger::recentEntries(int limit, QuilLogLevel minimumLevel) const {
    std::vector<QuilLogEntry> entries;
    if (limit < 1) {
        return entries;
    }
    std::lock_guard guard(lock_);
    const auto text = readWholeFile(currentLogFile_);
    if (!text || text->empty() || !UnicodeText::isValidUtf8(*text)) {
        return entries;
    }
    std::size_t end = text->size();
    while (end > 0) {
        const auto newline = text->rfind('\n', end - 1);
        const std::size_t begin = newline == std::string::npos ? 0 : newline + 1;
        const std::string_view line(text->data() + begin, end - begin);
        end = newline == std::string::npos ? 0 : newline;
        if (line.empty()) {
            continue;
        }
        auto entry = QuilLogEntry::decode(line);
        if (!entry || entry->level < minimumLevel) {
            continue;
        }
        entries.push_back(std::move(*entry));
        if (entries.size() >= static_cast<std::size_t>(limit)) {
            break;
        }
    }
    return entries;
}

std::string QuilAppLogger::exportPlainText(int limit, QuilLogLevel minimumLevel) const {
    const auto entries = recentEntries(limit, minimumLevel);
    std::string text;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it != entries.rbegin()) {
            text += '\n';
        }
        text += it->plainTextLine();
    }
    return text;
}

void QuilAppLogger::clear() {
    std::lock_guard guard(lock_);
    std::error_code ignored;
    std::filesystem::remove(currentLogFile_, ignored);
    for (int i = 1; i <= maxRotatedFiles_; ++i) {
        std::filesystem::remove(rotatedFile(i), ignored);
    }
}

void QuilAppLogger::revealInFileManager() const {
    try {
        createPrivateDirectories(logDirectory_);
    } catch (const std::exception&) {
        // The file manager shows whatever exists; nothing to report to the caller.
    }
    // Selects the current file, or opens the log folder when there is no file yet.
    QuilFileManager::reveal(currentLogFile_);
}

std::string QuilAppLogger::redactSecrets(std::string_view text) {
    // ICU works on UTF-16; ill-formed UTF-8 comes back as U+FFFD, so the result is always valid.
    icu::UnicodeString current =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    for (const CompiledRule& rule : compiledRules()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(rule.pattern->matcher(current, status));
        if (U_FAILURE(status) || !matcher) {
            continue;
        }
        icu::UnicodeString replaced = matcher->replaceAll(rule.replacement, status);
        if (U_SUCCESS(status)) {
            current = std::move(replaced);
        }
    }
    std::string out;
    current.toUTF8String(out);
    return out;
}

void QuilAppLogger::setSystemLogSink(SystemLogSink sink) {
    SystemLog& shared = systemLog();
    std::lock_guard guard(shared.lock);
    shared.sink = std::move(sink);
}

void QuilAppLogger::mirrorToSystemLog(QuilLogLevel level, std::string_view category, const std::string& message) const {
    SystemLog& shared = systemLog();
    const int priority = syslogPriority(level);
    std::unique_lock guard(shared.lock);
    if (shared.sink) {
        const SystemLogSink sink = shared.sink;
        guard.unlock();
        sink(subsystem_, priority, "[" + std::string(category) + "] " + message);
        return;
    }
    const char* ident = shared.idents.insert(subsystem_).first->c_str();
    if (shared.openedIdent != ident) {
        ::openlog(ident, LOG_PID, LOG_USER);
        shared.openedIdent = ident;
    }
    const std::string categoryText(category);
    ::syslog(LOG_USER | priority, "[%s] %s", categoryText.c_str(), message.c_str());
}

} // namespace quilkit
