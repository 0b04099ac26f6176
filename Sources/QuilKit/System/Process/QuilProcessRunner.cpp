#include "QuilKit/System/Process/QuilProcessRunner.hpp"

#include "QuilKit/System/Process/QuilChildProcess.hpp"
#include "QuilKit/System/Process/QuilUTF8.hpp"
#include "QuilKit/Utilities/QuilFileDescriptor.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace quilkit {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void throwErrno(int error, const char* what) {
    throw std::system_error(error, std::generic_category(), what);
}

struct Pipe {
    QuilFileDescriptor read;
    QuilFileDescriptor write;
};

// Both ends close on exec, so a child that another thread starts meanwhile never inherits them;
// an inherited write end would keep this run waiting for an end of file that never comes. Only
// our read end is non-blocking: the child gets an ordinary blocking descriptor.
Pipe makePipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        throwErrno(errno, "pipe2");
    }
    Pipe pipe{QuilFileDescriptor(ends[0]), QuilFileDescriptor(ends[1])};
    const int flags = fcntl(pipe.read.get(), F_GETFL);
    if (flags < 0 || fcntl(pipe.read.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        throwErrno(errno, "fcntl");
    }
    return pipe;
}

// The caller's environment with `overrides` set or replaced, in the caller's order.
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& overrides) {
    for (const auto& [name, value] : overrides) {
        if (name.empty() || name.find('=') != std::string::npos) {
            throw std::invalid_argument("invalid environment variable name '" + name + "'");
        }
    }
    std::vector<std::string> merged;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const std::string name(text.substr(0, text.find('=')));
        if (!overrides.contains(name)) {
            merged.emplace_back(text);
        }
    }
    for (const auto& [name, value] : overrides) {
        merged.push_back(name + "=" + value);
    }
    return merged;
}

// What the run keeps of each stream. Only the run's own thread touches it, so it needs no lock.
class BoundedBuffer {
public:
    explicit BoundedBuffer(bool keepFullStdout) : keepFullStdout_(keepFullStdout) {}

    void appendOut(std::span<const std::uint8_t> chunk) {
        if (!keepFullStdout_) {
            append(out_, chunk, true);
            return;
        }
        // The head, not the tail: a tool's JSON answer or summary comes first.
        const std::size_t room = QuilProcessRunner::fullStdoutLimit - out_.size();
        if (chunk.size() > room) {
            chunk = chunk.first(room);
            outTruncated_ = true;
        }
        out_.insert(out_.end(), chunk.begin(), chunk.end());
    }
    void appendErr(std::span<const std::uint8_t> chunk) { append(err_, chunk, true); }

    std::vector<std::uint8_t> takeOut() { return std::move(out_); }
    std::vector<std::uint8_t> takeErr() { return std::move(err_); }
    bool outTruncated() const { return outTruncated_; }

private:
    static void append(std::vector<std::uint8_t>& bytes, std::span<const std::uint8_t> chunk, bool bounded) {
        if (!bounded) {
            bytes.insert(bytes.end(), chunk.begin(), chunk.end());
            return;
        }
        const std::size_t limit = QuilProcessRunner::tailLimit;
        if (chunk.size() >= limit) {
            bytes.assign(chunk.end() - static_cast<std::ptrdiff_t>(limit), chunk.end());
            return;
        }
        if (const std::size_t total = bytes.size() + chunk.size(); total > limit) {
            bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(total - limit));
        }
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    }

    bool keepFullStdout_;
    bool outTruncated_ = false;
    std::vector<std::uint8_t> out_;
    std::vector<std::uint8_t> err_;
};

struct CancelToken {
    std::shared_ptr<QuilProcessCancellation> token;
    void operator()() const noexcept { token->cancel(); }
};

struct Stream {
    QuilFileDescriptor fd;
    bool isStdout;
};

void drainWake(int fd) {
    std::uint64_t count;
    while (read(fd, &count, sizeof count) > 0) {
    }
}

