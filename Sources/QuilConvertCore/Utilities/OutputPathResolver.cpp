#include "QuilConvertCore/Utilities/OutputPathResolver.hpp"

#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Models/ModelSupport.hpp"
#include "QuilKit/Utilities/QuilPaths.hpp"

#include <sys/stat.h>

#include <string>

namespace quilconvert {
namespace {

namespace fs = std::filesystem;


// Anything at the name, a dangling link included. A name that cannot be examined (a folder we
// may not search) reads as free: the writer then reports the real problem, and the search below
// cannot loop for ever on it.
bool occupied(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    return !error && status.type() != fs::file_type::not_found;
}

struct Search {
    fs::path source;
    fs::path folder;
    std::string extension;
    OutputReservations* reservations;

    // The name is the source itself: the same path, or the same file reached through a link.
    bool isSource(const fs::path& candidate) const {
        if (candidate == source) {
            return true;
        }
        std::error_code error;
        return fs::equivalent(candidate, source, error) && !error;
    }

    fs::path named(const std::string& base) const {
        return quilkit::QuilPaths::standardized(folder / (base + "." + extension));
    }

    // Holds `candidate` when a reservation set is in use; true when it may be used.
    bool claim(const fs::path& candidate, OutputReservations::Reservation& held) const {
        if (!reservations) {
            return true;
        }
        auto reservation = reservations->tryReserve(candidate);
        if (!reservation) {
            return false;
        }
        held = std::move(*reservation);
        return true;
    }

    // The first name that is not on disk, not the source and not held by another job.
    fs::path firstFree(const fs::path& first, const std::string& base, OutputReservations::Reservation& held) const {
        fs::path candidate = first;
        for (std::uint64_t counter = 1;; ++counter) {
            if (!occupied(candidate) && !isSource(candidate) && claim(candidate, held)) {
                return candidate;
            }
            candidate = named(base + "-" + std::to_string(counter));
        }
    }
};

fs::path resolve(const fs::path& source, TargetFormat targetFormat, const std::optional<fs::path>& outputDirectory,
                 bool overwriteExisting, OutputReservations* reservations, OutputReservations::Reservation& held) {
    const fs::path standardSource = quilkit::QuilPaths::standardized(source);
    const fs::path folder = outputDirectory ? quilkit::QuilPaths::standardized(*outputDirectory) : standardSource.parent_path();
    OutputPathResolver::createFolder(folder);

    const std::string name = detail::lastPathComponent(standardSource);
    const std::string sourceExtension = detail::pathExtension(standardSource);
    const std::string stem = sourceExtension.empty() ? name : name.substr(0, name.size() - sourceExtension.size() - 1);

    const Search search{standardSource, folder, targetFormat.fileExtension(), reservations};
    std::string base = stem;
    fs::path candidate = search.named(base);
    if (search.isSource(candidate)) {
        base = stem + "-converted";
        candidate = search.named(base);
    }
    if (overwriteExisting) {
        // Overwriting means the natural name, whatever is there now, but never the source and
        // never a name another running job holds: that job's output would be lost.
        if (!search.isSource(candidate) && search.claim(candidate, held)) {
            return candidate;
        }
    }
    return search.firstFree(candidate, base, held);
}

} // namespace

fs::path OutputPathResolver::resolveOutputURL(const fs::path& source, TargetFormat targetFormat,
                                              const std::optional<fs::path>& outputDirectory,
                                              bool overwriteExisting) {
    OutputReservations::Reservation unused;
    return resolve(source, targetFormat, outputDirectory, overwriteExisting, nullptr, unused);
}

OutputReservations::Reservation OutputPathResolver::reserveOutputURL(const fs::path& source,
                                                                     TargetFormat targetFormat,
                                                                     const std::optional<fs::path>& outputDirectory,
                                                                     bool overwriteExisting,
                                                                     OutputReservations& reservations) {
    OutputReservations::Reservation held;
    resolve(source, targetFormat, outputDirectory, overwriteExisting, &reservations, held);
    return held;
}

void OutputPathResolver::createFolder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        throw ConversionError::outputFolderFailed(folder.string(), error.message());
    }
}

std::int64_t OutputPathResolver::fileSize(const fs::path& path) noexcept {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return 0;
    }
    return static_cast<std::int64_t>(info.st_size);
}

} // namespace quilconvert
