#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quilkit {

// The outcome of one child process: how it ended and what it wrote. Plain value; any thread.
struct QuilProcessResult {
    // The child's exit code, or the number of the signal that ended it (SIGTERM: 15).
    std::int32_t exitCode = 0;
    // Standard output: its last 32768 bytes, or, when the run kept all of it, its first
    // 4 MiB (QuilProcessRunner::fullStdoutLimit).
    std::vector<std::uint8_t> stdout;
    // The last 32768 bytes of standard error (all of it when shorter).
    std::vector<std::uint8_t> stderr;
    // True when a run that keeps all of standard output dropped what went beyond its limit.
    bool stdoutTruncated = false;
    // The signal that ended the child (SIGKILL from the out-of-memory killer, SIGSEGV), when one
    // did; exitCode then holds the same number. Absent when the child exited by itself.
    std::optional<std::int32_t> terminatingSignal = std::nullopt;

    // The captured bytes as UTF-8 text; every ill-formed sequence reads as U+FFFD. Never fail.
    std::string stdoutString() const;
    std::string stderrString() const;

    bool operator==(const QuilProcessResult&) const = default;
};

} // namespace quilkit
