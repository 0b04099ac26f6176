// A small program the process tests run as a child. It carries out its arguments as a list of
// steps, one after the other:
//   out N | err N        write N pattern bytes to standard output / standard error
//   print TEXT           write TEXT and a newline to standard output
//   eprint TEXT          write TEXT and a newline to standard error
//   split-utf8           write "a" plus the first byte of "é", pause, then its second byte plus "b"
//   touch PATH           create an empty file
//   sleep MS             sleep MS milliseconds
//   ignore-term          ignore SIGTERM from now on
//   stdin                print how many bytes standard input holds, read to its end
//   env NAME             print NAME's value, or "<unset>"
//   cwd                  print the current folder
//   pid                  print "pid " and its process id
//   args                 print every remaining argument on its own line and stop
//   grandchild MS TEXT   start a grandchild that shares the pipes, prints its pid, sleeps MS
//                        milliseconds and prints TEXT; do not wait for it
//   raise SIG            send itself signal SIG
//   exit CODE            exit with CODE
// Without an exit step it exits with 0.
#include "Helpers/ChildPattern.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            std::_Exit(120);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void writeLine(int fd, const std::string& text) {
    const std::string line = text + "\n";
    writeAll(fd, line.data(), line.size());
}

void writePattern(int fd, std::size_t count) {
    std::string block;
    for (std::size_t offset = 0; offset < count; offset += block.size()) {
        block.clear();
        for (std::size_t i = offset; i < count && block.size() < 4096; ++i) {
            block.push_back(quiltest::childPatternByte(i));
        }
        writeAll(fd, block.data(), block.size());
    }
}

void sleepMilliseconds(long ms) { usleep(static_cast<useconds_t>(ms) * 1000); }

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        const auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "step %s needs a value\n", step.c_str());
                std::exit(121);
            }
            return argv[++i];
        };
        if (step == "out" || step == "err") {
            writePattern(step == "out" ? STDOUT_FILENO : STDERR_FILENO, std::stoul(next()));
        } else if (step == "print") {
            writeLine(STDOUT_FILENO, next());
        } else if (step == "eprint") {
            writeLine(STDERR_FILENO, next());
        } else if (step == "split-utf8") {
            writeAll(STDOUT_FILENO, "a\xC3", 2);
            sleepMilliseconds(200);
            writeAll(STDOUT_FILENO, "\xA9" "b", 2);
        } else if (step == "touch") {
            const int fd = open(next().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0) {
                close(fd);
            }
        } else if (step == "sleep") {
            sleepMilliseconds(std::stol(next()));
        } else if (step == "ignore-term") {
            std::signal(SIGTERM, SIG_IGN);
        } else if (step == "stdin") {
            std::size_t total = 0;
            char buffer[4096];
            ssize_t n;
            while ((n = read(STDIN_FILENO, buffer, sizeof buffer)) > 0) {
                total += static_cast<std::size_t>(n);
            }
            writeLine(STDOUT_FILENO, std::to_string(total));
        } else if (step == "env") {
            const char* value = std::getenv(next().c_str());
            writeLine(STDOUT_FILENO, value ? value : "<unset>");
        } else if (step == "cwd") {
            char buffer[4096];
            writeLine(STDOUT_FILENO, getcwd(buffer, sizeof buffer) ? buffer : "<unknown>");
        } else if (step == "pid") {
            writeLine(STDOUT_FILENO, "pid " + std::to_string(getpid()));
        } else if (step == "args") {
            while (i + 1 < argc) {
                writeLine(STDOUT_FILENO, argv[++i]);
            }
        } else if (step == "grandchild") {
            const long ms = std::stol(next());
            const std::string text = next();
            const pid_t pid = fork();
            if (pid == 0) {
                writeLine(STDOUT_FILENO, "grandchild " + std::to_string(getpid()));
                sleepMilliseconds(ms);
                writeLine(STDOUT_FILENO, text);
                std::_Exit(0);
            }
            if (pid < 0) {
                return 122;
            }
        } else if (step == "raise") {
            // A signal that dumps core (SIGSEGV, SIGABRT) leaves no core file in the test's folder.
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            std::raise(std::stoi(next()));
        } else if (step == "exit") {
            return std::stoi(next());
        } else {
            std::fprintf(stderr, "unknown step %s\n", step.c_str());
            return 123;
        }
    }
    return 0;
}
