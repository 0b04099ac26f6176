#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace quilconvert {

// The hidden output files and private temporary folders that conversions of this process hold
// at the moment, so that a process that has to end at once (a second Ctrl+C, a decoder that
// cannot be stopped) removes them on its way out instead of leaving them for the user to find.
// Every temporary output file and private folder lists itself here for its lifetime.
//
// Internally locked; any thread. Once abandon() has removed the listed items it keeps the lock
// for good: from then on nothing may be created or take its final name, and the process ends.
class ExitCleanup {
public:
    // One listed item; leaving the list when destroyed. Movable, not copyable.
    class Entry {
    public:
        Entry() = default;
        ~Entry();
        Entry(Entry&& other) noexcept;
        Entry& operator=(Entry&& other) noexcept;
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

    private:
        friend class ExitCleanup;
        explicit Entry(unsigned long long id) : id_(id) {}
        unsigned long long id_ = 0; // 0: nothing listed
    };

    // Runs `create`, which makes an item and returns its path (absent when it made nothing),
    // under the list's lock, and lists the path: no abandon() can come between the two. The
    // returned entry is empty when `create` made nothing. Exceptions of `create` pass through.
    static Entry track(const std::function<std::optional<std::filesystem::path>()>& create);

    // Runs `commit` (the rename that gives a listed file its final name) under the list's lock,
    // and unlists the entry when it returns; a process that abandon() ends will not commit any
    // more. Exceptions of `commit` pass through, leaving the entry listed.
    static void commit(Entry& entry, const std::function<void()>& commit);

    // Runs `open` under the list's lock. For a writer that opens a listed file by its name and
    // would make it anew were it gone: abandon() could otherwise remove the file just before,
    // and the one made again would outlive the process. After abandon() this waits for the
    // process to end. Exceptions of `open` pass through.
    static void whileListed(const std::function<void()>& open);

    // For a process about to end at once: runs `beforeRemoving` (stop whatever may still write
    // into the items), removes every listed item with what it holds, and keeps the lock, so that
    // nothing is created or committed afterwards. Returns whether no file of this process had
    // taken its final name. With `force` false and such a file, it does nothing at all and
    // returns false: that work is done, and its owner is about to report it.
    static bool abandon(const std::function<void()>& beforeRemoving, bool force);
};

} // namespace quilconvert
