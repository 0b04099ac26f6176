/*
 * Replaces a file's contents in one step: the text goes to a hidden temporary file beside the
 * target, is flushed to disk, then renamed over the target, so readers see either the old contents
 * or the new.
 */
#include "QuilKit/Utilities/QuilAtomicFile.hpp"

#include "QuilKit/Utilities/QuilFileDescriptor.hpp"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quilkit {
namespace {

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

void QuilAtomicFile::write(const std::filesystem::path& file, std::string_view text, mode_t mode) {
    const auto folder = file.parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        throw std::system_error(error, "cannot create " + folder.string());
    }
    // mkostemp fills the six X's with unique characters; a temporary in the target's own folder
    // keeps the rename on one file system.
    std::string temporary = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
    QuilFileDescriptor out(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!out.isOpen()) {
        throwErrno("cannot create a temporary file in " + folder.string());
    }
    try {
        if (::fchmod(out.get(), mode) != 0) {
            throwErrno("cannot set the mode of " + temporary);
        }
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t count = ::write(out.get(), text.data() + done, text.size() - done);
            if (count < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throwErrno("cannot write " + temporary);
            }
            done += static_cast<std::size_t>(count);
        }
        // Flushing before the rename keeps the name from pointing at data not yet on disk.
        if (::fsync(out.get()) != 0) {
            throwErrno("cannot flush " + temporary);
        }
        if (::rename(temporary.c_str(), file.c_str()) != 0) {
            throwErrno("cannot replace " + file.string());
        }
    } catch (...) {
        ::unlink(temporary.c_str());
        // The temporary was already unlinked, so no stray file remains.
        throw;
    }
}

} // namespace quilkit
