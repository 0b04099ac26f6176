#include "QuilKit/Utilities/QuilAppLogger.hpp"
#include "QuilKit/Utilities/QuilPaths.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <syslog.h>
#include <thread>

using quilkit::QuilAppLogger;
using quilkit::QuilAppVersion;
using quilkit::QuilLogEntry;
using quilkit::QuilLogLevel;
namespace fs = std::filesystem;

namespace {

QuilAppLogger::VersionProvider fixedVersion(std::string version, std::string build) {
    return [=] { return QuilAppVersion{version, build}; };
}

std::vector<std::string> fileLines(const fs::path& file) {
    std::vector<std::string> lines;
    std::string text = quiltest::readFile(file);
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Collects the syslog copies for the lifetime of the object; the sink may run on any thread.
struct SystemLogCapture {
    struct Line {
        std::string ident;
        int priority;
        std::string text;
    };
    struct Shared {
        std::mutex lock;
        std::vector<Line> lines;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    SystemLogCapture() {
        QuilAppLogger::setSystemLogSink([shared = shared](const std::string& ident, int priority, const std::string& text) {
            std::lock_guard guard(shared->lock);
            shared->lines.push_back({ident, priority, text});
        });
    }
    std::vector<Line> lines() const {
        std::lock_guard guard(shared->lock);
        return shared->lines;
    }
    ~SystemLogCapture() { QuilAppLogger::setSystemLogSink(nullptr); }
};

// Logger tests keep their lines out of the machine's system log.
class QuilAppLoggerTest : public ::testing::Test {
protected:
    SystemLogCapture systemLog;
};

} // namespace

TEST(QuilLogLevel, OrdersAndNamesTheFourLevels) {
    EXPECT_LT(QuilLogLevel(QuilLogLevel::debug), QuilLogLevel::info);
    EXPECT_LT(QuilLogLevel(QuilLogLevel::info), QuilLogLevel::warn);
    EXPECT_LT(QuilLogLevel(QuilLogLevel::warn), QuilLogLevel::error);
    std::vector<std::string> codes;
    std::vector<std::string> labels;
    for (QuilLogLevel level : QuilLogLevel::allCases()) {
        codes.push_back(level.rawValue());
        labels.push_back(level.label());
        EXPECT_EQ(nlohmann::json(level), level.rawValue());
    }
    EXPECT_EQ(codes, (std::vector<std::string>{"debug", "info", "warn", "error"}));
    EXPECT_EQ(labels, (std::vector<std::string>{"DEBUG", "INFO", "WARN", "ERROR"}));
    EXPECT_EQ(QuilLogLevel::fromRawValue("WARN"), std::nullopt);
    EXPECT_EQ(QuilLogLevel::fromRawValue("warning"), std::nullopt);
}

TEST(QuilLogEntry, DecodesOnlyCompleteEntriesWithAKnownLevel) {
    const std::string good =
        R"({"build":"100","category":"lifecycle","id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","level":"warn",)"
        R"("message":"a\/b","timestamp":"2024-05-01T12:34:56.789Z","version":"1.0.0"})";
    const auto entry = QuilLogEntry::decode(good);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->message, "a/b");
    EXPECT_EQ(entry->level, QuilLogLevel::warn);
    EXPECT_EQ(entry->jsonLine(), good) << "encoding gives back the stored form";

    for (const std::string& bad : {
             std::string(R"({"build":"100","category":"c","id":"x","level":"fatal","message":"m","timestamp":"t","version":"1"})"),
             std::string(R"({"build":"100","category":"c","id":"x","level":"info","message":"m","timestamp":"t"})"),
             std::string(R"({"build":100,"category":"c","id":"x","level":"info","message":"m","timestamp":"t","version":"1"})"),
             std::string(R"({"build":"100","category":"c","id":"x","level":"INFO","message":"m","timestamp":"t","version":"1"})"),
             std::string(R"(["build"])"),
             std::string(R"({"build":"100", oops)"),
         }) {
        EXPECT_EQ(QuilLogEntry::decode(bad), std::nullopt) << bad;
    }
}

TEST_F(QuilAppLoggerTest, SharedLoggerIsOnePerExactName) {
    QuilAppLogger& first = QuilAppLogger::shared("QuilConvert", fixedVersion("3.1.4", "7"));
    QuilAppLogger& again = QuilAppLogger::shared("QuilConvert", fixedVersion("9.9.9", "9"));
    EXPECT_EQ(&first, &again);
    EXPECT_NE(&first, &QuilAppLogger::shared("quilconvert"));
    EXPECT_EQ(first.maxFileBytes(), 2u * 1024 * 1024);
    EXPECT_EQ(first.maxRotatedFiles(), 5);

    first.clear(); // the registry outlives a test when tests share a process
    again.info("started", "lifecycle");
    const auto entries = first.recentEntries(10, QuilLogLevel::debug);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].version, "3.1.4") << "the second call's provider is ignored";
    EXPECT_EQ(entries[0].build, "7");
}

