/*
 * Reads suite record files and checks or creates suite folders, refusing anything another user or
 * a link could use to steer what is read. readRecord opens the path without following a final link
 * and without blocking. readOpened then checks the open descriptor: it must be a regular file
 * owned by the effective user and within recordSizeLimit. Folders go through makePrivateFolder,
 * which creates the folder at 0700 and hands it to isPrivateFolder, which checks ownership and
 * removes group and other write access. Refusals and repairs are logged as warnings, and a failure
 * while logging is swallowed.
 */
#include "QuilKit/System/Suite/QuilSuiteSharedFiles.hpp"

#include "QuilKit/Utilities/QuilAppLogger.hpp"
#include "QuilKit/Utilities/QuilBundle.hpp"
#include "QuilKit/Utilities/QuilFileDescriptor.hpp"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quilkit {
namespace {

// Any exception from the logger stops here, so reporting a refusal can never turn into a failure
// of its own.
void logSuite(const std::string& message) noexcept {
    try {
        QuilAppLogger::shared(QuilBundle::main().displayName).warn(message, "suite");
    } catch (...) {
        // Logging is a courtesy here; what it reports already happened.
    }
}

void logRefusal(const std::filesystem::path& path, const std::string& reason) noexcept {
    try {
        logSuite("Refused suite file " + path.string() + ": " + reason + ".");
    } catch (...) {
    }
}

// Logs the reason and returns a refused record with no bytes.
QuilSuiteSharedFiles::Record refused(const std::filesystem::path& file, const std::string& reason) {
    logRefusal(file, reason);
    return {QuilSuiteSharedFiles::Record::Status::refused, {}};
}

// Every check is made on the open descriptor rather than the path, so the file checked is the file
// that gets read.
QuilSuiteSharedFiles::Record readOpened(const std::filesystem::path& file, int fd) {
    using Status = QuilSuiteSharedFiles::Record::Status;
    struct stat info {};
    // A failed fstat gives unreadable, not refused, and nothing is logged.
    if (::fstat(fd, &info) != 0) {
        return {Status::unreadable, {}};
    }
    if (!S_ISREG(info.st_mode)) {
        return refused(file, "not a regular file");
    }
    if (info.st_uid != ::geteuid()) {
        return refused(file, "owned by another user");
    }
    constexpr std::size_t limit = QuilSuiteSharedFiles::recordSizeLimit;
    // A file exactly at the limit passes; one byte over is refused before any read.
    if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > limit) {
        return refused(file, "larger than " + std::to_string(limit) + " bytes");
    }
    // One byte more than allowed tells a file that grew since fstat.
    std::string bytes(limit + 1, '\0');
    std::size_t held = 0;
    // Reads until the buffer of limit + 1 bytes is full or the end of the file is reached. An
    // interrupted read is retried, and any other error makes the file unreadable.
    while (held < bytes.size()) {
        const ssize_t count = ::read(fd, bytes.data() + held, bytes.size() - held);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {Status::unreadable, {}};
        }
        if (count == 0) {
            break;
        }
        held += static_cast<std::size_t>(count);
    }
    // held can pass the limit only when the file grew after fstat.
    if (held > limit) {
        return refused(file, "larger than " + std::to_string(limit) + " bytes");
    }
    // Drops the unused zero bytes, so the record holds exactly what was read.
    bytes.resize(held);
    return {Status::ok, std::move(bytes)};
}

} // namespace

QuilSuiteSharedFiles::Record QuilSuiteSharedFiles::readRecord(const std::filesystem::path& file) {
    // Any exception, such as failing to allocate the buffer, becomes unreadable.
    try {
        // Non-blocking, so that opening a FIFO returns at once (fstat then refuses it); no link
        // is followed, so a name cannot point the reader at /dev/zero or another user's file.
        QuilFileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (!fd.isOpen()) {
            const int error = errno;
            // A missing file, or a missing folder on its path, is reported as missing and not
            // logged.
            if (error == ENOENT || error == ENOTDIR) {
                return {Record::Status::missing, {}};
            }
            // With O_NOFOLLOW, ELOOP means the final name is a symbolic link, which is refused and
            // logged.
            if (error == ELOOP) {
                return refused(file, "a symbolic link");
            }
            return {Record::Status::unreadable, {}};
        }
        return readOpened(file, fd.get());
    } catch (...) {
        return {Record::Status::unreadable, {}};
    }
}

// True only for a real directory, not a link, owned by the effective user, whose group and other
// write bits are clear or could be cleared.
bool QuilSuiteSharedFiles::isPrivateFolder(const std::filesystem::path& folder) {
    QuilFileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.isOpen()) {
        // Other open failures, such as a missing folder or no permission, return false without
        // logging.
        if (errno == ENOTDIR || errno == ELOOP) {
            logRefusal(folder, "not a folder");
        }
        return false;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        logRefusal(folder, "a folder owned by another user");
        return false;
    }
    // For example, mode 0775 becomes 0700, which also removes group and other read and search
    // access.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        // Through the descriptor: the folder checked is the folder repaired.
        if (::fchmod(fd.get(), 0700) != 0) {
            logRefusal(folder, "a folder others may write to, which could not be made private");
            return false;
        }
        logSuite("Made suite folder " + folder.string() + " private (0700): others could write to it.");
    }
    return true;
}

bool QuilSuiteSharedFiles::makePrivateFolder(const std::filesystem::path& folder) {
    std::error_code ignored;
    // Errors here are ignored; a parent that could not be made makes the mkdir below fail.
    std::filesystem::create_directories(folder.parent_path(), ignored);
    // An existing folder is accepted here, and its owner and mode are then judged by
    // isPrivateFolder. The umask still applies to the 0700 given to a new folder.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    return isPrivateFolder(folder);
}

} // namespace quilkit
