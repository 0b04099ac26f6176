#pragma once

// Runs the built quilconvert program as a child process and reads what it printed, or starts it
// in the background.

#include "QuilConvertCLI/QuilConvertCLI.hpp"
#include "QuilKit/System/Process/QuilProcessRunner.hpp"
#include "Support/ChildProcesses.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace clitest {

struct CLIRun {
    int status;
    std::string out;
    std::string err;
};

// Runs quilconvert with `arguments` in `folder` (else the test's own folder), with the test's
// sandboxed environment.
inline CLIRun runCLI(const std::vector<std::string>& arguments,
                     const std::optional<std::filesystem::path>& folder = std::nullopt) {
    const auto result = quilkit::QuilProcessRunner::run(QUIL_CLI_PATH, arguments, folder);
    return CLIRun{result.exitCode, result.stdoutString(), result.stderrString()};
}

// Starts quilconvert in the background (quiltest::startInBackground), for a test that signals it
// or watches its children while it runs.
inline quiltest::Background startCLI(const quiltest::Launch& launch) {
    return quiltest::startInBackground(QUIL_CLI_PATH, launch);
}

// The one JSON object a JSON-mode run printed, after checking that it is exactly one line. Keys
// keep the order they were printed in.
inline nlohmann::ordered_json jsonOf(const CLIRun& run) {
    EXPECT_TRUE(run.out.ends_with('\n')) << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    return nlohmann::ordered_json::parse(run.out);
}

inline std::string errorLine(const std::string& message) { return "Error: " + message + "\n"; }

// The exact output line of a JSON-mode failure.
inline std::string errObject(const std::string& message) {
    using quilconvert::QuilConvertCLI;
    return QuilConvertCLI::encodeJSON(QuilConvertCLI::Err{.error = message, .summary = message}) + "\n";
}

// The keys of an object read by jsonOf(), in the order they were printed.
inline std::vector<std::string> keysOf(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.push_back(key);
    }
    return keys;
}

} // namespace clitest
