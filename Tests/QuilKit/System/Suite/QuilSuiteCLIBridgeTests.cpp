/*
 * Tests QuilSuiteCLIBridge, which turns a command envelope into a sibling's command line, finds
 * and vets that sibling's tool, runs it, and condenses its output into a QuilSuiteCommandResult;
 * one check goes through QuilSuiteCommandBus to the same tool. The pure steps (invocation,
 * extractSummary, clampedTimeout) are checked against tables. The rest write small shell tools
 * into temporary folders, pass those as extra search folders, and observe exit codes, summaries,
 * timing, process groups and the system log sink. Setting LANGUAGE to tr switches the fixed
 * messages to Turkish.
 */
#include "QuilKit/System/Suite/QuilSuiteCLIBridge.hpp"
#include "QuilKit/System/Suite/QuilSuiteCommandBus.hpp"
#include "QuilKit/Utilities/QuilAppLogger.hpp"

#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <limits>
#include <unistd.h>

using namespace quilkit;
using K = QuilSuiteCommandKind;
using A = QuilSuiteApp;
using Args = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

// The source is always quilPulse; tests pass quilMail as the target to show that the kind, not the
// target, picks the sibling.
QuilSuiteCommandEnvelope envelope(K kind, std::optional<std::int32_t> pid, std::optional<std::string> name,
                                  std::optional<std::string> payload, A target = A::quilKill) {
    QuilSuiteCommandEnvelope e;
    e.kind = kind;
    e.sourceApp = A::quilPulse;
    e.targetApp = target;
    e.targetPID = pid;
    e.targetName = std::move(name);
    e.payload = std::move(payload);
    return e;
}

// Prepends the shell line and leaves the tool at 0700, so it passes the trust checks.
void writeTool(const fs::path& path, const std::string& script) {
    quiltest::writeFile(path, "#!/bin/sh\n" + script);
    fs::permissions(path, fs::perms::owner_all);
}

} // namespace

