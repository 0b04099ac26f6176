#pragma once

#include "QuilKit/System/Suite/QuilSuiteApp.hpp"
#include "QuilKit/System/Suite/QuilSuiteCLIInvocation.hpp"
#include "QuilKit/System/Suite/QuilSuiteCommandEnvelope.hpp"
#include "QuilKit/System/Suite/QuilSuiteCommandResult.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilkit {

// Carries out headless suite commands with the target sibling's own command-line tool: turns an
// envelope into the tool's command line (fifty fixed forms, shared with every suite application),
// runs the tool under a time limit and condenses the outcome into one summary line. Nothing here
// throws. Stateless; any thread. The tool's arguments are never logged: payloads such as import
// URIs may carry credentials.
struct QuilSuiteCLIBridge {
    // The command line for `envelope`, or nothing when its kind has none or a value it needs
    // (payload, target name, a process id of at least 2, a path and SQL pair) is missing.
    // A value of the sender's that begins with "-" and would stand where the tool reads a
    // positional argument never reaches the tool as an option ("kill-tree -1", "ask
    // --config=evil.toml"): a relative file or folder name is written "./-name" (the same file);
    // any other such value (a login shell's "-bash", SQL that opens with a "--" comment, a search
    // for "-40") follows the tool's options and an end-of-options "--", as every common
    // command-line parser reads it ("kill-tree --json -- -bash"). Values that follow an option
    // of their own ("--name", "--title") stay where they are; so does every other command line.
    static std::optional<QuilSuiteCLIInvocation> invocation(const QuilSuiteCommandEnvelope& envelope);

    // Runs the invocation's tool (always the tool of the invocation's sibling, whatever the
    // envelope's target says) and blocks until it ends or the time-out stops it. Nothing when
    // there is no invocation or no tool.
    static std::optional<QuilSuiteCommandResult> runCLI(const QuilSuiteCommandEnvelope& envelope,
                                                        const std::vector<std::string>& extraSearchDirectories,
                                                        double timeoutSeconds);

    // Runs `arguments` on `app`'s tool; exit code 127 with "<Raw> CLI is not installed." when
    // there is no tool, or with "<Raw> CLI found but not trusted: <path> (<why>)." when the only
    // tools found may not be run (see QuilSuiteApp::cliSearch). Blocks like runCLI. What a run keeps of the tool's output: the first
    // 4 MiB of standard output (then truncationMark) and the last 32 KiB of standard error. A
    // background job the tool leaves holding its output is not waited for. At the time-out the
    // tool's whole process group is sent SIGTERM and the call waits for the tool to end: nothing
    // escalates, so a tool finishing its work (a lock, an archive) is never cut short, and one
    // that ignores SIGTERM keeps the call waiting.
    static QuilSuiteCommandResult runRawCLI(QuilSuiteApp app, const std::vector<std::string>& arguments,
                                            const std::vector<std::string>& extraSearchDirectories,
                                            double timeoutSeconds);

    // The longest summary, in characters; a longer one is cut there and ends in "…".
    static constexpr std::size_t summaryCharacterLimit = 300;
    // Ends a result's stdout when the tool wrote more than the 4 MiB that are kept.
    static constexpr const char* truncationMark = "[output truncated after 4 MiB]";

    // One line for the user from a tool's output: a JSON object's "summary", "message" or
    // "error"; a JSON array's item count; else the first non-blank line (of standard error when
    // the tool failed and wrote some); else a fixed text. At most summaryCharacterLimit
    // characters (and "…").
    static std::string extractSummary(std::string_view stdout, std::string_view stderr, std::string_view binaryName,
                                      std::int32_t exitCode);

    // "com.lumigrove.suite.datachanged." + the application's raw value lower-cased.
    static std::string dataChangedNotificationName(QuilSuiteApp app);
    // Broadcasts that notification (see QuilDistributedNotificationCenter); nothing without a bus.
    static void postDataChanged(QuilSuiteApp app);

    // The time a tool may run: at least 1 s (NaN and negative values too) and at most about 31
    // years, so the conversion to a clock duration can never overflow.
    static std::chrono::nanoseconds clampedTimeout(double seconds);
};

} // namespace quilkit