TEST_F(QuilAppLoggerTest, DefaultProviderReadsTheMainBundleWithFallbacks) {
    const quilkit::QuilBundle original = quilkit::QuilBundle::main();
    auto bundle = quilkit::QuilBundle::make("com.lumigrove.test", "Test", "Test");
    bundle.shortVersion = " 2.0.1\n";
    bundle.buildVersion = std::nullopt;
    quilkit::QuilBundle::setMain(bundle);
    QuilAppLogger& logger = QuilAppLogger::shared("Bundled");
    logger.info("hello", "lifecycle");
    quilkit::QuilBundle::setMain(original);
    const auto entries = logger.recentEntries(1, QuilLogLevel::debug);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].version, "2.0.1");
    EXPECT_EQ(entries[0].build, "100");
}

TEST_F(QuilAppLoggerTest, DefaultFolderAndSubsystemFollowTheName) {
    QuilAppLogger logger("My App", std::nullopt, 0, 5);
    EXPECT_EQ(logger.logDirectoryURL(), quilkit::QuilPaths::dataHome() / "Lumigrove" / "My App" / "logs");
    EXPECT_EQ(logger.currentLogFileURL(), logger.logDirectoryURL() / "my-app.log");
    EXPECT_EQ(logger.subsystem(), "com.lumigrove.my-app");
    EXPECT_FALSE(fs::exists(logger.logDirectoryURL())) << "construction touches no file";
    EXPECT_EQ(QuilAppLogger("QuilConvert", std::nullopt, 0, 5).currentLogFileURL().filename(), "quilconvert.log");
}

TEST_F(QuilAppLoggerTest, LimitsAreRaisedToTheirMinimum) {
    struct Case {
        std::uint64_t bytes;
        int rotated;
        std::uint64_t expectedBytes;
        int expectedRotated;
    };
    for (const Case& c : std::vector<Case>{{100, 0, 4096, 1}, {0, -3, 4096, 1}, {4097, 7, 4097, 7}, {4096, 1, 4096, 1}}) {
        QuilAppLogger logger("x", "/nonexistent", c.bytes, c.rotated);
        EXPECT_EQ(logger.maxFileBytes(), c.expectedBytes) << c.bytes;
        EXPECT_EQ(logger.maxRotatedFiles(), c.expectedRotated) << c.rotated;
    }
}

TEST_F(QuilAppLoggerTest, WritesOneSortedCompactJsonLinePerCall) {
    quiltest::TempDir dir;
    QuilAppLogger logger("Test App", dir / "logs", 1 << 20, 5, fixedVersion("1.4.0", "112"));
    logger.log(QuilLogLevel::warn, "converter", "saved /tmp/out.png with password=hunter2");
    logger.debug("second", "lifecycle");

    const auto lines = fileLines(dir / "logs" / "test-app.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(quiltest::readFile(dir / "logs" / "test-app.log").back(), '\n');

    const std::regex shape(
        R"(\{"build":"112","category":"converter","id":"[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}",)"
        R"("level":"warn","message":"saved \\/tmp\\/out\.png with password=\[REDACTED\]",)"
        R"("timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z","version":"1\.4\.0"\})");
    EXPECT_TRUE(std::regex_match(lines[0], shape)) << lines[0];

    const auto json = nlohmann::json::parse(lines[1]);
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"build", "category", "id", "level", "message", "timestamp", "version"}));
    EXPECT_NE(json["id"], nlohmann::json::parse(lines[0])["id"]);
}

