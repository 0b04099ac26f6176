#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quilconvert {

// Output paths held by running conversions. Choosing a name by looking at the folder alone lets
// two jobs that resolve at the same moment, before either has written anything, pick the same
// free name (/x/a.jpg and /y/a.jpg converted into one folder); OutputPathResolver::reserveOutputURL
// therefore also treats a name reserved here as taken, until the job that holds it ends.
//
// Paths are compared with their folder's symbolic links resolved, so "/out/a.png" and
// "/link-to-out/a.png" are one name. Internally locked: any thread. A reservation may outlive the
// set that issued it (releasing it is then a no-op).
class OutputReservations {
    struct State;

public:
    // One held name; move-only. Releases the name when destroyed or released.
    class Reservation {
    public:
        Reservation() = default;
        Reservation(Reservation&& other) noexcept;
        Reservation& operator=(Reservation&& other) noexcept;
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;
        ~Reservation();

        // The path as it was reserved (the resolver's standardised output path).
        const std::filesystem::path& path() const { return path_; }
        bool isHeld() const { return state_ != nullptr; }
        // Gives the name back now; idempotent.
        void release() noexcept;

    private:
        friend class OutputReservations;
        Reservation(std::shared_ptr<State> state, std::string key, std::filesystem::path path);

        std::shared_ptr<State> state_;
        std::string key_;
        std::filesystem::path path_;
    };

    OutputReservations();
    ~OutputReservations();
    OutputReservations(const OutputReservations&) = delete;
    OutputReservations& operator=(const OutputReservations&) = delete;

    // Holds `path` for the caller; absent when another holder has it. Reads the file system to
    // resolve the folder's links (outside the lock); never fails otherwise.
    std::optional<Reservation> tryReserve(const std::filesystem::path& path);
    bool isReserved(const std::filesystem::path& path) const;
    // The number of names held now.
    std::size_t count() const;

private:
    std::shared_ptr<State> state_;
};

} // namespace quilconvert
