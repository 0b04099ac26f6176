#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quilkit {

// One snapshot of the machine's memory as the suite shows it: the kernel's physical memory and
// swap, merged with the memory sibling's virtual extensions (disk pools, sparse disks, RAM disks,
// frozen applications) when it runs. Built by QuilSuiteTelemetryBus::readVirtualMemorySummary;
// never stored. Every byte sum saturates at the 64-bit limits (the inputs come from files any
// process of the user may write). Plain value; any thread.
struct QuilVirtualMemorySummary {
    std::int64_t physicalTotalBytes = 0;
    std::int64_t physicalUsedBytes = 0;
    std::int64_t compressedBytes = 0;
    std::int64_t swapTotalBytes = 0;
    std::int64_t swapUsedBytes = 0;
    std::int64_t swapFileCount = 0;
    bool swapEncrypted = false;
    // "normal", "warning" or "critical".
    std::string pressureLevel = "normal";
    bool isQuilRAMRunning = false;
    std::int64_t activeDiskPoolCount = 0;
    std::int64_t diskPoolVirtualBytes = 0;
    std::int64_t diskPoolActualDiskBytes = 0;
    std::vector<std::string> diskPoolNames;
    std::int64_t mountedSparseDiskCount = 0;
    std::int64_t sparseDiskVirtualBytes = 0;
    std::int64_t sparseDiskActualBytes = 0;
    std::vector<std::string> sparseDiskNames;
    std::int64_t mountedRAMDiskCount = 0;
    std::int64_t ramDiskTotalBytes = 0;
    std::vector<std::string> ramDiskNames;
    std::int64_t frozenAppCount = 0;
    std::vector<std::int32_t> frozenPIDs;
    std::int64_t reclaimedFromFrozenBytes = 0;

    bool operator==(const QuilVirtualMemorySummary&) const = default;

    bool isQuilRAMVirtualExpansionActive() const {
        return activeDiskPoolCount > 0 || mountedSparseDiskCount > 0 || mountedRAMDiskCount > 0;
    }
    bool isAnyVirtualMemoryActive() const { return isQuilRAMVirtualExpansionActive() || swapUsedBytes > 0; }
    bool isSwapActive() const { return swapUsedBytes > 0 || swapTotalBytes > 0; }
    // Percentages in 0...100; 0 without a total.
    double physicalUsedPercent() const;
    double swapUsedPercent() const;
    double virtualUsedPercent() const;
    // Pools + sparse disks + RAM disks.
    std::int64_t totalQuilRAMVirtualCapacityBytes() const;
    // The above + the larger of swap total and swap used.
    std::int64_t totalVirtualAllocatedBytes() const;
    // Swap used + pool and sparse-disk space on disk + RAM disks (counted fully).
    std::int64_t totalVirtualUsedBytes() const;
    std::int64_t totalEffectiveMemoryCapacityBytes() const;
    std::int64_t totalEffectiveUsedBytes() const;
    // "<used> / <allocated>" in decimal units, or "0 B" when nothing is allocated.
    std::string virtualSpaceUsageText() const;
    // A very short figure ("250G", "2.5G", "40M", "8.0G", "0G"), formatted without a locale.
    std::string compactVirtualUsedToken() const;
    // "Pool 64.00 GB + Swap 1.50 GB"; empty when nothing is in use. The same in every language.
    std::string compactBadgeText() const;
};

} // namespace quilkit