TEST_F(QuilAppLoggerTest, FilesArePrivateToTheUser) {
    quiltest::TempDir dir;
    const mode_t previous = ::umask(0);
    QuilAppLogger logger("Private", dir / "a" / "logs", 4096, 2);
    logger.info("x", "c");
    ::umask(previous);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "a" / "logs").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat((dir / "a").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(logger.currentLogFileURL().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(QuilAppLoggerTest, RotationShiftsOlderFilesAndKeepsAtMostN) {
    struct Case {
        std::string name;
        std::vector<int> existing;              // rotated files present before the write
        std::map<int, std::string> expected;    // rotated number -> former content
    };
    const std::vector<Case> cases{
        {"full", {1, 2, 3, 4, 5}, {{1, "current"}, {2, "old1"}, {3, "old2"}, {4, "old3"}, {5, "old4"}}},
        {"gaps", {1, 3}, {{1, "current"}, {2, "old1"}, {4, "old3"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quiltest::TempDir dir;
        QuilAppLogger logger("rot", dir.path(), 4096, 5);
        const std::string current = "current" + std::string(4096 - 7, ' ');
        quiltest::writeFile(dir / "rot.log", current);
        for (int i : c.existing) {
            quiltest::writeFile(dir / ("rot.log." + std::to_string(i)), "old" + std::to_string(i));
        }
        logger.info("fresh", "c");
        for (int i = 1; i <= 6; ++i) {
            const fs::path file = dir / ("rot.log." + std::to_string(i));
            const auto it = c.expected.find(i);
            if (it == c.expected.end()) {
                EXPECT_FALSE(fs::exists(file)) << file;
            } else {
                const std::string content = quiltest::readFile(file);
                EXPECT_EQ(content.substr(0, it->second.size()), it->second) << file;
            }
        }
        const auto lines = fileLines(dir / "rot.log");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(QuilLogEntry::decode(lines[0])->message, "fresh");
    }
}

TEST_F(QuilAppLoggerTest, ManyWritesNeverKeepMoreThanFiveRotatedFiles) {
    quiltest::TempDir dir;
    QuilAppLogger logger("busy", dir.path(), 4096, 5);
    const std::string message(500, 'x');
    for (int i = 0; i < 200; ++i) {
        logger.info(message + std::to_string(i), "c");
    }
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(dir.path())) {
        names.insert(item.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"busy.log", "busy.log.1", "busy.log.2", "busy.log.3", "busy.log.4",
                                             "busy.log.5"}));
    for (const auto& name : names) {
        // Rotation runs before a write, so a file may exceed the limit by at most one line.
        EXPECT_LT(fs::file_size(dir / name), 4096u + 700u) << name;
    }
    EXPECT_EQ(logger.recentEntries(1, QuilLogLevel::debug).at(0).message, message + "199");
}

TEST_F(QuilAppLoggerTest, RedactsSecretsAndLeavesOrdinaryTextAlone) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases{
        // Bearer tokens: the word and spacing stay.
        {"Authorization header Bearer abcdefgh was sent", "Authorization header Bearer [REDACTED] was sent"},
        {"bearer\tAbC.123_x-yz", "bearer\t[REDACTED]"},
        {"Bearer abcdefg", "Bearer abcdefg"},
        {"BEARER dGhpcyBpcyBhIHRva2Vu+/x==", "BEARER [REDACTED]"},
        // Provider keys go whole.
        {"key sk-abcdefghij0123 used", "key [REDACTED_KEY] used"},
        {"sk-proj-Abc_def-ghij12", "[REDACTED_KEY]"},
        {"sk-short", "sk-short"},
        {"task-1234567890abcdef", "task-1234567890abcdef"},
        {"AIzaSyA1234567890abcdef_-XYZ", "[REDACTED_KEY]"},
        {"AIzaShort123", "AIzaShort123"},
        {"aiza1234567890123456789", "aiza1234567890123456789"},
        // Assignments: key and separator stay, the value goes up to a space, comma, semicolon or quote.
        {"password : hunter2 next", "password : [REDACTED] next"},
        {"PASSWORD=hunter2,user=bob", "PASSWORD=[REDACTED],user=bob"},
        {"api_key=abc;apikey:def api-key = ghi", "api_key=[REDACTED];apikey:[REDACTED] api-key = [REDACTED]"},
        {"token=abc'rest", "token=[REDACTED]'rest"},
        {"client_secret: s3cr3t", "client_secret: [REDACTED]"},
        // Quoted and JSON forms lose the whole quoted value.
        {R"({"password": "two words", "user": "bob"})", R"({"password": "[REDACTED]", "user": "bob"})"},
        {R"({"api_key":"abc\"def"})", R"({"api_key":"[REDACTED]"})"},
        {"secret='x y'", "secret='[REDACTED]'"},
        {R"(password: "unterminated)", R"(password: "[REDACTED])"},
        {R"(payload {\"token\":\"abc\"})", R"(payload {\"token\":\"[REDACTED]\"})"},
        {R"(payload {\"token\":\"a b\"})", R"(payload {\"token\":\"[REDACTED]\"})"},
        {R"(password=ab\cd end)", "password=[REDACTED] end"},
        // Authorization headers of any scheme.
        {"Authorization: Basic dXNlcjpwYXNzd29yZA==", "Authorization: Basic [REDACTED]"},
        {R"({"authorization":"Basic dXNlcjpw"})", R"({"authorization":"Basic [REDACTED]"})"},
        {"proxy-authorization=Digest abc123", "proxy-authorization=Digest [REDACTED]"},
        // Ordinary text.
        {"the token expired", "the token expired"},
        {"password reset requested for bob", "password reset requested for bob"},
        {"tokens: 5", "tokens: 5"},
        {"basic settings saved", "basic settings saved"},
        {"Authorization failed for /tmp/a", "Authorization failed for /tmp/a"},
        {"converted 3 files in 2.5 s", "converted 3 files in 2.5 s"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QuilAppLogger::redactSecrets(c.input), c.expected) << c.input;
    }
}

TEST_F(QuilAppLoggerTest, IllFormedUtf8IsStoredAsReplacementCharacters) {
    quiltest::TempDir dir;
    QuilAppLogger logger("utf", dir.path(), 4096, 1);
    logger.info(std::string("bad \xFF byte"), "c");
    const auto entries = logger.recentEntries(5, QuilLogLevel::debug);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "bad \xEF\xBF\xBD byte");
}

