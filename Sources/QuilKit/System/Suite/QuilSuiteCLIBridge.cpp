/*
 * Turns a suite command envelope into a command line for a sibling's command-line tool, runs that
 * tool under a time-out and reduces its output to a one-line summary. buildInvocation maps each
 * command kind to a target application and an argument list, guarding sender values that begin
 * with "-". runCLI looks the tool up through QuilSuiteApp::cliExecutableURL, while runRawCLI takes
 * arguments as given and reports a missing or untrusted tool itself. Both run the tool through
 * runExecutable, which pairs the process with a watchdog thread that cancels it at the deadline.
 * extractSummary is applied to every completed run, and data-changed notifications are named after
 * the application's lower-cased raw value.
 */
#include "QuilKit/System/Suite/QuilSuiteCLIBridge.hpp"

#include "QuilKit/Localization/QuilText.hpp"
#include "QuilKit/System/Platform/QuilDistributedNotificationCenter.hpp"
#include "QuilKit/System/Process/QuilProcessCancellation.hpp"
#include "QuilKit/System/Process/QuilProcessError.hpp"
#include "QuilKit/System/Process/QuilProcessRunner.hpp"
#include "QuilKit/Utilities/UnicodeText.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace quilkit {
namespace {

using Args = std::vector<std::string>;
using K = QuilSuiteCommandKind;

// Absent and whitespace-only text both become absent, so callers only test presence: "  " gives
// nullopt, " x " gives "x".
std::optional<std::string> trimmedOrNone(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    std::string trimmed = UnicodeText::trimmingWhitespace(*text);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return trimmed;
}

// Absent gives "toggle"; the lower-cased word picks the state, so "Enable" gives "on" and "FALSE"
// gives "off", and any other word, such as "maybe", falls back to "toggle".
std::string normalizeToggleAction(const std::optional<std::string>& action) {
    if (!action) {
        return "toggle";
    }
    const std::string word = UnicodeText::lowercased(*action);
    for (const char* on : {"on", "enable", "enabled", "true", "1"}) {
        if (word == on) {
            return "on";
        }
    }
    for (const char* off : {"off", "disable", "disabled", "false", "0"}) {
        if (word == off) {
            return "off";
        }
    }
    return "toggle";
}

// Three forms are tried in order: a JSON object with "path"/"file" and "sql"/"query", then
// "path::sql", then the whole payload as SQL against targetName as the path. Each form needs both
// parts non-empty.
std::optional<std::pair<std::string, std::string>> parsePathAndSQL(const std::optional<std::string>& payload,
                                                                    const std::optional<std::string>& targetName) {
    if (!payload) {
        return std::nullopt;
    }
    if (!payload->empty() && payload->front() == '{') {
        // Parsing without exceptions gives a discarded value on bad JSON, which is not an object,
        // so a payload like "{oops" falls through to the next forms.
        const auto json = nlohmann::json::parse(*payload, nullptr, false);
        if (json.is_object()) {
            auto firstString = [&](const char* a, const char* b) -> std::string {
                for (const char* key : {a, b}) {
                    if (auto it = json.find(key); it != json.end() && it->is_string()) {
                        return UnicodeText::trimmingWhitespace(it->get<std::string>());
                    }
                }
                return {};
            };
            std::string path = firstString("path", "file");
            std::string sql = firstString("sql", "query");
            if (!path.empty() && !sql.empty()) {
                return std::make_pair(std::move(path), std::move(sql));
            }
        }
    }
    // Splits at the first "::", so later casts stay in the SQL: "a.db::SELECT x::int" gives path
    // "a.db" and SQL "SELECT x::int".
    if (const auto split = payload->find("::"); split != std::string::npos) {
        std::string path = UnicodeText::trimmingWhitespace(std::string_view(*payload).substr(0, split));
        std::string sql = UnicodeText::trimmingWhitespace(std::string_view(*payload).substr(split + 2));
        if (!path.empty() && !sql.empty()) {
            return std::make_pair(std::move(path), std::move(sql));
        }
    }
    // Last resort: the whole payload (already trimmed by the caller) is the SQL and the target
    // name, as given, is the path.
    if (targetName) {
        return std::make_pair(*targetName, *payload);
    }
    return std::nullopt;
}

// Text split into lines at every Unicode line break (LF, CR, CRLF, VT, FF, NEL, LS, PS), empty
// pieces dropped.
std::vector<std::string_view> lines(std::string_view text) {
    // Each piece is a view into `text`, so the caller must keep that text alive while using them.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Adds the piece before a break only when it is non-empty, then moves start past the break's
    // width; CRLF thus yields "a" and "b" for "a\r\nb", the empty piece between CR and LF being
    // dropped.
    auto cut = [&](std::size_t end, std::size_t width) {
        if (end > start) {
            pieces.push_back(text.substr(start, end - start));
        }
        start = end + width;
    };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\r' || c == 0x0B || c == 0x0C) {
            cut(i, 1);
            ++i;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            cut(i, 2);
            i += 2;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            cut(i, 3);
            i += 3;
        } else {
            ++i;
        }
    }
    // Flushes the text after the last break; an empty text yields no pieces.
    cut(text.size(), 0);
    return pieces;
}

