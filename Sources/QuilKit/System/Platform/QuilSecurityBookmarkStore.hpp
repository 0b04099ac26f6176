#pragma once

#include "QuilKit/Utilities/QuilDefaults.hpp"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quilkit {

// Remembers user-chosen folders (or files) across launches: one dictionary in the user defaults
// under `storageKey`, from standardised absolute path to bookmark data. The bookmark data is a
// small versioned blob holding that path. Linux grants no per-folder access to revoke or renew,
// so starting and stopping scoped access do nothing; the bracket keeps its pairing so callers
// stay correct wherever access does need a grant.
//
// Internally locked: any thread. Every read-modify-write of the dictionary runs under the
// store's lock, so concurrent saves and removals on one store keep each other's entries; two
// stores sharing a key do not coordinate.
class QuilSecurityBookmarkStore {
public:
    // Stores both; reads and writes nothing. `defaults` must outlive the store.
    QuilSecurityBookmarkStore(std::string storageKey, QuilDefaults& defaults);

    // Remembers `url` under its standardised path (absolute; "." and ".." segments and a final
    // "/" removed; symbolic links kept), replacing an older entry for that path. Throws
    // std::filesystem::filesystem_error when the path does not exist or is not valid UTF-8
    // (nothing is stored), and std::system_error when the defaults cannot be written.
    void saveBookmark(const std::filesystem::path& url);

    // The paths the stored bookmarks point to, sorted by path (byte order, which is code-point
    // order). Entries whose data is corrupt or whose target no longer exists are skipped and
    // stay stored. A stored value that is not a dictionary of bytes reads as empty. Never fails.
    std::vector<std::filesystem::path> resolveAllBookmarks() const;

    // Removes the entry stored under exactly `path` (not standardised) and writes the
    // dictionary back, also when nothing was removed. Throws std::system_error when the
    // defaults cannot be written.
    void removeBookmark(const std::string& path);

    // Runs `body` between starting and stopping scoped access to `url`; stop runs only when the
    // start succeeded, also when `body` throws. Returns what `body` returns; its exceptions
    // reach the caller.
    template <typename Body>
    decltype(auto) withScopedAccess(const std::filesystem::path& url, Body&& body) const {
        return withScopedAccess(url, std::forward<Body>(body), &startAccessingSecurityScopedResource,
                                &stopAccessingSecurityScopedResource);
    }

    // The same bracket around the given start (path -> bool) and stop (path -> void) functions.
    template <typename Body, typename Start, typename Stop>
    decltype(auto) withScopedAccess(const std::filesystem::path& url, Body&& body, Start&& start, Stop&& stop) const {
        struct StopOnExit {
            const std::filesystem::path& url;
            Stop& stop;
            bool started;
            ~StopOnExit() {
                if (started) {
                    stop(url);
                }
            }
        } bracket{url, stop, static_cast<bool>(start(url))};
        return std::forward<Body>(body)();
    }

    // Nothing needs granting on Linux: no path is security-scoped, so start answers false and
    // stop does nothing.
    static bool startAccessingSecurityScopedResource(const std::filesystem::path& url);
    static void stopAccessingSecurityScopedResource(const std::filesystem::path& url);

    // The bookmark blob format, exposed for tests and tools: "QLBK", a version byte (1), then
    // the path's bytes.
    static std::vector<std::uint8_t> bookmarkData(const std::filesystem::path& standardisedPath);
    // The path a blob holds; absent when the blob is not a well-formed version-1 bookmark of an
    // absolute path.
    static std::optional<std::filesystem::path> bookmarkPath(const std::vector<std::uint8_t>& data);
    // The key form of `url`: absolute against the working folder, lexically normal, without a
    // final "/" (the root stays "/").
    static std::filesystem::path standardizedPath(const std::filesystem::path& url);

    const std::string& storageKey() const { return storageKey_; }

private:
    QuilDefaultsValue::Dictionary readDictionaryLocked() const;

    std::string storageKey_;
    QuilDefaults& defaults_;
    mutable std::mutex lock_;
};

} // namespace quilkit