// A case with no app expects no invocation. In the table pid 1 is refused, and a blank name drops
// --name. killProcessTree prefers a pid over a name and needs one of them. The shield payload is
// trimmed and read without regard to case, and anything unknown toggles. A database query comes
// from JSON keys, "file :: query", or the name as file; a query alone is refused. readSaveURL
// without a URL uses the clipboard, and kinds with no tool mapping yield nothing.
TEST(QuilSuiteCLIBridge, CommandLinesFollowTheKindsRules) {
    using std::nullopt;
    struct Case {
        K kind;
        std::optional<std::int32_t> pid;
        std::optional<std::string> name, payload;
        std::optional<A> app;
        Args args;
    };
    const std::vector<Case> cases{
        {K::ramFreezePID, 1, "Safari", nullopt, nullopt, {}},
        {K::ramFreezePID, 412, "  Safari \n", nullopt, A::quilRAM, {"freeze", "412", "--json", "--name", "Safari"}},
        {K::ramFreezePID, 412, "   ", nullopt, A::quilRAM, {"freeze", "412", "--json"}},
        {K::killProcessTree, nullopt, "node", "9999", A::quilKill, {"kill-tree", "node", "--json"}},
        {K::killProcessTree, 77, "node", "9999", A::quilKill, {"kill-tree", "77", "--json"}},
        {K::killProcessTree, 0, nullopt, nullopt, nullopt, {}},
        {K::dnsToggleShield, nullopt, nullopt, "EnAbLeD", A::quilDNS, {"shield", "on", "--json"}},
        {K::dnsToggleShield, nullopt, nullopt, " 0 ", A::quilDNS, {"shield", "off", "--json"}},
        {K::dnsToggleShield, nullopt, nullopt, "maybe", A::quilDNS, {"shield", "toggle", "--json"}},
        {K::dnsToggleShield, nullopt, nullopt, nullopt, A::quilDNS, {"shield", "toggle", "--json"}},
        {K::mindAskPrompt, nullopt, nullopt, "   ", nullopt, {}},
        {K::serveToggleTLS, nullopt, nullopt, "   ", A::quilServe, {"secure", "all"}},
        {K::dbRunQuery, nullopt, nullopt, R"({"file": "/d.db", "query": "SELECT 1"})", A::quilDB,
         {"query", "/d.db", "SELECT 1", "--json"}},
        {K::dbRunQuery, nullopt, nullopt, R"({"path": 5, "file": "/d.db", "sql": " SELECT 1 "})", A::quilDB,
         {"query", "/d.db", "SELECT 1", "--json"}},
        {K::dbRunQuery, nullopt, nullopt, "/d.db  ::  SELECT 1", A::quilDB, {"query", "/d.db", "SELECT 1", "--json"}},
        {K::dbRunQuery, nullopt, "/d.db", "SELECT 1", A::quilDB, {"query", "/d.db", "SELECT 1", "--json"}},
        {K::dbRunQuery, nullopt, nullopt, "SELECT 1", nullopt, {}},
        {K::sheetRunSQL, nullopt, nullopt, "/s.csv::SELECT *", A::quilSheet, {"sql", "/s.csv", "SELECT *", "--json"}},
        {K::readSaveURL, nullopt, "Title", nullopt, A::quilRead, {"save", "--clipboard", "--json"}},
        {K::readSaveURL, nullopt, "Title", "https://x.example", A::quilRead,
         {"save", "https://x.example", "--json", "--title", "Title"}},
        {K::backupRunPlan, nullopt, nullopt, nullopt, A::quilBackup, {"run", "--all"}},
        {K::backupRunPlan, nullopt, "nightly", nullopt, A::quilBackup, {"run", "nightly"}},
        {K::flowRunWorkflow, nullopt, nullopt, nullopt, A::quilFlow, {"run", "--json"}},
        {K::flowRunWorkflow, nullopt, "wf", "payload", A::quilFlow, {"run", "wf", "--json"}},
        {K::findQuickSearch, nullopt, "n", "p", A::quilFind, {"search", "p", "--limit", "25", "--json"}},
        {K::vmCreateSnapshot, nullopt, "vm1", "snap", A::quilVM, {"snapshot", "vm1", "snap"}},
        {K::vmCreateSnapshot, nullopt, nullopt, nullopt, nullopt, {}},
        {K::vmStartMachine, nullopt, nullopt, "vm2", A::quilVM, {"start", "vm2", "--headless"}},
        {K::vmStopMachine, nullopt, "vm1", "vm2", A::quilVM, {"stop", "vm1"}},
        {K::rescueScanSnapshots, nullopt, nullopt, nullopt, A::quilRescue, {"snapshots", "/", "--json"}},
        {K::taskCompleteTask, nullopt, nullopt, "42", A::quilTask, {"done", "42"}},
        {K::vpnImportURI, nullopt, nullopt, "vless://secret@h", A::quilVPN, {"import", "vless://secret@h", "--json"}},
        {K::wallBlockProcess, nullopt, "proc", "pl", A::quilWall, {"block", "proc", "--json"}},
        {K::focusTogglePause, nullopt, "n", "p", nullopt, {}},
        {K::taskOpenToday, nullopt, "n", "p", nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind.rawValue());
        // The command line goes to the sibling of the kind, whatever the envelope's target says.
        const auto result = QuilSuiteCLIBridge::invocation(envelope(c.kind, c.pid, c.name, c.payload, A::quilMail));
        if (!c.app) {
            EXPECT_FALSE(result);
            continue;
        }
        ASSERT_TRUE(result);
        EXPECT_EQ(result->targetApp, *c.app);
        EXPECT_EQ(result->arguments, c.args);
    }
}

