#pragma once

#include "QuilConvertCore/Utilities/MemoryRoom.hpp"

#include <cstdint>
#include <fstream>
#include <optional>

#include <sys/resource.h>
#include <unistd.h>

namespace quiltest {

// Lets this process map `room` bytes beyond what it maps now, for the scope's lifetime: a bound
// that makes quilconvert::MemoryRoom hand out shares of a budget rather than nothing.
class AddressSpaceCap {
public:
    explicit AddressSpaceCap(std::uint64_t room) {
        getrlimit(RLIMIT_AS, &before_);
        rlimit limit = before_;
        limit.rlim_cur = mappedNow() + room;
        applied_ = setrlimit(RLIMIT_AS, &limit) == 0;
    }
    ~AddressSpaceCap() { setrlimit(RLIMIT_AS, &before_); }
    AddressSpaceCap(const AddressSpaceCap&) = delete;
    AddressSpaceCap& operator=(const AddressSpaceCap&) = delete;
    bool applied() const { return applied_; }

    static std::uint64_t mappedNow() {
        std::ifstream statm("/proc/self/statm");
        std::uint64_t pages = 0;
        statm >> pages;
        return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    }

private:
    rlimit before_{};
    bool applied_ = false;
};

// For a forked child that ends with its bound: lets it map `room` bytes beyond what it maps now,
// or, without a room, lifts the bound altogether; whether the system took it.
inline bool boundAddressSpace(std::optional<std::uint64_t> room) {
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = room ? AddressSpaceCap::mappedNow() + *room : RLIM_INFINITY;
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

// What a forked child of boundForAllocationFailure ends with when the system refused the bound.
inline constexpr int boundRefused = 9;
// What it ends with when, unbounded, it stands on a system that commits strictly with little left:
// there an allocation fails as it would under a bound, so the case cannot be told apart here.
inline constexpr int strictlyCommitting = 8;

// The start of a forked child that sees how an allocation failure is judged with or without a
// bound on its address space: lets it map 512 MiB beyond what it maps now, or lifts the bound.
// Nothing when the child may go on; else the status it ends with, boundRefused or
// strictlyCommitting (a case to pass over).
inline std::optional<int> boundForAllocationFailure(bool bounded) {
    if (!boundAddressSpace(bounded ? std::optional<std::uint64_t>(512ull << 20) : std::nullopt)) {
        return boundRefused;
    }
    if (!bounded && quilconvert::MemoryRoom::left() && *quilconvert::MemoryRoom::left() < (2ull << 30)) {
        return strictlyCommitting;
    }
    return std::nullopt;
}

} // namespace quiltest
