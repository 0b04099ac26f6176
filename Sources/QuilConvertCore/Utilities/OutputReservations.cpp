/*
 * Holds output names in one set of keys behind a mutex, shared through a shared_ptr between the
 * set and each Reservation it issues. tryReserve turns a path into a key and inserts it, and a
 * duplicate key means the name is taken. A Reservation erases its key on release, on destruction
 * or when another is moved over it. Because each Reservation keeps the State alive, it may outlive
 * the OutputReservations.
 */
#include "QuilConvertCore/Utilities/OutputReservations.hpp"

#include <mutex>
#include <set>

namespace quilconvert {
namespace {

// The folder with its links resolved, then the name; a folder that cannot be resolved (it does
// not exist yet, or may not be searched) is compared lexically.
std::string reservationKey(const std::filesystem::path& path) {
    const std::filesystem::path normal = path.lexically_normal();
    std::error_code error;
    // Only the folder is resolved, so "/link-to-out/a.png" keys as "/out/a.png", while a file name
    // that is itself a link keeps its own name.
    std::filesystem::path folder = std::filesystem::weakly_canonical(normal.parent_path(), error);
    if (error) {
        folder = normal.parent_path();
    }
    return (folder / normal.filename()).string();
}

} // namespace

struct OutputReservations::State {
    mutable std::mutex mutex;
    std::set<std::string> keys;
};

OutputReservations::Reservation::Reservation(std::shared_ptr<State> state, std::string key,
                                             std::filesystem::path path)
    : state_(std::move(state)), key_(std::move(key)), path_(std::move(path)) {}

OutputReservations::Reservation::Reservation(Reservation&& other) noexcept
    : state_(std::move(other.state_)), key_(std::move(other.key_)), path_(std::move(other.path_)) {
    other.state_.reset();
}

OutputReservations::Reservation& OutputReservations::Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        // Gives back the name this one holds before taking the other's, so that name is not held
        // for ever.
        release();
        state_ = std::move(other.state_);
        key_ = std::move(other.key_);
        path_ = std::move(other.path_);
        other.state_.reset();
    }
    return *this;
}

OutputReservations::Reservation::~Reservation() { release(); }

void OutputReservations::Reservation::release() noexcept {
    if (!state_) {
        return;
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->keys.erase(key_);
    }
    // Dropped after the lock is released, because this may be the last owner of the State, whose
    // mutex the lock uses.
    state_.reset();
}

OutputReservations::OutputReservations() : state_(std::make_shared<State>()) {}

OutputReservations::~OutputReservations() = default;

std::optional<OutputReservations::Reservation> OutputReservations::tryReserve(const std::filesystem::path& path) {
    // Built outside the lock, since resolving the folder reads the file system.
    std::string key = reservationKey(path);
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->keys.insert(key).second) {
            return std::nullopt;
        }
    }
    return Reservation(state_, std::move(key), path);
}

bool OutputReservations::isReserved(const std::filesystem::path& path) const {
    const std::string key = reservationKey(path);
    std::lock_guard lock(state_->mutex);
    return state_->keys.contains(key);
}

std::size_t OutputReservations::count() const {
    std::lock_guard lock(state_->mutex);
    return state_->keys.size();
}

} // namespace quilconvert
