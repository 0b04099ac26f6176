/*
 * Stores bookmarks as one dictionary in QuilDefaults, keyed by the standardised path string, each
 * value a blob of magic bytes, a version byte and the path. Every change reads the whole
 * dictionary, edits it and writes it back under lock_, so saves and removals on one store run one
 * at a time. Resolving copies the dictionary under the lock and then checks the file system
 * without holding it. Starting and stopping scoped access do nothing.
 */
#include "QuilKit/System/Platform/QuilSecurityBookmarkStore.hpp"

#include "QuilKit/Utilities/QuilPaths.hpp"
#include "QuilKit/Utilities/UnicodeText.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <system_error>

namespace quilkit {
namespace {

constexpr std::array<std::uint8_t, 4> magic{'Q', 'L', 'B', 'K'};
constexpr std::uint8_t formatVersion = 1;

} // namespace

QuilSecurityBookmarkStore::QuilSecurityBookmarkStore(std::string storageKey, QuilDefaults& defaults)
    : storageKey_(std::move(storageKey)), defaults_(defaults) {}

std::filesystem::path QuilSecurityBookmarkStore::standardizedPath(const std::filesystem::path& url) {
    return QuilPaths::standardized(url);
}

std::vector<std::uint8_t> QuilSecurityBookmarkStore::bookmarkData(const std::filesystem::path& standardisedPath) {
    const std::string& text = standardisedPath.native();
    // Example: "/tmp/a" gives the 4 magic bytes, the byte 1, then the 6 bytes of the path, 11
    // bytes in all.
    std::vector<std::uint8_t> data(magic.begin(), magic.end());
    data.push_back(formatVersion);
    data.insert(data.end(), text.begin(), text.end());
    return data;
}

std::optional<std::filesystem::path> QuilSecurityBookmarkStore::bookmarkPath(const std::vector<std::uint8_t>& data) {
    // At least six bytes are needed: four of magic, one of version and one of path. That keeps
    // text below non-empty, so front() has a byte to read.
    if (data.size() <= magic.size() + 1 || !std::equal(magic.begin(), magic.end(), data.begin()) ||
        data[magic.size()] != formatVersion) {
        return std::nullopt;
    }
    std::string text(data.begin() + static_cast<std::ptrdiff_t>(magic.size() + 1), data.end());
    // A relative path is rejected, and so is one holding a NUL byte, since a NUL would cut the
    // path short when it is passed to system calls.
    if (text.front() != '/' || text.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return std::filesystem::path(std::move(text));
}

void QuilSecurityBookmarkStore::saveBookmark(const std::filesystem::path& url) {
    const std::filesystem::path path = standardizedPath(url);
    std::error_code error;
    // A failed check that leaves no error code means the path simply does not exist, so
    // no_such_file_or_directory is reported in its place.
    if (!std::filesystem::exists(path, error)) {
        throw std::filesystem::filesystem_error(
            "cannot create a bookmark", path,
            error ? error : std::make_error_code(std::errc::no_such_file_or_directory));
    }
    // The dictionary's keys are text: a name that is not UTF-8 (possible on Linux) could be
    // neither stored faithfully nor removed again by its path.
    if (!UnicodeText::isValidUtf8(path.native())) {
        throw std::filesystem::filesystem_error("cannot create a bookmark for a path that is not UTF-8", path,
                                                std::make_error_code(std::errc::illegal_byte_sequence));
    }
    auto data = bookmarkData(path);

    // The lock covers both the read and the write, so a concurrent save or removal on this store
    // cannot drop this entry.
    std::lock_guard guard(lock_);
    auto dictionary = readDictionaryLocked();
    dictionary[path.string()] = QuilDefaultsValue(std::move(data));
    defaults_.set(storageKey_, QuilDefaultsValue(std::move(dictionary)));
}

std::vector<std::filesystem::path> QuilSecurityBookmarkStore::resolveAllBookmarks() const {
    QuilDefaultsValue::Dictionary dictionary;
    {
        std::lock_guard guard(lock_);
        dictionary = readDictionaryLocked();
    }
    std::vector<std::filesystem::path> resolved;
    for (const auto& [key, value] : dictionary) {
        const auto* data = value.get<QuilDefaultsValue::Bytes>();
        if (!data) {
            continue;
        }
        // Corrupt entries and entries whose target is missing are skipped but not erased, so an
        // entry shows up again once its target exists.
        auto path = bookmarkPath(*data);
        std::error_code error;
        // A bookmark of something that is gone does not resolve, as a bookmark would not.
        if (!path || !std::filesystem::exists(*path, error)) {
            continue;
        }
        resolved.push_back(std::move(*path));
    }
    // Sorted by the raw bytes of the native path string, whatever order the dictionary's keys come
    // in.
    std::stable_sort(resolved.begin(), resolved.end(),
                     [](const std::filesystem::path& a, const std::filesystem::path& b) { return a.native() < b.native(); });
    return resolved;
}

void QuilSecurityBookmarkStore::removeBookmark(const std::string& path) {
    std::lock_guard guard(lock_);
    auto dictionary = readDictionaryLocked();
    dictionary.erase(path);
    defaults_.set(storageKey_, QuilDefaultsValue(std::move(dictionary)));
}

// Callers hold lock_. The result is a copy that callers edit and then write back whole.
QuilDefaultsValue::Dictionary QuilSecurityBookmarkStore::readDictionaryLocked() const {
    const auto stored = defaults_.dictionary(storageKey_);
    if (!stored) {
        return {};
    }
    // One value of another type makes the whole dictionary unusable; it is replaced on the next
    // save or removal.
    for (const auto& [key, value] : *stored) {
        if (!value.get<QuilDefaultsValue::Bytes>()) {
            return {};
        }
    }
    return *stored;
}

// Always false, so with these defaults withScopedAccess never calls stop.
bool QuilSecurityBookmarkStore::startAccessingSecurityScopedResource(const std::filesystem::path&) { return false; }

void QuilSecurityBookmarkStore::stopAccessingSecurityScopedResource(const std::filesystem::path&) {}

} // namespace quilkit