// Order: a non-empty string "summary", else "message"; a JSON array gives "tool: N item(s)"; a
// non-string summary falls back to the raw text. With nothing printed, the exit code picks "exited
// with code N." or "completed.". On failure the first non-blank stderr line wins, else the first
// stdout line; surrounding whitespace is trimmed from plain lines but not from a JSON summary.
TEST(QuilSuiteCLIBridge, SummaryComesFromJsonThenTheFirstNonBlankLine) {
    struct Case {
        std::string out, err;
        std::int32_t code;
        std::string summary;
    };
    const std::vector<Case> cases{
        {R"({"summary": "", "message": "Freed 2 GB", "error": "x"})", "", 0, "Freed 2 GB"},
        {R"({"summary": "  padded  "})", "", 0, "  padded  "},
        {R"([1, 2, 3])", "", 0, "quilvm: 3 item(s)"},
        {R"({"summary": 5})", "", 0, R"({"summary": 5})"},
        {"", "", 2, "quilvm exited with code 2."},
        {"", "", 0, "quilvm completed."},
        {"all good\nsecond", "\n   \nreal failure\n", 1, "real failure"},
        {"first line", "", 1, "first line"},
        {"\r\n\t \x0b  shown  \xe2\x80\xa8next", "", 0, "shown"},
        {"42", "", 0, "42"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(QuilSuiteCLIBridge::extractSummary(c.out, c.err, "quilvm", c.code), c.summary);
    }
}

// Zero, negative and NaN become one second; 2.5 becomes 2500 ms; infinity and 1e300 stop at 1e9
// seconds, so no out-of-range double is converted to a duration.
TEST(QuilSuiteCLIBridge, TimeoutsAreClampedBeforeConversion) {
    using std::chrono::seconds;
    EXPECT_EQ(QuilSuiteCLIBridge::clampedTimeout(0), seconds(1));
    EXPECT_EQ(QuilSuiteCLIBridge::clampedTimeout(-5), seconds(1));
    EXPECT_EQ(QuilSuiteCLIBridge::clampedTimeout(std::nan("")), seconds(1));
    EXPECT_EQ(QuilSuiteCLIBridge::clampedTimeout(2.5), std::chrono::milliseconds(2500));
    EXPECT_EQ(QuilSuiteCLIBridge::clampedTimeout(std::numeric_limits<double>::infinity()), seconds(1'000'000'000));
    EXPECT_EQ(QuilSuiteCLIBridge::clampedTimeout(1e300), seconds(1'000'000'000));
}

TEST(QuilSuiteCLIBridge, RunsTheSiblingsToolAndReportsItsOutcome) {
    quiltest::TempDir tools;
    // The tool echoes its own arguments into a JSON summary padded with spaces; ramBalancedOffload
    // maps to "offload --mode balanced", and the recorded stdout is trimmed.
    writeTool(tools / "quilram-cli", "echo \"  {\\\"summary\\\": \\\"Offloaded $1 $2 $3\\\"}  \"\n");
    const auto ok = QuilSuiteCLIBridge::runCLI(envelope(K::ramBalancedOffload, std::nullopt, std::nullopt, std::nullopt),
                                               {tools.path().string()}, 10);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->succeeded);
    EXPECT_EQ(ok->exitCode, 0);
    EXPECT_EQ(ok->stdout, R"({"summary": "Offloaded offload --mode balanced"})");
    EXPECT_EQ(ok->summary, "Offloaded offload --mode balanced");
    EXPECT_EQ(ok->transport, QuilSuiteCommandTransport::cliBinary("quilram-cli"));

    // Blank stderr lines are dropped, so both stderr and the summary are the one real line, with
    // exit code 3.
    writeTool(tools / "quilkill", "echo partial\necho '' >&2\necho '   ' >&2\necho 'no such process' >&2\nexit 3\n");
    const auto failed = QuilSuiteCLIBridge::runRawCLI(A::quilKill, {"kill-tree", "1"}, {tools.path().string()}, 10);
    EXPECT_FALSE(failed.succeeded);
    EXPECT_EQ(failed.exitCode, 3);
    EXPECT_EQ(failed.stderr, "no such process");
    EXPECT_EQ(failed.summary, "no such process");
    EXPECT_EQ(failed.transport, QuilSuiteCommandTransport::cliBinary("quilkill"));

    // No invocation, no tool: nothing to report.
    EXPECT_FALSE(QuilSuiteCLIBridge::runCLI(envelope(K::taskOpenToday, std::nullopt, std::nullopt, std::nullopt),
                                            {tools.path().string()}, 10));
    EXPECT_FALSE(QuilSuiteCLIBridge::runCLI(envelope(K::vmRefresh, std::nullopt, std::nullopt, std::nullopt),
                                            {tools.path().string()}, 10));
    const auto missing = QuilSuiteCLIBridge::runRawCLI(A::quilVM, {"list"}, {tools.path().string()}, 10);
    EXPECT_EQ(missing, (QuilSuiteCommandResult{false, 127, "", "QuilVM CLI binary not found.",
                                               QuilSuiteCommandTransport::none(), "QuilVM CLI is not installed."}));
}

// A time-out of zero is clamped to one second, so the sleeping tool is stopped after at least
// about 950 ms and reported as cancelled with code -1.
TEST(QuilSuiteCLIBridge, ATimeOutOfZeroStopsTheToolAfterOneSecond) {
    quiltest::TempDir tools;
    writeTool(tools / "quiltor-cli", "exec sleep 60\n");
    const auto started = std::chrono::steady_clock::now();
    const auto result = QuilSuiteCLIBridge::runCLI(envelope(K::torNewIdentity, std::nullopt, std::nullopt, std::nullopt),
                                                   {tools.path().string()}, 0);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exitCode, -1);
    EXPECT_FALSE(result->succeeded);
    EXPECT_EQ(result->stderr, "Operation cancelled.");
    EXPECT_EQ(result->summary, "Operation cancelled.");
    EXPECT_GE(elapsed, std::chrono::milliseconds(950));
    EXPECT_LT(elapsed, std::chrono::seconds(10));

    quiltest::ScopedEnv turkish("LANGUAGE", "tr");
    // A negative time-out is clamped the same way; under tr both the cancellation and the
    // missing-tool messages come out in Turkish.
    const auto tr = QuilSuiteCLIBridge::runRawCLI(A::quilTor, {}, {tools.path().string()}, -3);
    EXPECT_EQ(tr.summary, "İşlem iptal edildi.");
    const auto missing = QuilSuiteCLIBridge::runRawCLI(A::quilVM, {}, {tools.path().string()}, 1);
    EXPECT_EQ(missing.summary, "QuilVM CLI aracı kurulu değil.");
}

namespace {

// True once `pid` has ended (or only waits, as a zombie, for a parent to collect it).
bool hasEnded(pid_t pid) {
    // A missing stat file means the process is gone. The state letter is two characters after the
    // last ')', found with rfind because the command name itself may contain parentheses.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return true;
    }
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Waits until the tool has written the pid; -1 means it never did.
pid_t readPid(const fs::path& file) {
    return quiltest::eventually([&] { return !quiltest::readFile(file).empty(); })
               ? static_cast<pid_t>(std::stol(quiltest::readFile(file)))
               : -1;
}

} // namespace

// A value that begins with a dash goes after the tool's own options and a "--". A file or folder
// instead becomes "./-name" in its usual place. Values are trimmed first, so "  -x" counts too. A
// dash later in a value, and values that follow their own option such as --name or --title, are
// left alone.
TEST(QuilSuiteCLIBridge, ValuesThatBeginWithADashReachTheToolAsValuesNeverAsOptions) {
    using std::nullopt;
    struct Case {
        K kind;
        std::optional<std::string> name;
        std::optional<std::string> payload;
        Args arguments;
    };
    for (const Case& c : std::vector<Case>{
             // Names, texts and queries: after the tool's options and "--".
             {K::killProcessTree, "-bash", nullopt, {"kill-tree", "--json", "--", "-bash"}},
             {K::killProcessTree, nullopt, "--all", {"kill-tree", "--json", "--", "--all"}},
             {K::findQuickSearch, nullopt, "-40", {"search", "--limit", "25", "--json", "--", "-40"}},
             {K::mindAskPrompt, nullopt, "--config=evil.toml", {"ask", "--json", "--", "--config=evil.toml"}},
             {K::mindAskPrompt, nullopt, "  -x", {"ask", "--json", "--", "-x"}},
             {K::vmStopMachine, "--all", nullopt, {"stop", "--", "--all"}},
             {K::vmStartMachine, "-vm", nullopt, {"start", "--headless", "--", "-vm"}},
             {K::vmCreateSnapshot, "vm", "-rf", {"snapshot", "--", "vm", "-rf"}},
             {K::backupRunPlan, "--everything", nullopt, {"run", "--", "--everything"}},
             {K::serveToggleTLS, nullopt, "-off", {"secure", "--", "-off"}},
             {K::readSaveURL, "t", "-u", {"save", "--json", "--title", "t", "--", "-u"}},
             {K::flowRunWorkflow, "-w", nullopt, {"run", "--json", "--", "-w"}},
             {K::dbRunQuery, nullopt, "a.db::-- report\nSELECT 1", {"query", "--json", "--", "a.db", "-- report\nSELECT 1"}},
             {K::sheetRunSQL, "-b.csv", "--drop", {"sql", "--json", "--", "./-b.csv", "--drop"}},
             // Files and folders: "./-name", in the fixed form.
             {K::dbRunQuery, nullopt, "-f.db::SELECT 1", {"query", "./-f.db", "SELECT 1", "--json"}},
             {K::rescueScanSnapshots, nullopt, "-r", {"snapshots", "./-r", "--json"}},
             {K::mindIndexFolder, nullopt, "-notes", {"index", "./-notes", "--json"}},
             {K::serveParkFolder, nullopt, "-site", {"park", "./-site"}},
             {K::photoQuickUpscale, "-p.png", nullopt, {"upscale", "./-p.png", "--scale", "2", "--json"}},
             // A dash inside a value, our own "--all", and values that follow an option of their own.
             {K::mindAskPrompt, nullopt, "a -b", {"ask", "a -b", "--json"}},
             {K::backupRunPlan, nullopt, nullopt, {"run", "--all"}},
             {K::ramFreezePID, "-odd", nullopt, {"freeze", "42", "--json", "--name", "-odd"}},
             {K::readSaveURL, "-t", "https://a.example/x", {"save", "https://a.example/x", "--json", "--title", "-t"}},
         }) {
        SCOPED_TRACE(c.kind.rawValue() + " " + c.name.value_or("") + " " + c.payload.value_or(""));
        // Only freeze needs a pid, so 42 is supplied for that kind alone.
        const auto pid = c.kind == K::ramFreezePID ? std::optional<std::int32_t>(42) : nullopt;
        const auto call = QuilSuiteCLIBridge::invocation(envelope(c.kind, pid, c.name, c.payload));
        ASSERT_TRUE(call);
        EXPECT_EQ(call->arguments, c.arguments);
    }

    // Through the bus, as the tool receives them.
    quiltest::TempDir tools;
    // Prints each argument followed by "|", so the exact argv the tool received shows in stdout.
    writeTool(tools / "quilkill-cli", "printf '%s|' \"$@\"\n");
    // The bus gets its own folder under the temp folder and the tools folder as its extra search
    // folder.
    auto bus = std::make_shared<QuilSuiteCommandBus>(tools / "suite");
    const auto viaBus = bus->execute(K::killProcessTree, A::quilPulse, A::quilKill, nullopt, "-bash", nullopt, false,
                                     false, {tools.path().string()}, 10);
    EXPECT_EQ(viaBus.exitCode, 0);
    EXPECT_EQ(viaBus.stdout, "kill-tree|--json|--|-bash|");
}

namespace {

// The system log's copies of the log lines written meanwhile (kept out of the machine's log).
class SystemLogLines {
public:
    // The sink captures the shared state by pointer, so it stays valid as long as the logger holds
    // it; the mutex is there because the sink may be called from whichever thread logs.
    SystemLogLines() {
        QuilAppLogger::setSystemLogSink([lines = lines_](const std::string&, int, const std::string& text) {
            std::lock_guard guard(lines->lock);
            lines->texts.push_back(text);
        });
    }
    // Removing the sink when the object goes keeps later tests from feeding it.
    ~SystemLogLines() { QuilAppLogger::setSystemLogSink(nullptr); }
    std::vector<std::string> texts() const {
        std::lock_guard guard(lines_->lock);
        return lines_->texts;
    }

private:
    struct Shared {
        std::mutex lock;
        std::vector<std::string> texts;
    };
    // Built by its member initializer before the constructor body runs, so the lambda captures a
    // live pointer.
    std::shared_ptr<Shared> lines_ = std::make_shared<Shared>();
};

// Falls back to "#gid" when the group has no entry; the expected message is built from this name.
std::string nameOfGroup(gid_t gid) {
    const struct group* entry = ::getgrgid(gid);
    return entry ? entry->gr_name : "#" + std::to_string(gid);
}

} // namespace

TEST(QuilSuiteCLIBridge, AToolThatMayNotBeRunIsNamedWithTheReasonAndLogged) {
    quiltest::TempDir base;
    const fs::path shared = base / "shared-bin";
    fs::create_directories(shared);
    writeTool(shared / "quilbackup-cli", "echo ran\n");
    ::chmod(shared.c_str(), 0775);
    const std::string group = nameOfGroup(::getegid());
    const std::string why = "group " + group + " may change " + shared.string();

    SystemLogLines log;
    // A found but untrusted tool is reported like a missing one (127, no transport), and the
    // reason is given in both the summary and stderr.
    const auto result = QuilSuiteCLIBridge::runRawCLI(A::quilBackup, {"run", "--all"}, {shared.string()}, 10);
    EXPECT_EQ(result.exitCode, 127);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.transport, QuilSuiteCommandTransport::none());
    EXPECT_EQ(result.summary, "QuilBackup CLI found but not trusted: " + (shared / "quilbackup-cli").string() + " (" + why + ").");
    EXPECT_EQ(result.stderr, result.summary);
    const auto lines = log.texts();
    // Exactly one log line carries the rejection.
    const auto logged = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find("QuilBackup CLI found but not trusted: " + (shared / "quilbackup-cli").string() + " (" + why) !=
               std::string::npos;
    });
    EXPECT_EQ(logged, 1) << ::testing::PrintToString(lines);
    // Looked for again (a view asks whether the tool exists): not logged again.
    EXPECT_FALSE(A(A::quilBackup).cliExecutableURL({shared.string()}));
    EXPECT_EQ(log.texts().size(), lines.size());

    // The bus says the same when the sibling does not run either.
    auto bus = std::make_shared<QuilSuiteCommandBus>(base / "suite");
    const auto viaBus = bus->execute(K::backupRunAll, A::quilPulse, A::quilBackup, std::nullopt, std::nullopt,
                                     std::nullopt, false, false, {shared.string()}, 10);
    EXPECT_EQ(viaBus.exitCode, 127);
    EXPECT_EQ(viaBus.summary, "QuilBackup CLI found but not trusted: " + (shared / "quilbackup-cli").string() + " (" +
                                  why + "). QuilBackup is not running.");
    {
        quiltest::ScopedEnv turkish("LANGUAGE", "tr");
        const auto tr = QuilSuiteCLIBridge::runRawCLI(A::quilBackup, {}, {shared.string()}, 10);
        EXPECT_EQ(tr.summary, "QuilBackup CLI aracı bulundu ama güvenilmiyor: " + (shared / "quilbackup-cli").string() +
                                  " (" + group + " grubu " + shared.string() + " yolunu değiştirebilir).");
    }

    // Every user may write to the program itself.
    const fs::path open = base / "open-bin";
    fs::create_directories(open);
    writeTool(open / "quilbackup-cli", "echo ran\n");
    ::chmod((open / "quilbackup-cli").c_str(), 0777);
    EXPECT_EQ(QuilSuiteCLIBridge::runRawCLI(A::quilBackup, {}, {open.string()}, 10).summary,
              "QuilBackup CLI found but not trusted: " + (open / "quilbackup-cli").string() + " (every user may change " +
                  (open / "quilbackup-cli").string() + ").");

    // A program that belongs to another user (a package's own user); only root can make one.
    if (::geteuid() == 0) {
        const fs::path theirs = base / "their-bin";
        fs::create_directories(theirs);
        writeTool(theirs / "quilbackup-cli", "echo ran\n");
        ASSERT_EQ(::chown((theirs / "quilbackup-cli").c_str(), 65534, 65534), 0);
        const struct passwd* nobody = ::getpwuid(65534);
        EXPECT_EQ(QuilSuiteCLIBridge::runRawCLI(A::quilBackup, {}, {theirs.string()}, 10).summary,
                  "QuilBackup CLI found but not trusted: " + (theirs / "quilbackup-cli").string() + " (" +
                      (theirs / "quilbackup-cli").string() + " belongs to user " +
                      (nobody ? std::string(nobody->pw_name) : std::string("#65534")) + ").");
    }

    // A trusted tool further on is run, and nothing is said of the one passed over.
    quiltest::TempDir mine;
    writeTool(mine / "quilbackup-cli", "echo '{\"summary\":\"ran\"}'\n");
    // The untrusted folder comes first; the trusted copy after it is run, and succeeds.
    const auto ran = QuilSuiteCLIBridge::runRawCLI(A::quilBackup, {}, {shared.string(), mine.path().string()}, 10);
    EXPECT_TRUE(ran.succeeded);
    EXPECT_EQ(ran.summary, "ran");
}

