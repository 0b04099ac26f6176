#include "QuilConvertCore/Utilities/TemporaryOutputFile.hpp"

#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Models/ModelSupport.hpp"
#include "QuilConvertCore/Utilities/ExitCleanup.hpp"
#include "QuilKit/System/Process/QuilUTF8.hpp"
#include "QuilKit/Utilities/QuilPaths.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <set>
#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <unistd.h>

namespace quilconvert {
namespace {

std::string randomSuffix() {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::array<unsigned char, 6> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        filled += static_cast<std::size_t>(got);
    }
    std::string suffix;
    for (unsigned char byte : bytes) {
        suffix += alphabet[byte % (sizeof alphabet - 1)];
    }
    return suffix;
}

// The folders whose stale temporary files this process removed already: once is enough, and a
// batch of thousands of outputs into one folder must not list it thousands of times.
void removeStaleOnce(const std::filesystem::path& folder) {
    static std::mutex lock;
    static std::set<std::filesystem::path> swept;
    {
        std::lock_guard guard(lock);
        if (!swept.insert(folder).second) {
            return;
        }
    }
    TemporaryOutputFile::removeStale(folder, std::chrono::minutes(1));
}

} // namespace

TemporaryOutputFile::TemporaryOutputFile(const std::filesystem::path& finalPath)
    : finalPath_(quilkit::QuilPaths::standardized(std::filesystem::absolute(finalPath))) {
    std::string stem = finalPath_.stem().string();
    // Image-sequence writers read "%d" in a file name as a frame number and would write
    // elsewhere; the temporary name is ours to choose, so it holds no '%' at all.
    std::replace(stem.begin(), stem.end(), '%', '_');
    const std::string extension = finalPath_.extension().string();
    // A final name the folder cannot hold is refused before anything is written: the hidden
    // twin below gives way to fit, so without this the whole conversion would run first and
    // only the last rename would fail, in words that name no file.
    const long folderNameMax = ::pathconf(finalPath_.parent_path().c_str(), _PC_NAME_MAX);
    const std::size_t finalNameMax = folderNameMax > 0 ? static_cast<std::size_t>(folderNameMax) : 255;
    if (finalPath_.filename().string().size() > finalNameMax) {
        throw std::system_error(ENAMETOOLONG, std::generic_category(),
                                "cannot write " + finalPath_.string() + " (" +
                                    std::to_string(finalPath_.filename().string().size()) + " bytes, the folder takes " +
                                    std::to_string(finalNameMax) + ")");
    }
    // The hidden name is longer than the final one; a final name near the file-system limit must
    // still get a temporary twin, so the stem gives way (never inside a UTF-8 sequence).
    constexpr std::size_t nameMax = 255;
    const std::size_t fixed = 1 + marker.size() + 6 + extension.size();
    if (fixed < nameMax && stem.size() > nameMax - fixed) {
        stem.resize(quilkit::QuilUTF8::boundedPrefixLength(stem, nameMax - fixed));
    }
    removeStaleOnce(finalPath_.parent_path());
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::filesystem::path candidate =
            finalPath_.parent_path() / ("." + stem + std::string(marker) + randomSuffix() + extension);
        bool created = false;
        int error = 0;
        ExitCleanup::Entry listed = ExitCleanup::track([&]() -> std::optional<std::filesystem::path> {
            // O_EXCL: never adopt a file someone else made; 0666 lets the umask decide as for any file.
            const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) {
                error = errno;
                return std::nullopt;
            }
            // Kept open: the lock tells a later process that this file is still being written.
            // No one can hold it yet; where the file system takes no locks the file goes without.
            ::flock(fd, LOCK_EX | LOCK_NB);
            lockFd_ = fd;
            created = true;
            return candidate;
        });
        if (created) {
            path_ = std::move(candidate);
            listed_ = std::move(listed);
            return;
        }
        if (error != EEXIST) {
            throw std::system_error(error, std::generic_category(),
                                    "cannot create a temporary file in " + finalPath_.parent_path().string());
        }
    }
    throw std::system_error(EEXIST, std::generic_category(),
                            "cannot find a free temporary name in " + finalPath_.parent_path().string());
}

TemporaryOutputFile::~TemporaryOutputFile() {
    discard();
    releaseLock();
}

void TemporaryOutputFile::releaseLock() noexcept {
    if (lockFd_ >= 0) {
        ::close(lockFd_);
        lockFd_ = -1;
    }
}

void TemporaryOutputFile::commit() {
    if (committed_) {
        return;
    }
    try {
        ExitCleanup::commit(listed_, [this] {
            if (::rename(path_.c_str(), finalPath_.c_str()) != 0) {
                const int error = errno;
                throw std::system_error(error, std::generic_category(), "cannot rename onto " + finalPath_.string());
            }
        });
    } catch (const std::system_error&) {
        discard();
        throw;
    }
    committed_ = true;
    releaseLock();
}

void TemporaryOutputFile::discard() noexcept {
    if (committed_ || path_.empty()) {
        return;
    }
    ::unlink(path_.c_str());
    path_.clear();
    listed_ = ExitCleanup::Entry();
    releaseLock();
}

int TemporaryOutputFile::removeStale(const std::filesystem::path& folder, std::chrono::seconds age) {
    namespace fs = std::filesystem;
    int removed = 0;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) {
        return 0;
    }
    const auto now = std::chrono::system_clock::now();
    for (auto entry = fs::begin(entries); entry != fs::end(entries); entry.increment(error)) {
        if (error) {
            break;
        }
        const fs::path path = entry->path();
        if (!isTemporaryName(path.filename().string())) {
            continue;
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat status {};
        // Taken without waiting: a live file's owner holds it. Checked on the opened file, so
        // that what is removed is what was judged.
        if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
            now - std::chrono::system_clock::from_time_t(status.st_mtim.tv_sec) >= age &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            struct stat named {};
            // still the file under that name, not one put there since
            if (::lstat(path.c_str(), &named) == 0 && named.st_ino == status.st_ino && named.st_dev == status.st_dev &&
                ::unlink(path.c_str()) == 0) {
                ++removed;
            }
        }
        ::close(fd);
    }
    return removed;
}

bool TemporaryOutputFile::isTemporaryName(std::string_view fileName) {
    return !fileName.empty() && fileName.front() == '.' && fileName.find(marker) != std::string_view::npos;
}

void TemporaryOutputFile::refuseOverwritingSource(const std::filesystem::path& source,
                                                  const std::filesystem::path& output) {
    if (isSameFile(source, output)) {
        throw ConversionError::outputWriteFailed(detail::lastPathComponent(output) + " is the source file itself");
    }
}

bool TemporaryOutputFile::isSameFile(const std::filesystem::path& source, const std::filesystem::path& output) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::exists(source, error) && fs::exists(output, error)) {
        const bool same = fs::equivalent(source, output, error);
        if (!error) {
            return same;
        }
    }
    // One of them does not exist yet: compare the paths with links resolved as far as they go.
    auto resolved = [](const fs::path& path) {
        std::error_code ignored;
        fs::path absolute = quilkit::QuilPaths::standardized(fs::absolute(path, ignored));
        fs::path canonical = fs::weakly_canonical(absolute, ignored);
        return canonical.empty() ? absolute : canonical.lexically_normal();
    };
    return resolved(source) == resolved(output);
}

} // namespace quilconvert
