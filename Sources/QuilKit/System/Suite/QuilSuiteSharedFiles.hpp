#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace quilkit {

// The suite's shared folders and the small records in them (command files, live-status files,
// tiles, a sibling's configuration). Any program of this user, and through a badly made folder
// any other user, can put something there, so everything read is treated as hostile: a record
// is opened without following a symbolic link and without blocking, read only when it is a
// regular file of this user, and never beyond recordSizeLimit bytes. What is refused is logged
// (QuilAppLogger of the main bundle, category "suite") and skipped; nothing here throws.
// Stateless; any thread.
struct QuilSuiteSharedFiles {
    // The records are a few hundred bytes; anything near this is not one of them.
    static constexpr std::size_t recordSizeLimit = 64 * 1024;

    struct Record {
        enum class Status {
            ok,
            missing,    // no such file (not logged)
            refused,    // a link, FIFO, device, folder, another user's file, or too large
            unreadable, // a regular file of this user that could not be read (no permission, I/O)
        };
        Status status = Status::missing;
        std::string bytes; // only with ok

        bool isOk() const { return status == Status::ok; }
    };

    static Record readRecord(const std::filesystem::path& file);

    // True when `folder` is a real folder (not a link) of this user that nobody else can write
    // to. One of this user's that the group or others may write to is repaired to 0700 first;
    // another user's folder, or one that cannot be repaired, is refused (and logged).
    static bool isPrivateFolder(const std::filesystem::path& folder);

    // Creates `folder` with mode 0700 when it is missing (its parents with the default mode), then
    // answers isPrivateFolder.
    static bool makePrivateFolder(const std::filesystem::path& folder);
};

} // namespace quilkit
