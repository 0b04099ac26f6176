#pragma once

#include "QuilConvertCore/Utilities/ExitCleanup.hpp"

#include <chrono>
#include <filesystem>
#include <string_view>

namespace quilconvert {

// The hidden file a writer fills before its output takes the final name. It is created empty,
// next to the final output (so the rename stays on one file system), named
// ".<final stem>.quilpart-XXXXXX.<final extension>": hidden, so the watched folder ignores it,
// with the real extension last because encoders choose the format from it. A '%' of the stem
// becomes '_' (image-sequence writers would take "%d" for a frame number).
//
// commit() renames it onto the final name, replacing a file there in one step; until then the
// final name is untouched. Destroying or discarding an uncommitted file removes it, so a failed
// or cancelled conversion leaves nothing behind. Confined to one thread at a time.
//
// A process that ends without unwinding (killed, or ended by a library when memory runs out)
// cannot remove its file, so each one holds an advisory lock (flock) on its file while it lives,
// and the first file a process makes in a folder removes the temporary files there that no one
// holds and that have not changed for a minute (removeStale).
class TemporaryOutputFile {
public:
    // Creates the file. The folder must exist. Throws std::system_error when it cannot be created,
    // ENAMETOOLONG (before anything is made) when the final name is longer than the folder takes.
    explicit TemporaryOutputFile(const std::filesystem::path& finalPath);
    ~TemporaryOutputFile();
    TemporaryOutputFile(const TemporaryOutputFile&) = delete;
    TemporaryOutputFile& operator=(const TemporaryOutputFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& finalPath() const { return finalPath_; }
    bool isCommitted() const { return committed_; }

    // Renames the temporary file onto the final name. Throws std::system_error (the temporary
    // file is then removed and the final name left as it was).
    void commit();
    // Removes the temporary file now; harmless when already gone or committed.
    void discard() noexcept;

    // Whether a file name has the shape of one of our temporary files.
    static bool isTemporaryName(std::string_view fileName);

    // True when writing `output` would replace `source`: the same path, or another name for the
    // same file. Writers refuse such a pair before they create anything.
    static bool isSameFile(const std::filesystem::path& source, const std::filesystem::path& output);
    // Throws ConversionError::outputWriteFailed("<output name> is the source file itself") when
    // isSameFile(source, output); every writer calls it before it creates anything.
    static void refuseOverwritingSource(const std::filesystem::path& source, const std::filesystem::path& output);

    static constexpr std::string_view marker = ".quilpart-";

    // Removes the files in `folder` named as ours that no live TemporaryOutputFile holds, owned
    // by this user, regular files (not links) unchanged for at least `age`: the leftovers of a
    // process that ended without removing its own. Returns how many it removed. Never throws.
    static int removeStale(const std::filesystem::path& folder, std::chrono::seconds age);

private:
    std::filesystem::path finalPath_;
    std::filesystem::path path_;
    ExitCleanup::Entry listed_; // until committed or removed
    int lockFd_ = -1;           // holds the file's lock until committed or removed
    bool committed_ = false;

    void releaseLock() noexcept;
};

} // namespace quilconvert