// Only spaces and tabs make a line blank; empty lines never get here because lines() drops them.
bool blankOfSpacesAndTabs(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// A summary is one line of a toast: a tool that prints a novel on its first line gets its
// beginning shown.
std::string capped(std::string_view summary) {
    // Bytes first, so that a huge line is not walked character by character.
    const std::size_t roughLimit = QuilSuiteCLIBridge::summaryCharacterLimit * 8;
    // Cuts at roughLimit bytes before counting characters, so the character count only ever sees a
    // bounded prefix.
    const std::string head = UnicodeText::prefixCharacters(summary.substr(0, roughLimit),
                                                           QuilSuiteCLIBridge::summaryCharacterLimit);
    // The ellipsis is added whenever the kept head is shorter in bytes than the input, i.e.
    // something was cut.
    return head.size() < summary.size() ? head + "…" : head;
}

QuilSuiteCommandResult runExecutable(const std::filesystem::path& executable, const Args& arguments,
                                     double timeoutSeconds) {
    // The file name labels the transport and the fallback summaries such as "<tool> completed.".
    const std::string binaryName = executable.filename().string();
    // Shared with the watchdog, whose cancel() is the only way the run is stopped at the deadline.
    auto token = std::make_shared<QuilProcessCancellation>();

    // The watchdog sleeps until the time-out or until the run has ended, whichever comes first,
    // and ends with the call: nothing it started outlives it.
    std::mutex lock;
    std::condition_variable finishedSignal;
    bool finished = false;
    // The deadline is fixed once, before the run starts; the thread captures the lock, flag and
    // token by reference, which is why it must be joined before this function returns.
    std::thread watchdog([&, deadline = std::chrono::steady_clock::now() + QuilSuiteCLIBridge::clampedTimeout(timeoutSeconds)] {
        std::unique_lock guard(lock);
        // With a predicate, wait_until returns false only when the deadline passed and finished is
        // still false, so a run that ended in time is never cancelled.
        if (!finishedSignal.wait_until(guard, deadline, [&] { return finished; })) {
            token->cancel();
        }
    });

    QuilSuiteCommandResult result;
    try {
        // No termination grace: a tool told to stop may need long to leave things whole, and
        // killing its group would take that from it and from everything it started.
        const auto run = QuilProcessRunner::run(executable, arguments, std::nullopt, std::nullopt, true, token);
        result.stdout = UnicodeText::trimmingWhitespace(run.stdoutString());
        // The mark goes on its own line after trimming, so truncated JSON no longer parses and the
        // summary falls back to the first line.
        if (run.stdoutTruncated) {
            result.stdout += std::string("\n") + QuilSuiteCLIBridge::truncationMark;
        }
        result.stderr = UnicodeText::trimmingWhitespace(run.stderrString());
        result.exitCode = run.exitCode;
        // Only exit code 0 counts as success; a cancelled run reports whatever code the runner
        // returns.
        result.succeeded = run.exitCode == 0;
        result.transport = QuilSuiteCommandTransport::cliBinary(binaryName);
        result.summary = QuilSuiteCLIBridge::extractSummary(result.stdout, result.stderr, binaryName, run.exitCode);
    } catch (const QuilProcessError& error) {
        // A failed start or run gives exit code -1, no output, and the error's description as both
        // stderr and summary.
        result = {false, -1, "", error.description(), QuilSuiteCommandTransport::cliBinary(binaryName), error.description()};
    } catch (const std::exception& error) {
        result = {false, -1, "", error.what(), QuilSuiteCommandTransport::cliBinary(binaryName), error.what()};
    }
    {
        // Setting the flag under the lock keeps the watchdog from checking it just before it
        // changes and then sleeping until the deadline.
        std::lock_guard guard(lock);
        finished = true;
    }
    finishedSignal.notify_one();
    // Joining before return keeps the watchdog from touching this frame's locals after they are
    // gone.
    watchdog.join();
    return result;
}

} // namespace

