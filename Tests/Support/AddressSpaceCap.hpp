#pragma once

#include <cstdint>
#include <fstream>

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

} // namespace quiltest
