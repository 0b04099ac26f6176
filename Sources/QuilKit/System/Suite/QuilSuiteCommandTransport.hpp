#pragma once

#include <string>
#include <utility>

namespace quilkit {

// How a suite command travelled: by the sibling's command-line tool (with the tool's file name),
// by command file and notification to a running sibling, by launching the sibling, or not at all.
// Pure value; any thread.
class QuilSuiteCommandTransport {
public:
    enum Kind { cli, liveDaemonSilentIPC, guiLaunch, unavailable };

    static QuilSuiteCommandTransport cliBinary(std::string binaryName) {
        return QuilSuiteCommandTransport(cli, std::move(binaryName));
    }
    static QuilSuiteCommandTransport liveDaemon() { return QuilSuiteCommandTransport(liveDaemonSilentIPC, {}); }
    static QuilSuiteCommandTransport launched() { return QuilSuiteCommandTransport(guiLaunch, {}); }
    static QuilSuiteCommandTransport none() { return QuilSuiteCommandTransport(unavailable, {}); }

    Kind kind() const { return kind_; }
    // The tool's file name for `cli`; empty otherwise.
    const std::string& binaryName() const { return binaryName_; }

    bool operator==(const QuilSuiteCommandTransport&) const = default;

private:
    QuilSuiteCommandTransport(Kind kind, std::string binaryName) : kind_(kind), binaryName_(std::move(binaryName)) {}
    Kind kind_;
    std::string binaryName_;
};

} // namespace quilkit
