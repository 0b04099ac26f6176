#pragma once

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

} // namespace quiltest