// Floor of 1 second, ceiling of 1e9 seconds: 0.2 or -5 give 1 s, infinity gives 1e9 s, and 1e9 s
// as nanoseconds (1e18) still fits in a signed 64-bit integer.
std::chrono::nanoseconds QuilSuiteCLIBridge::clampedTimeout(double seconds) {
    // Clamped before any conversion: NaN compares false everywhere, so it falls to the floor.
    constexpr double ceiling = 1e9;
    double clamped = seconds >= 1.0 ? seconds : 1.0;
    clamped = std::min(clamped, ceiling);
    return std::chrono::nanoseconds(static_cast<std::int64_t>(clamped * 1e9));
}

namespace {

// Absent and empty values both count as not beginning with a dash.
bool beginsWithDash(const std::optional<std::string>& value) { return value && !value->empty() && value->front() == '-'; }

// A file or folder named by the sender, as the tool reads it: a relative name that begins with
// "-" is written "./-name", the same file, which no tool can take for an option.
std::string pathArgument(const std::string& path) { return path.front() == '-' ? "./" + path : path; }

// Options first, then "--" and the values: how a sender's value that begins with "-" reaches a
// tool as a value, never as an option ("kill-tree --json -- -bash"). Only such values change the
// fixed form.
Args endOfOptions(Args words, const Args& options, const Args& values) {
    words.insert(words.end(), options.begin(), options.end());
    // Everything after "--" is read as a value, including words that begin with "-".
    words.push_back("--");
    words.insert(words.end(), values.begin(), values.end());
    return words;
}

// The command line for `envelope`.
std::optional<QuilSuiteCLIInvocation> buildInvocation(const QuilSuiteCommandEnvelope& envelope) {
    // Both inputs are trimmed, so a whitespace-only payload or name counts as absent in every case
    // below.
    const auto P = trimmedOrNone(envelope.payload);
    const auto N = trimmedOrNone(envelope.targetName);
    // PIDs below 2 are treated as absent, so kill-tree then falls back to the name or payload.
    const std::optional<std::string> PID = (envelope.targetPID && *envelope.targetPID >= 2)
                                               ? std::optional<std::string>(std::to_string(*envelope.targetPID))
                                               : std::nullopt;
    // Derived from the payload for every kind but only used by the toggle commands: payload
    // "Disable" gives "off".
    const std::string T = normalizeToggleAction(P);
    auto either = [](const std::optional<std::string>& a, const std::optional<std::string>& b) {
        return a ? a : b;
    };
    using A = QuilSuiteApp;
    auto make = [](A app, Args args) { return std::optional<QuilSuiteCLIInvocation>(QuilSuiteCLIInvocation{app, std::move(args)}); };
    // X else Y, required: no invocation when neither is there.
    auto required = [&](A app, const std::optional<std::string>& value, Args before, Args after) {
        if (!value) {
            return std::optional<QuilSuiteCLIInvocation>();
        }
        if (beginsWithDash(value)) {
            return make(app, endOfOptions(std::move(before), after, {*value}));
        }
        before.push_back(*value);
        before.insert(before.end(), after.begin(), after.end());
        return make(app, std::move(before));
    };
    // The same for a file or folder.
    auto requiredPath = [&](A app, const std::optional<std::string>& value, Args before, Args after) {
        // pathArgument runs first, so "-x" becomes "./-x", no longer begins with a dash and keeps
        // the plain form.
        return required(app, value ? std::optional(pathArgument(*value)) : std::nullopt, std::move(before),
                        std::move(after));
    };
    // [X else Y]: added only when present.
    auto optionalArg = [&](A app, const std::optional<std::string>& value, Args before, Args after) {
        // Absent values still give a command, e.g. "run --json" for a workflow with no name.
        if (value) {
            return required(app, value, std::move(before), std::move(after));
        }
        before.insert(before.end(), after.begin(), after.end());
        return make(app, std::move(before));
    };

    // Kinds not listed fall to default and have no command-line form, so runCLI returns nothing
    // for them.
    switch (envelope.kind.value()) {
    case K::ramSmartOffload: return make(A::quilRAM, {"offload", "--mode", "gentle", "--json"});
    case K::ramBalancedOffload: return make(A::quilRAM, {"offload", "--mode", "balanced", "--json"});
    case K::ramThawAll: return make(A::quilRAM, {"thaw", "--all", "--json"});
    // Needs a PID of 2 or more; the name is added only when present.
    case K::ramFreezePID: {
        if (!PID) {
            return std::nullopt;
        }
        Args args{"freeze", *PID, "--json"};
        if (N) {
            args.insert(args.end(), {"--name", *N});
        }
        return make(A::quilRAM, std::move(args));
    }
    case K::killAllFrozen: return make(A::quilKill, {"kill-frozen", "--json"});
    // Tries the PID first, then the target name, then the payload.
    case K::killProcessTree: return required(A::quilKill, either(PID, either(N, P)), {"kill-tree"}, {"--json"});
    case K::voltToggleTopUp: return make(A::quilVolt, {"topup", T, "--json"});
    case K::torNewIdentity: return make(A::quilTor, {"newnym", "--json"});
    case K::dnsToggleShield: return make(A::quilDNS, {"shield", T, "--json"});
    case K::dnsSwitchProfile: return required(A::quilDNS, either(P, N), {"profile"}, {"--json"});
    case K::flowRunWorkflow: return optionalArg(A::quilFlow, either(N, P), {"run"}, {"--json"});
    case K::findQuickSearch: return required(A::quilFind, either(P, N), {"search"}, {"--limit", "25", "--json"});
    case K::readSaveURL: {
        // Without a payload the tool is told to save from the clipboard; with one, a title option
        // stays before any "--".
        if (!P) {
            return make(A::quilRead, {"save", "--clipboard", "--json"});
        }
        Args options{"--json"};
        if (N) {
            options.insert(options.end(), {"--title", *N});
        }
        return required(A::quilRead, P, {"save"}, options);
    }
    case K::mindAskPrompt: return required(A::quilMind, P, {"ask"}, {"--json"});
    case K::mindIndexFolder: return requiredPath(A::quilMind, P, {"index"}, {"--json"});
    case K::dbRunQuery:
    case K::sheetRunSQL: {
        // Both kinds share the same path-and-SQL parsing and differ only in target application and
        // subcommand.
        const auto pair = parsePathAndSQL(P, N);
        if (!pair) {
            return std::nullopt;
        }
        const bool db = envelope.kind == K::dbRunQuery;
        const Args values{pathArgument(pair->first), pair->second};
        // Only a dashed SQL needs the guard, since the path already went through pathArgument: "--
        // note" as SQL gives "query --json -- data.db '-- note'".
        if (beginsWithDash(pair->second)) {
            return make(db ? A::quilDB : A::quilSheet, endOfOptions({db ? "query" : "sql"}, {"--json"}, values));
        }
        return make(db ? A::quilDB : A::quilSheet, {db ? "query" : "sql", values[0], values[1], "--json"});
    }
    case K::serveParkFolder: return requiredPath(A::quilServe, P, {"park"}, {});
    // An absent payload means "all".
    case K::serveToggleTLS: return required(A::quilServe, P.value_or("all"), {"secure"}, {});
    case K::containerRefresh: return make(A::quilContainer, {"status", "--json"});
    case K::containerStartAll: return make(A::quilContainer, {"start-all", "--json"});
    case K::containerStopAll: return make(A::quilContainer, {"stop-all", "--json"});
    case K::containerPruneDangling: return make(A::quilContainer, {"prune", "--json"});
    case K::gitRefresh: return optionalArg(A::quilGit, either(P, N), {"refresh"}, {"--json"});
    case K::gitGenerateAICommit: return optionalArg(A::quilGit, either(P, N), {"ai-commit"}, {"--json"});
    case K::diskRefreshDrives: return make(A::quilDisk, {"list", "--json"});
    case K::diskEjectAllExternal: return make(A::quilDisk, {"eject-all", "--json"});
    case K::wallToggleLockdown: return make(A::quilWall, {"lockdown", T, "--json"});
    case K::wallSetMode: return required(A::quilWall, either(P, N), {"mode"}, {"--json"});
    case K::wallSwitchProfile: return required(A::quilWall, either(P, N), {"profile"}, {"--json"});
    case K::wallBlockProcess: return required(A::quilWall, either(N, P), {"block"}, {"--json"});
    case K::vmRefresh: return make(A::quilVM, {"list", "--json"});
    case K::vmStartMachine: return required(A::quilVM, either(N, P), {"start"}, {"--headless"});
    case K::vmStopMachine: return required(A::quilVM, either(N, P), {"stop"}, {});
    case K::vmCreateSnapshot: {
        // The name, then the payload, each added when present; a dash in either puts "--" before
        // both: name "web", payload "-pre" give "snapshot -- web -pre".
        if (!N && !P) {
            return std::nullopt;
        }
        Args values;
        for (const auto& value : {N, P}) {
            if (value) {
                values.push_back(*value);
            }
        }
        if (beginsWithDash(N) || beginsWithDash(P)) {
            return make(A::quilVM, endOfOptions({"snapshot"}, {}, values));
        }
        values.insert(values.begin(), "snapshot");
        return make(A::quilVM, std::move(values));
    }
    case K::photoQuickUpscale: return requiredPath(A::quilPhoto, either(P, N), {"upscale"}, {"--scale", "2", "--json"});
    case K::photoRemoveBackground: return requiredPath(A::quilPhoto, either(P, N), {"remove-bg"}, {"--json"});
    case K::phoneScanDevices: return make(A::quilPhone, {"scan", "--json"});
    case K::phoneStartBackup: return optionalArg(A::quilPhone, either(P, N), {"backup"}, {"--json"});
    case K::phoneExportMessages: return optionalArg(A::quilPhone, either(P, N), {"export-messages"}, {"--json"});
    // With no payload the scan starts at "/".
    case K::rescueScanSnapshots: return requiredPath(A::quilRescue, P.value_or("/"), {"snapshots"}, {"--json"});
    case K::vpnSwitchTopology: return required(A::quilVPN, P, {"mode"}, {"--json"});
    case K::vpnToggleKillSwitch: return make(A::quilVPN, {"killswitch", T, "--json"});
    case K::vpnImportURI: return required(A::quilVPN, P, {"import"}, {"--json"});
    case K::backupRunAll: return make(A::quilBackup, {"run", "--all"});
    case K::backupRunPlan: {
        const auto plan = either(P, N);
        // Without a plan name this is the same command as backupRunAll.
        return plan ? required(A::quilBackup, plan, {"run"}, {}) : make(A::quilBackup, {"run", "--all"});
    }
    case K::focusToggleShield: return make(A::quilFocus, {"shield", T, "--json"});
    case K::focusSyncProjectRules: return make(A::quilFocus, {"sync-rules", "--json"});
    case K::taskCompleteTask: return required(A::quilTask, P, {"done"}, {});
    case K::taskRefreshFromFocus: return make(A::quilTask, {"status", "--json"});
    default: return std::nullopt;
    }
}

} // namespace