TEST(QuilSuiteCLIBridge, ABackgroundJobHoldingTheOutputDoesNotHoldTheResult) {
    quiltest::TempDir tools;
    const fs::path pidFile = tools / "background.pid";
    // The background sleep inherits the tool's output, so waiting for end-of-output would take 300
    // s; the pid is saved so the test can kill it.
    writeTool(tools / "quiltor-cli", "sleep 300 &\necho $! > '" + pidFile.string() + "'\necho '{\"summary\":\"New identity\"}'\nexit 0\n");
    const auto started = std::chrono::steady_clock::now();
    const auto result = QuilSuiteCLIBridge::runCLI(envelope(K::torNewIdentity, std::nullopt, std::nullopt, std::nullopt),
                                                   {tools.path().string()}, 45);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const pid_t background = readPid(pidFile);
    if (background > 0) {
        ::kill(background, SIGKILL);
    }
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->succeeded);
    EXPECT_EQ(result->exitCode, 0);
    EXPECT_EQ(result->summary, "New identity");
    // A short grace after the tool's exit, not the 45 s time-out.
    EXPECT_LT(elapsed, std::chrono::seconds(30));
}

// The background sleep shares the tool's process group; it must end soon after the one-second
// time-out, or the group was not stopped.
TEST(QuilSuiteCLIBridge, ATimeOutStopsTheToolsWholeProcessGroup) {
    quiltest::TempDir tools;
    const fs::path pidFile = tools / "background.pid";
    writeTool(tools / "quiltor-cli", "sleep 300 &\necho $! > '" + pidFile.string() + "'\nexec sleep 300\n");
    const auto result = QuilSuiteCLIBridge::runCLI(envelope(K::torNewIdentity, std::nullopt, std::nullopt, std::nullopt),
                                                   {tools.path().string()}, 1);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exitCode, -1);
    EXPECT_EQ(result->summary, "Operation cancelled.");
    const pid_t background = readPid(pidFile);
    ASSERT_GT(background, 0);
    EXPECT_TRUE(quiltest::eventually([&] { return hasEnded(background); }, std::chrono::seconds(10)))
        << "the tool's background job outlived the time-out";
    ::kill(background, SIGKILL);
}

