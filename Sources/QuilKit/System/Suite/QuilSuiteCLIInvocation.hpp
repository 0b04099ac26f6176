#pragma once

#include "QuilKit/System/Suite/QuilSuiteApp.hpp"

#include <string>
#include <vector>

namespace quilkit {

// A command line of a sibling's tool: whose tool, and the arguments after the program name.
// Pure value; any thread.
struct QuilSuiteCLIInvocation {
    QuilSuiteApp targetApp;
    std::vector<std::string> arguments;

    bool operator==(const QuilSuiteCLIInvocation&) const = default;
};

} // namespace quilkit
