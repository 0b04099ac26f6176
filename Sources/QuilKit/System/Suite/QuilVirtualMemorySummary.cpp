/*
 * Derived figures for a memory snapshot: percentages clamped to 0...100, saturating byte totals
 * that add the memory sibling's virtual capacity to swap, and short labels for the suite's status
 * text. The totals build on one another, so virtualUsedPercent, the usage text and the compact
 * token all rest on totalVirtualAllocatedBytes and totalVirtualUsedBytes.
 */
#include "QuilKit/System/Suite/QuilVirtualMemorySummary.hpp"

#include "QuilKit/Utilities/QuilByteFormatter.hpp"
#include "QuilKit/Utilities/QuilSaturating.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <fmt/ranges.h>

namespace quilkit {
namespace {

// Part of total as a percentage: 3 of 4 gives 75, a negative part gives 0 and a part above the
// total gives 100, so an inconsistent snapshot still yields a value in range.
double percent(std::int64_t part, std::int64_t total) {
    // A zero or negative total yields 0 instead of a division by zero.
    if (total <= 0) {
        return 0;
    }
    const double value = static_cast<double>(part) / static_cast<double>(total) * 100.0;
    return std::min(std::max(value, 0.0), 100.0);
}

} // namespace

double QuilVirtualMemorySummary::physicalUsedPercent() const {
    return percent(physicalUsedBytes, physicalTotalBytes);
}

double QuilVirtualMemorySummary::swapUsedPercent() const {
    return percent(swapUsedBytes, swapTotalBytes);
}

double QuilVirtualMemorySummary::virtualUsedPercent() const {
    return percent(totalVirtualUsedBytes(), totalVirtualAllocatedBytes());
}

std::int64_t QuilVirtualMemorySummary::totalQuilRAMVirtualCapacityBytes() const {
    return QuilSaturating::sum({diskPoolVirtualBytes, sparseDiskVirtualBytes, ramDiskTotalBytes});
}

std::int64_t QuilVirtualMemorySummary::totalVirtualAllocatedBytes() const {
    // Swap counts as the larger of total and used, so swap used beyond the reported total still
    // fits: pools of 64 GB with swap total 2 GB and used 3 GB give 67 GB.
    return QuilSaturating::sum({totalQuilRAMVirtualCapacityBytes(), std::max(swapTotalBytes, swapUsedBytes)});
}

std::int64_t QuilVirtualMemorySummary::totalVirtualUsedBytes() const {
    return QuilSaturating::sum({swapUsedBytes, diskPoolActualDiskBytes, sparseDiskActualBytes, ramDiskTotalBytes});
}

std::int64_t QuilVirtualMemorySummary::totalEffectiveMemoryCapacityBytes() const {
    return QuilSaturating::sum({physicalTotalBytes, totalVirtualAllocatedBytes()});
}

std::int64_t QuilVirtualMemorySummary::totalEffectiveUsedBytes() const {
    return QuilSaturating::sum({physicalUsedBytes, totalVirtualUsedBytes()});
}

std::string QuilVirtualMemorySummary::virtualSpaceUsageText() const {
    const auto allocated = totalVirtualAllocatedBytes();
    // Below 1 covers both zero and a negative sum.
    if (allocated < 1) {
        return "0 B";
    }
    return QuilByteFormatter::format(totalVirtualUsedBytes()) + " / " + QuilByteFormatter::format(allocated);
}

std::string QuilVirtualMemorySummary::compactVirtualUsedToken() const {
    // fmt never uses the C locale, so a GUI's setlocale cannot turn the point into a comma.
    const auto used = totalVirtualUsedBytes();
    // Whole gigabytes from 100 G up, one decimal from 1 G, whole megabytes below: 250e9 bytes
    // gives "250G", 2.5e9 gives "2.5G", 40e6 gives "40M".
    if (used > 0) {
        const double gigabytes = static_cast<double>(used) / 1e9;
        if (gigabytes >= 100) {
            return fmt::format("{:.0f}G", gigabytes);
        }
        if (gigabytes >= 1) {
            return fmt::format("{:.1f}G", gigabytes);
        }
        return fmt::format("{:.0f}M", static_cast<double>(used) / 1e6);
    }
    // With nothing used, the allocated space is shown instead: 8e9 bytes gives "8.0G", 16e9 gives
    // "16G".
    const auto allocated = totalVirtualAllocatedBytes();
    if (allocated < 1) {
        return "0G";
    }
    const double gigabytes = static_cast<double>(allocated) / 1e9;
    return gigabytes < 10 ? fmt::format("{:.1f}G", gigabytes) : fmt::format("{:.0f}G", gigabytes);
}

std::string QuilVirtualMemorySummary::compactBadgeText() const {
    std::vector<std::string> parts;
    if (activeDiskPoolCount >= 1) {
        parts.push_back("Pool " + QuilByteFormatter::format(diskPoolVirtualBytes));
    }
    if (mountedSparseDiskCount >= 1) {
        parts.push_back("vDisk " + QuilByteFormatter::format(sparseDiskVirtualBytes));
    }
    if (mountedRAMDiskCount >= 1) {
        parts.push_back("RAMDisk " + QuilByteFormatter::format(ramDiskTotalBytes));
    }
    // A swap that has a size but no use appears only when nothing else is listed, so it does not
    // lengthen a badge that already names pools or disks.
    if (swapUsedBytes >= 1) {
        parts.push_back("Swap " + QuilByteFormatter::format(swapUsedBytes));
    } else if (parts.empty() && swapTotalBytes >= 1) {
        parts.push_back("Swap 0 B / " + QuilByteFormatter::format(swapTotalBytes));
    }
    // With no parts this is the empty string.
    return fmt::format("{}", fmt::join(parts, " + "));
}

} // namespace quilkit