TEST_F(QuilAppLoggerTest, RecentEntriesSkipBrokenLinesAndFilterByLevel) {
    quiltest::TempDir dir;
    QuilAppLogger logger("read", dir.path(), 1 << 20, 5, fixedVersion("1.0.0", "5"));
    logger.debug("d1", "c");
    logger.info("i1", "c");
    logger.warn("w1", "c");
    {
        std::ofstream out(logger.currentLogFileURL(), std::ios::app);
        out << "{this is not json\n\n";
    }
    logger.error("e1", "net");
    logger.warn("w2", "c");

    const auto messages = [](const std::vector<QuilLogEntry>& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries) {
            out.push_back(e.message);
        }
        return out;
    };
    EXPECT_EQ(messages(logger.recentEntries(10, QuilLogLevel::warn)), (std::vector<std::string>{"w2", "e1", "w1"}));
    EXPECT_EQ(messages(logger.recentEntries(2, QuilLogLevel::debug)), (std::vector<std::string>{"w2", "e1"}));
    EXPECT_EQ(messages(logger.recentEntries(10, QuilLogLevel::debug)),
              (std::vector<std::string>{"w2", "e1", "w1", "i1", "d1"}));
    EXPECT_TRUE(logger.recentEntries(0, QuilLogLevel::debug).empty());

    const auto entries = logger.recentEntries(10, QuilLogLevel::warn);
    const std::string text = logger.exportPlainText(10, QuilLogLevel::warn);
    EXPECT_EQ(text, "[" + entries[2].timestamp + "] [WARN] [v1.0.0#5] [c] w1\n" + "[" + entries[1].timestamp +
                        "] [ERROR] [v1.0.0#5] [net] e1\n" + "[" + entries[0].timestamp + "] [WARN] [v1.0.0#5] [c] w2");
    EXPECT_EQ(logger.exportPlainText(10, QuilLogLevel::error).find('\n'), std::string::npos);
}

TEST_F(QuilAppLoggerTest, UnreadableOrEmptyLogReadsAsNothing) {
    quiltest::TempDir dir;
    QuilAppLogger logger("none", dir.path(), 4096, 1);
    EXPECT_TRUE(logger.recentEntries(10, QuilLogLevel::debug).empty()) << "no file yet";
    EXPECT_EQ(logger.exportPlainText(10, QuilLogLevel::debug), "");
    quiltest::writeFile(logger.currentLogFileURL(), "");
    EXPECT_TRUE(logger.recentEntries(10, QuilLogLevel::debug).empty());
    logger.info("ok", "c");
    {
        std::ofstream out(logger.currentLogFileURL(), std::ios::app | std::ios::binary);
        out << "\xC3\x28\n";
    }
    EXPECT_TRUE(logger.recentEntries(10, QuilLogLevel::debug).empty()) << "ill-formed UTF-8";
}

