#pragma once

#include "QuilConvertCore/Models/TargetFormat.hpp"
#include "QuilConvertCore/Utilities/OutputReservations.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quilconvert {

// Decides where a conversion writes its result, and measures files. Stateless: any thread.
//
// The rule: the source's name without its last extension, plus the target's extension, in
// `outputDirectory` or else the source's folder; "-converted" is added when that would be the
// source itself, and "-1", "-2", ... when the name is taken (unless overwriting). Paths are
// compared in standardised form (quilkit::QuilPaths::standardized: absolute, ".." resolved as
// the system resolves it, other links kept as named), and a name that is the source's own file through a link counts as the source too.
//
// The source is never the answer, in any mode, and nothing is deleted: with `overwriteExisting`
// an existing file at the chosen name stays in place until the writer replaces it (writers write
// a temporary file and rename it over the name on success), so a failed conversion loses nothing.
struct OutputPathResolver {
    // The standardised output path. Creates the output folder as createFolder does, and throws
    // as it does.
    static std::filesystem::path resolveOutputURL(const std::filesystem::path& source, TargetFormat targetFormat,
                                                  const std::optional<std::filesystem::path>& outputDirectory,
                                                  bool overwriteExisting);

    // As resolveOutputURL, for jobs that run at the same time: a name held in `reservations`
    // counts as taken, and the chosen name is returned held until the reservation is released
    // (keep it for the whole conversion). With `overwriteExisting`, a natural name held by another
    // job makes this job fall back to a free numbered name. Same errors.
    static OutputReservations::Reservation reserveOutputURL(
        const std::filesystem::path& source, TargetFormat targetFormat,
        const std::optional<std::filesystem::path>& outputDirectory, bool overwriteExisting,
        OutputReservations& reservations);

    // Creates `folder` with its parents; an existing folder is fine. Throws
    // ConversionError::outputFolderFailed naming it, with the system's reason, when it cannot be
    // created (a file in the way, no permission, a read-only volume).
    static void createFolder(const std::filesystem::path& folder);

    // The size in bytes of the file at `path` (links followed); 0 when it cannot be read (no such
    // file, no permission). Never fails.
    static std::int64_t fileSize(const std::filesystem::path& path) noexcept;
};

} // namespace quilconvert
