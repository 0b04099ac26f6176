/*
 * Keeps one process-wide list of paths to delete if the process ends before they are committed.
 * track() lists what its creator made and returns an Entry; destroying or committing that Entry
 * takes the path off the list without touching the file. Every call runs under the list's lock, so
 * abandon() never falls in the middle of a creation or commit, and it keeps the lock afterwards so
 * nothing can be listed later.
 */
#include "QuilConvertCore/Utilities/ExitCleanup.hpp"

#include <map>
#include <mutex>
#include <system_error>

namespace quilconvert {
namespace {

struct Listed {
    std::mutex lock;
    // Starts at 1 because an Entry with id 0 holds nothing.
    unsigned long long nextId = 1;
    std::map<unsigned long long, std::filesystem::path> items;
    bool committed = false;
};

Listed& listed() {
    // Never destroyed: its lock may be held for good while the process ends.
    static auto* list = new Listed;
    return *list;
}

} // namespace

ExitCleanup::Entry::~Entry() {
    if (id_ == 0) {
        return;
    }
    Listed& list = listed();
    std::lock_guard guard(list.lock);
    list.items.erase(id_);
}

ExitCleanup::Entry::Entry(Entry&& other) noexcept : id_(other.id_) { other.id_ = 0; }

ExitCleanup::Entry& ExitCleanup::Entry::operator=(Entry&& other) noexcept {
    if (this != &other) {
        // The temporary takes the old id and unlists it when it dies, before this entry takes the
        // other's id.
        Entry dropped(std::move(*this));
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

ExitCleanup::Entry ExitCleanup::track(const std::function<std::optional<std::filesystem::path>()>& create) {
    Listed& list = listed();
    std::lock_guard guard(list.lock);
    // Creating under the lock means abandon() either runs before the path exists or finds it
    // listed.
    std::optional<std::filesystem::path> made = create();
    if (!made) {
        return Entry();
    }
    const unsigned long long id = list.nextId++;
    list.items.emplace(id, std::move(*made));
    return Entry(id);
}

void ExitCleanup::commit(Entry& entry, const std::function<void()>& commit) {
    Listed& list = listed();
    std::lock_guard guard(list.lock);
    commit();
    list.committed = true;
    list.items.erase(entry.id_);
    entry.id_ = 0;
}

void ExitCleanup::whileListed(const std::function<void()>& open) {
    Listed& list = listed();
    std::lock_guard guard(list.lock);
    open();
}

bool ExitCleanup::abandon(const std::function<void()>& beforeRemoving, bool force) {
    Listed& list = listed();
    list.lock.lock();
    // After any commit, removal happens only when forced; the lock is released only on this early
    // return.
    if (list.committed && !force) {
        list.lock.unlock();
        return false;
    }
    if (beforeRemoving) {
        beforeRemoving();
    }
    for (const auto& [id, path] : list.items) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    list.items.clear();
    return !list.committed; // the lock stays held
}

} // namespace quilconvert
