#include "QuilConvertCore/Utilities/MemoryRoom.hpp"

#include "QuilConvertCore/Models/ConversionError.hpp"
#include "QuilConvertCore/Utilities/ExitCleanup.hpp"
#include "QuilConvertCore/Utilities/VipsRuntime.hpp"
#include "QuilKit/System/Process/QuilChildProcess.hpp"
#include "QuilKit/Utilities/CancellationError.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace quilconvert {
namespace {

// Measured with libvips 8.14 as the peak mapped size less the program's own, per pixel: the GIF
// encoder holds the frame as RGBA, its palette indices and its LZW codes (13 bytes at 225 and
// 256 megapixels); the WebP decoder holds the frame decoded and on its way out (16).
constexpr std::uint64_t gifEncoderBytesPerPixel = 13;
constexpr std::uint64_t webpDecoderBytesPerPixel = 16;

std::optional<std::uint64_t> mappedNow() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    if (!(statm >> pages)) {
        return std::nullopt;
    }
    return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// What is left to commit when the system refuses to commit more than it has (overcommit mode 2).
std::optional<std::uint64_t> commitLeft() {
    std::ifstream mode("/proc/sys/vm/overcommit_memory");
    int value = 0;
    if (!(mode >> value) || value != 2) {
        return std::nullopt;
    }
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    std::optional<std::uint64_t> limit, committed;
    while (std::getline(meminfo, line)) {
        std::istringstream fields(line);
        std::string name;
        std::uint64_t kilobytes = 0;
        if (!(fields >> name >> kilobytes)) {
            continue;
        }
        if (name == "CommitLimit:") {
            limit = kilobytes << 10;
        } else if (name == "Committed_AS:") {
            committed = kilobytes << 10;
        }
    }
    if (!limit || !committed) {
        return std::nullopt;
    }
    return *limit > *committed ? *limit - *committed : 0;
}

std::atomic<void (*)(std::string_view)> lastWordsOnFailure{nullptr};

// What the conversions running now have set aside, and a signal when one gives its share back.
struct Budget {
    std::mutex mutex;
    std::condition_variable_any released;
    std::uint64_t held = 0;
};
Budget budget;

void failedAllocation(std::string_view) {
    // The children first, so that none writes into a file after it was removed.
    ExitCleanup::abandon([] { quilkit::QuilChildProcess::killAll(std::chrono::milliseconds(500)); }, true);
    if (const auto lastWords = lastWordsOnFailure.load()) {
        lastWords(ConversionError::notEnoughMemory("the conversion needs more memory than this program can still have.")
                      .errorDescription());
    }
}

} // namespace

std::optional<std::uint64_t> MemoryRoom::left() {
    std::optional<std::uint64_t> room;
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const std::uint64_t mapped = mappedNow().value_or(0);
        room = limit.rlim_cur > mapped ? limit.rlim_cur - mapped : 0;
    }
    if (const std::optional<std::uint64_t> commit = commitLeft()) {
        room = room ? std::min(*room, *commit) : *commit;
    }
    return room;
}

std::uint64_t MemoryRoom::pictureBytes(ImageFileType source, std::uint64_t decodedPixels, ImageFileType target,
                                       std::uint64_t outputPixels) {
    return (source == ImageFileType::webp ? webpDecoderBytesPerPixel * decodedPixels : 0) +
           (target == ImageFileType::gif ? gifEncoderBytesPerPixel * outputPixels : 0);
}

MemoryRoom::Reservation& MemoryRoom::Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        Reservation released(std::move(*this));
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

MemoryRoom::Reservation::~Reservation() {
    if (bytes_ == 0) {
        return;
    }
    {
        const std::lock_guard lock(budget.mutex);
        budget.held -= bytes_;
    }
    budget.released.notify_all();
}

MemoryRoom::Reservation MemoryRoom::reserve(std::uint64_t bytes, const std::string& fileName, const std::string& what,
                                            std::stop_token stop, std::uint64_t beside) {
    if (bytes == 0) {
        return {};
    }
    std::unique_lock lock(budget.mutex);
    while (true) {
        // Measured afresh each time: what the others have already mapped of their share is
        // counted twice, which errs on the side of waiting.
        const std::optional<std::uint64_t> room = left();
        if (!room) {
            return {};
        }
        if (budget.held + bytes + beside <= *room) {
            budget.held += bytes;
            return Reservation(bytes);
        }
        if (budget.held == 0) {
            const std::uint64_t free = *room > beside ? *room - beside : 0;
            throw ConversionError::notEnoughMemory(fileName + ": " + what + " needs about " + sizeText(bytes) +
                                                   ", and " + sizeText(free) + " is left to this program.");
        }
        const std::uint64_t heldBefore = budget.held;
        budget.released.wait(lock, stop, [&] { return budget.held < heldBefore; });
        quilkit::checkCancellation(stop);
    }
}

std::uint64_t MemoryRoom::reserved() {
    const std::lock_guard lock(budget.mutex);
    return budget.held;
}

std::string MemoryRoom::sizeText(std::uint64_t bytes) {
    char text[32];
    if (bytes >= (1ull << 30)) {
        std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / (1ull << 30));
    } else {
        std::snprintf(text, sizeof text, "%llu MB", static_cast<unsigned long long>(bytes >> 20));
    }
    return text;
}

void MemoryRoom::cleanUpOnFailedAllocation(void (*lastWords)(std::string_view description)) {
    lastWordsOnFailure.store(lastWords);
    VipsRuntime::setFailedAllocationHandler(failedAllocation);
}

} // namespace quilconvert