TEST_F(QuilAppLoggerTest, ClearRemovesTheCurrentAndEveryRotatedFile) {
    quiltest::TempDir dir;
    QuilAppLogger logger("clr", dir.path(), 4096, 3);
    logger.info("x", "c");
    for (int i = 1; i <= 3; ++i) {
        quiltest::writeFile(dir / ("clr.log." + std::to_string(i)), "old");
    }
    quiltest::writeFile(dir / "other.txt", "kept");
    logger.clear();
    std::vector<std::string> left;
    for (const auto& item : fs::directory_iterator(dir.path())) {
        left.push_back(item.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"other.txt"});
    logger.clear(); // nothing to delete is no error
}

TEST_F(QuilAppLoggerTest, MirrorsEveryLineToTheSystemLog) {
    quiltest::TempDir dir;
    QuilAppLogger logger("My App", dir.path(), 4096, 1);
    logger.debug("d", "lifecycle");
    logger.info("i", "lifecycle");
    logger.warn("w token=abc", "converter");
    logger.error("e", "converter");
    const auto lines = systemLog.lines();
    ASSERT_EQ(lines.size(), 4u);
    const std::vector<int> priorities{LOG_DEBUG, LOG_INFO, LOG_ERR, LOG_ERR};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(lines[i].ident, "com.lumigrove.my-app");
        EXPECT_EQ(lines[i].priority, priorities[i]);
    }
    EXPECT_EQ(lines[2].text, "[converter] w token=[REDACTED]");
}

TEST_F(QuilAppLoggerTest, AFolderThatCannotBeCreatedReportsOnStandardErrorOnly) {
    quiltest::TempDir dir;
    quiltest::writeFile(dir / "blocker", "a file where the folder should be");
    QuilAppLogger logger("Blocked", dir / "blocker" / "logs", 4096, 1);
    ::testing::internal::CaptureStderr();
    logger.info("one", "c");
    logger.info("two", "c");
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(systemLog.lines().size(), 2u) << "the system-log copy is still sent";
    EXPECT_TRUE(std::regex_match(errors, std::regex(R"((\[QuilAppLogger:Blocked\] write failed: [^\n]+\n){2})")))
        << errors;
    EXPECT_EQ(quiltest::readFile(dir / "blocker"), "a file where the folder should be");
}

TEST_F(QuilAppLoggerTest, ConcurrentWritersNeverInterleaveLines) {
    quiltest::TempDir dir;
    QuilAppLogger logger("threads", dir.path(), 1 << 22, 1);
    constexpr int threads = 4;
    constexpr int perThread = 50;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                logger.info("t" + std::to_string(t) + " line " + std::to_string(i) + std::string(200, '.'), "c");
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    const auto lines = fileLines(logger.currentLogFileURL());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * perThread));
    for (const auto& line : lines) {
        EXPECT_TRUE(QuilLogEntry::decode(line)) << line;
    }
}

TEST(QuilAppLoggerSyslog, AlternatingLoggersSwitchTheIdentSafely) {
    // Everything is masked, so syslog(3) returns before sending: the ident switching between two
    // loggers still runs, and nothing reaches the machine's log.
    const int previousMask = ::setlogmask(LOG_MASK(LOG_EMERG));
    quiltest::TempDir dir;
    QuilAppLogger first("First", dir / "one", 4096, 1);
    {
        QuilAppLogger second("Second", dir / "two", 4096, 1);
        first.info("a", "c");
        second.info("b", "c");
    }
    first.info("after the other logger is gone", "c");
    ::setlogmask(previousMask);
    EXPECT_EQ(first.recentEntries(5, QuilLogLevel::debug).size(), 2u);
}

TEST(QuilAppLoggerSafety, AnApplicationNameNeverLeavesTheLogFolder) {
    const std::filesystem::path root = quilkit::QuilPaths::applicationSupport();
    for (const std::string name : {"../../escape", "..", ".", "a/b", "/etc/cron.d/x"}) {
        SCOPED_TRACE(name);
        QuilAppLogger logger(name, std::nullopt, QuilAppLogger::defaultMaxFileBytes, 1);
        const std::filesystem::path file = logger.currentLogFileURL().lexically_normal();
        EXPECT_EQ(file.parent_path().parent_path().parent_path(), root.lexically_normal()) << file;
        EXPECT_EQ(file.parent_path().filename(), "logs") << file;
    }
}