TEST(QuilSuiteCLIBridge, ATimedOutToolIsNeverKilledAndMayFinishItsWork) {
    // A backup or snapshot tool told to stop removes its lock or closes its archive first; the
    // time-out asks it to end (SIGTERM) and waits for it.
    quiltest::TempDir tools;
    const fs::path cleaned = tools / "cleaned";
    // The trap sleeps two seconds, writes the marker and exits 3; wait keeps the shell able to run
    // the trap as soon as TERM comes.
    writeTool(tools / "quilbackup-cli",
              "trap 'sleep 2; echo done > \"" + cleaned.string() + "\"; exit 3' TERM\n"
              "sleep 300 &\n"
              "wait\n");
    const auto started = std::chrono::steady_clock::now();
    const auto result = QuilSuiteCLIBridge::runRawCLI(A::quilBackup, {"run", "--all"}, {tools.path().string()}, 1);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // Even though the tool exits 3 by itself, a time-out is reported as cancelled with code -1.
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_EQ(result.summary, "Operation cancelled.");
    // The tool finished its clean-up before the result came.
    EXPECT_EQ(quiltest::readFile(cleaned), "done\n");
    // One second of time-out plus the trap's two seconds, less a small margin.
    EXPECT_GE(elapsed, std::chrono::milliseconds(2900));
}