// Builds the command line without looking for or running the tool.
std::optional<QuilSuiteCLIInvocation> QuilSuiteCLIBridge::invocation(const QuilSuiteCommandEnvelope& envelope) {
    return buildInvocation(envelope);
}

// Returns nothing both when the kind has no command line and when no trusted tool is found;
// invocation() tells the two apart, and refused candidates are not reported here.
std::optional<QuilSuiteCommandResult> QuilSuiteCLIBridge::runCLI(const QuilSuiteCommandEnvelope& envelope,
                                                                  const std::vector<std::string>& extraSearchDirectories,
                                                                  double timeoutSeconds) {
    const auto call = buildInvocation(envelope);
    if (!call) {
        return std::nullopt;
    }
    const auto tool = call->targetApp.cliExecutableURL(extraSearchDirectories);
    if (!tool) {
        return std::nullopt;
    }
    return runExecutable(*tool, call->arguments, timeoutSeconds);
}

// Arguments are passed as given, with no "--" guard added.
QuilSuiteCommandResult QuilSuiteCLIBridge::runRawCLI(QuilSuiteApp app, const std::vector<std::string>& arguments,
                                                     const std::vector<std::string>& extraSearchDirectories,
                                                     double timeoutSeconds) {
    const auto search = app.cliSearch(extraSearchDirectories);
    const auto& tool = search.executable;
    // untrustedText gives text only when no tool was found but a candidate was refused, so a
    // refusal is reported ahead of the plain not-installed message.
    if (const auto untrusted = search.untrustedText(app)) {
        // Exit code 127 in both failure cases; the English text goes to stderr for logs and the
        // localized text to the summary.
        return {false, 127, "", *search.untrustedText(app, true), QuilSuiteCommandTransport::none(), *untrusted};
    }
    if (!tool) {
        const std::string raw = app.rawValue();
        return {false, 127, "", raw + " CLI binary not found.", QuilSuiteCommandTransport::none(),
                quilText(raw + " CLI is not installed.", raw + " CLI aracı kurulu değil.")};
    }
    return runExecutable(*tool, arguments, timeoutSeconds);
}

