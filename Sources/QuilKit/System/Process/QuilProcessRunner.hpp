#pragma once

#include "QuilKit/System/Process/QuilProcessCancellation.hpp"
#include "QuilKit/System/Process/QuilProcessError.hpp"
#include "QuilKit/System/Process/QuilProcessResult.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace quilkit {

// The one way the system starts a child process: no shell, standard input on /dev/null,
// standard output and standard error captured (bounded) and streamed to the caller while the
// child runs. Stateless; any number of runs may go on at once, from any threads.
struct QuilProcessRunner {
    // Receives output text while the child runs. Only a chunk that is valid UTF-8 as a whole is
    // passed on (a chunk that ends inside a character is captured but not passed); chunks of both
    // streams arrive here, except standard error read after the child has exited.
    using OutputHandler = std::function<void(std::string_view text)>;

    // How much of standard error (and, unless all is kept, of standard output) is captured: the
    // last this many bytes.
    static constexpr std::size_t tailLimit = 32768;

    // How much of standard output a run that keeps all of it keeps at most: the first this many
    // bytes; the rest is read and dropped, and the result's stdoutTruncated says so.
    static constexpr std::size_t fullStdoutLimit = 4 * 1024 * 1024;

    // How long a run goes on reading once the child has exited, for output still on its way. A
    // descendant that keeps the pipes open longer (a background job the child left behind) is
    // not waited for: the run ends with the child's own status.
    static constexpr std::chrono::seconds exitDrainGrace{2};

    // How long a cancelled child may take to end after SIGTERM before its process group is sent
    // SIGKILL; absent: never, the run waits for the child however long it takes. A caller that
    // discards what a cancelled child wrote may keep it short; a child that finishes its work
    // on SIGTERM (removes a lock, closes an archive) needs its time, or no escalation at all.
    using TerminationGrace = std::optional<std::chrono::milliseconds>;

    // Starts `executable` (an existing file; no search, see QuilBinaryLocator) with `arguments`
    // as they are, in a process group of its own, and blocks the calling thread until the child
    // has exited and its pipes are drained (at most exitDrainGrace after its exit); there is no
    // time-out. `workingDirectory` absent: the caller's. `environment` absent: inherited
    // unchanged; given: the caller's environment with these variables set. A non-zero exit status
    // or death by a signal is a normal result, not an error.
    //
    // Cancelling `cancellation`, or requesting a stop on `stop` (which also cancels
    // `cancellation` when one is given), sends the child's process group (the child and what it
    // started and left in it) SIGTERM, and SIGKILL if the child has not ended after
    // `terminationGrace` (absent: no SIGKILL; at most a day); a cancelled run throws QuilProcessError::cancelled()
    // once the child has ended, and drops what it captured. A token or stop already cancelled starts nothing.
    //
    // Throws QuilProcessError (cancelled), std::system_error when the child cannot be started
    // (missing or non-executable file, missing working directory) or the pipes fail, and
    // std::invalid_argument for an environment name that is empty or holds '='. An exception
    // thrown by `onOutput` ends the run: the child is killed and the exception passes on.
    // `onOutput` is called on the calling thread.
    static QuilProcessResult run(const std::filesystem::path& executable,
                                 const std::vector<std::string>& arguments,
                                 const std::optional<std::filesystem::path>& workingDirectory = std::nullopt,
                                 const std::optional<std::map<std::string, std::string>>& environment = std::nullopt,
                                 bool captureFullStdout = false,
                                 const std::shared_ptr<QuilProcessCancellation>& cancellation = nullptr,
                                 const OutputHandler& onOutput = nullptr,
                                 std::stop_token stop = {},
                                 TerminationGrace terminationGrace = std::nullopt);
};

} // namespace quilkit
