#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace quiltest {

// A D-Bus session bus of the test process's own (no service activation: nothing starts behind a
// test's back). The test main points DBUS_SESSION_BUS_ADDRESS nowhere, so a test that needs a
// bus calls start(), which launches the daemon once per process and points the variable at it;
// later calls reuse it. It is stopped after the last test. Main thread only.
class PrivateSessionBus {
public:
    // Empty on success, else why the bus could not be started.
    static std::string start();
};

// Small process helpers shared by the test daemons.
namespace privatebus {

class Pipe {
public:
    Pipe();
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int read() const { return fds_[0]; }
    int write() const { return fds_[1]; }
    void closeRead();
    void closeWrite();

private:
    int fds_[2] = {-1, -1};
};

// Spawns `arguments` (looked up on PATH) with `stdinFd` as standard input (else /dev/null) and
// standard output discarded; `inheritedFd` stays open in the child. Returns the child's pid.
pid_t spawn(const std::vector<std::string>& arguments, int stdinFd, int inheritedFd);
bool hasExited(pid_t pid);
// SIGTERM, then waits for it; sets `pid` to -1.
void stop(pid_t& pid);

} // namespace privatebus
} // namespace quiltest
