#pragma once

#include "QuilKit/System/QuilSuiteApp.hpp"
#include "QuilKit/System/QuilSuiteCLIInvocation.hpp"
#include "QuilKit/System/QuilSuiteCommandEnvelope.hpp"
#include "QuilKit/System/QuilSuiteCommandResult.hpp"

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
    static std::optional<QuilSuiteCLIInvocation> invocation(const QuilSuiteCommandEnvelope& envelope);

    // Runs the invocation's tool (always the tool of the invocation's sibling, whatever the
    // envelope's target says) and blocks until it ends or the time-out stops it. Nothing when
    // there is no invocation or no tool.
    static std::optional<QuilSuiteCommandResult> runCLI(const QuilSuiteCommandEnvelope& envelope,
                                                        const std::vector<std::string>& extraSearchDirectories,
                                                        double timeoutSeconds);

    // Runs `arguments` on `app`'s tool; exit code 127 with "<Raw> CLI is not installed." when
    // there is no tool. Blocks like runCLI.
    static QuilSuiteCommandResult runRawCLI(QuilSuiteApp app, const std::vector<std::string>& arguments,
                                            const std::vector<std::string>& extraSearchDirectories,
                                            double timeoutSeconds);

    // One line for the user from a tool's output: a JSON object's "summary", "message" or
    // "error"; a JSON array's item count; else the first non-blank line (of standard error when
    // the tool failed and wrote some); else a fixed text.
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