// JSON object keys "summary", "message", "error" are tried in that order, first non-empty string
// winning; a JSON array of 3 gives "<tool>: 3 item(s)"; anything else uses the first non-blank
// line.
std::string QuilSuiteCLIBridge::extractSummary(std::string_view stdout, std::string_view stderr,
                                               std::string_view binaryName, std::int32_t exitCode) {
    const auto json = nlohmann::json::parse(stdout, nullptr, false);
    if (json.is_object()) {
        for (const char* key : {"summary", "message", "error"}) {
            if (auto it = json.find(key); it != json.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
                return capped(it->get_ref<const std::string&>());
            }
        }
    } else if (json.is_array()) {
        return std::string(binaryName) + ": " + std::to_string(json.size()) + " item(s)";
    }
    // stderr is used only for a failed run that wrote to it; otherwise stdout, so a scalar JSON
    // output such as "42" becomes the summary "42".
    const std::string_view source = (exitCode != 0 && !stderr.empty()) ? stderr : stdout;
    for (std::string_view line : lines(source)) {
        if (!blankOfSpacesAndTabs(line)) {
            return capped(UnicodeText::trimmingWhitespace(line));
        }
    }
    // With no usable line, exit code 2 gives "<tool> exited with code 2.".
    if (exitCode != 0) {
        return std::string(binaryName) + " exited with code " + std::to_string(exitCode) + ".";
    }
    return std::string(binaryName) + " completed.";
}

std::string QuilSuiteCLIBridge::dataChangedNotificationName(QuilSuiteApp app) {
    // QuilRAM gives "com.lumigrove.suite.datachanged.quilram".
    return "com.lumigrove.suite.datachanged." + UnicodeText::lowercased(app.rawValue());
}

void QuilSuiteCLIBridge::postDataChanged(QuilSuiteApp app) {
    // Posted on the process-wide distributed notification center under the name built above.
    QuilDistributedNotificationCenter::shared().post(dataChangedNotificationName(app));
}

} // namespace quilkit
