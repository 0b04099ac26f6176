#pragma once

#include "QuilKit/System/Suite/QuilSuiteCommandTransport.hpp"

#include <cstdint>
#include <string>

namespace quilkit {

// The outcome of one suite command. Exit codes besides a tool's own: -1 the run failed or timed
// out, 1 the command could not be handed over, 2 an invalid target process, 127 nothing could
// carry it. Pure value; any thread.
struct QuilSuiteCommandResult {
    bool succeeded = false;
    std::int32_t exitCode = 0;
    std::string stdout;
    std::string stderr;
    QuilSuiteCommandTransport transport = QuilSuiteCommandTransport::none();
    // One line for the user.
    std::string summary;

    bool operator==(const QuilSuiteCommandResult&) const = default;
};

} // namespace quilkit