// Reads both pipes until they reach end of file and waits for the child; returns how it ended.
// After the child has exited the pipes are read for at most exitDrainGrace (a background job it
// left behind may hold them open for ever), and not at all once the run was cancelled.
QuilChildProcess::Termination pump(QuilChildProcess& child, Stream& out, Stream& err, BoundedBuffer& buffer,
                  const QuilProcessRunner::OutputHandler& onOutput, QuilProcessRunner::TerminationGrace grace) {
    std::optional<QuilChildProcess::Termination> status;
    std::optional<Clock::time_point> killDeadline;
    std::optional<Clock::time_point> drainDeadline;
    bool killed = false;
    // As large as a default pipe, so what is left after the child exits usually comes in one read.
    std::vector<std::uint8_t> chunk(65536);

    while (true) {
        if (!status) {
            status = child.reapIfExited();
        }
        if (status && !drainDeadline) {
            drainDeadline = Clock::now() + QuilProcessRunner::exitDrainGrace;
        }
        const bool cancelling = child.terminationRequested();
        if (status && (cancelling || (!out.fd.isOpen() && !err.fd.isOpen()) || Clock::now() >= *drainDeadline)) {
            return *status;
        }
        if (cancelling && grace && !killDeadline) {
            // Bounded so that no grace, however long, overflows the clock.
            killDeadline = Clock::now() + std::clamp<std::chrono::milliseconds>(*grace, {}, std::chrono::hours(24));
        }
        int timeout = -1;
        if (killDeadline && !killed && !status) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*killDeadline - Clock::now());
            if (left.count() <= 0) {
                // It ignored SIGTERM or is stuck; a cancelled run must still end.
                child.kill();
                killed = true;
            } else {
                timeout = static_cast<int>(left.count());
            }
        }
        if (drainDeadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*drainDeadline - Clock::now());
            timeout = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
        }

        std::array<pollfd, 4> fds{};
        std::size_t count = 0;
        const auto watch = [&](int fd) -> int {
            if (fd < 0) {
                return -1;
            }
            fds[count] = pollfd{.fd = fd, .events = POLLIN, .revents = 0};
            return static_cast<int>(count++);
        };
        const int outIndex = watch(out.fd.get());
        const int errIndex = watch(err.fd.get());
        watch(status ? -1 : child.exitFd());
        const int wakeIndex = watch(child.wakeFd());

        if (poll(fds.data(), count, timeout) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwErrno(errno, "poll");
        }
        if (fds[static_cast<std::size_t>(wakeIndex)].revents != 0) {
            drainWake(child.wakeFd());
        }
        for (auto [stream, index] : {std::pair{&out, outIndex}, std::pair{&err, errIndex}}) {
            if (index < 0 || fds[static_cast<std::size_t>(index)].revents == 0) {
                continue;
            }
            const ssize_t n = read(stream->fd.get(), chunk.data(), chunk.size());
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) {
                    continue;
                }
                throwErrno(errno, "read");
            }
            if (n == 0) {
                stream->fd.reset();
                continue;
            }
            const std::span<const std::uint8_t> bytes(chunk.data(), static_cast<std::size_t>(n));
            if (stream->isStdout) {
                buffer.appendOut(bytes);
            } else {
                buffer.appendErr(bytes);
            }
            // Standard error that was still in the pipe when the child exited is kept but not
            // streamed; standard output is streamed to the very end.
            const bool passOn = stream->isStdout || !status;
            if (onOutput && passOn && QuilUTF8::isValid(bytes)) {
                onOutput(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            }
        }
    }
}

} // namespace

QuilProcessResult QuilProcessRunner::run(const std::filesystem::path& executable,
                                         const std::vector<std::string>& arguments,
                                         const std::optional<std::filesystem::path>& workingDirectory,
                                         const std::optional<std::map<std::string, std::string>>& environment,
                                         bool captureFullStdout,
                                         const std::shared_ptr<QuilProcessCancellation>& cancellation,
                                         const OutputHandler& onOutput, std::stop_token stop,
                                         TerminationGrace terminationGrace) {
    // A stop request acts on the caller's token (or on one of our own), exactly as a cancel would.
    std::shared_ptr<QuilProcessCancellation> token = cancellation;
    if (!token && stop.stop_possible()) {
        token = std::make_shared<QuilProcessCancellation>();
    }
    std::optional<std::stop_callback<CancelToken>> onStop;
    if (token && stop.stop_possible()) {
        onStop.emplace(stop, CancelToken{token});
    }
    if (token && token->isCancelled()) {
        throw QuilProcessError::cancelled();
    }

    QuilChildProcess::Launch launch{
        // A relative path would be looked up again from inside the new working directory.
        .executable = std::filesystem::absolute(executable),
        .arguments = arguments,
        .workingDirectory = workingDirectory,
        .environment = std::nullopt,
    };
    if (environment) {
        launch.environment = mergedEnvironment(*environment);
    }
    Pipe outPipe = makePipe();
    Pipe errPipe = makePipe();
    launch.stdoutFd = outPipe.write.get();
    launch.stderrFd = errPipe.write.get();
    BoundedBuffer buffer(captureFullStdout);

    const std::shared_ptr<QuilChildProcess> child = QuilChildProcess::spawn(launch);
    // Only the child may hold the write ends now, so end of file means it (and whatever it
    // started) is done writing.
    outPipe.write.reset();
    errPipe.write.reset();
    // Attached after the start rather than before: a cancel that came in since the check above
    // is seen here and stops the child at once instead of letting it run to its end.
    if (token) {
        token->attach(child);
    }

    Stream out{std::move(outPipe.read), true};
    Stream err{std::move(errPipe.read), false};
    const QuilChildProcess::Termination ending = pump(*child, out, err, buffer, onOutput, terminationGrace);

    if (token && token->isCancelled()) {
        throw QuilProcessError::cancelled();
    }
    return QuilProcessResult{.exitCode = ending.status,
                             .stdout = buffer.takeOut(),
                             .stderr = buffer.takeErr(),
                             .stdoutTruncated = buffer.outTruncated(),
                             .terminatingSignal = ending.bySignal ? std::optional(ending.status) : std::nullopt};
}

} // namespace quilkit