TEST(QuilSuiteCLIBridge, AFloodingToolIsKeptToItsFirstMegabytesAndOneShortSummary) {
    quiltest::TempDir tools;
    // 64 MiB on one line, then more lines.
    writeTool(tools / "quiltor-cli", "head -c 67108864 /dev/zero | tr '\\000' a\necho\necho second\n");
    const auto result = QuilSuiteCLIBridge::runCLI(envelope(K::torNewIdentity, std::nullopt, std::nullopt, std::nullopt),
                                                   {tools.path().string()}, 120);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->succeeded);
    // Stored stdout stops at about 4 MiB plus a small allowance for the truncation mark that ends
    // it.
    EXPECT_LE(result->stdout.size(), 4u * 1024 * 1024 + 64);
    EXPECT_TRUE(result->stdout.ends_with(QuilSuiteCLIBridge::truncationMark));
    // The one 64 MiB line becomes the summary, cut to summaryCharacterLimit characters and an
    // ellipsis.
    EXPECT_EQ(result->summary, std::string(QuilSuiteCLIBridge::summaryCharacterLimit, 'a') + "…");

    // The same cap for a summary the tool names itself, counted in characters.
    const std::string longWord(5000, 'x');
    EXPECT_EQ(QuilSuiteCLIBridge::extractSummary(R"({"summary":")" + longWord + "\"}", "", "t", 0),
              std::string(QuilSuiteCLIBridge::summaryCharacterLimit, 'x') + "…");
    // Each "ş" takes two bytes, so the expected cut at summaryCharacterLimit shows the limit
    // counts characters, not bytes.
    std::string turkish;
    for (int i = 0; i < 400; ++i) {
        turkish += "ş";
    }
    std::string expected;
    for (std::size_t i = 0; i < QuilSuiteCLIBridge::summaryCharacterLimit; ++i) {
        expected += "ş";
    }
    EXPECT_EQ(QuilSuiteCLIBridge::extractSummary(turkish, "", "t", 0), expected + "…");
    // A short first line is used whole; the long line after it is never reached.
    EXPECT_EQ(QuilSuiteCLIBridge::extractSummary("short\n" + longWord, "", "t", 0), "short");
}
