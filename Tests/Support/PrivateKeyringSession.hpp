#pragma once

#include <string>

namespace quiltest {

// A Secret Service of the test process's own: a private session bus (no service activation) and
// an unlocked keyring daemon whose files live in the process's sandbox. The first call to
// start() launches both and points DBUS_SESSION_BUS_ADDRESS at the bus; later calls reuse them.
// They are stopped after the last test. Must run before anything in the process opens the
// session bus. Main thread only.
class PrivateKeyringSession {
public:
    // Empty on success, else why the session could not be started.
    static std::string start();

    // Locks or unlocks the default collection, the way logging out and in again would (no
    // prompt). Empty on success, else why it failed.
    static std::string setLocked(bool locked);
};

} // namespace quiltest
