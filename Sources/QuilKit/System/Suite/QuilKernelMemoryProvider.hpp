#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilkit {

// The kernel's own memory and swap figures, in bytes.
struct QuilKernelMemory {
    std::int64_t physicalTotal = 0;
    std::int64_t physicalUsed = 0;
    std::int64_t compressed = 0;
    std::int64_t swapTotal = 0;
    std::int64_t swapUsed = 0;
    bool swapEncrypted = true;
    // "normal", "warning" or "critical".
    std::string pressureLevel = "normal";

    bool operator==(const QuilKernelMemory&) const = default;
};

// Where the virtual-memory summary gets the kernel's figures; replaceable in tests.
class QuilKernelMemoryProvider {
public:
    virtual ~QuilKernelMemoryProvider() = default;
    // Never fails: what cannot be read takes its fallback (see the Linux provider).
    virtual QuilKernelMemory read() const = 0;
};

// Linux's counters, read from a root folder ("/" by default; tests give a folder of sample files):
// - physical total MemTotal; used MemTotal - MemAvailable, at most the total; compressed the
//   Zswap line when present plus the memory each /sys/block/zram*/mm_stat uses (meminfo counts kB);
//   without /proc/meminfo, all three are 0;
// - swap total SwapTotal, used SwapTotal - SwapFree; encrypted when at least one area is active
//   (/proc/swaps) and every one lies on encryption: a partition that is a dm-crypt device
//   (/sys/block/dm-N/dm/uuid starts with "CRYPT-") or a device-mapper device whose slaves all are
//   (an LVM volume on LUKS), a swap file whose file system's device (found through
//   /proc/self/mountinfo and /sys/dev/block) is; without the swap lines: 0, 0, encrypted;
//   a negative number in meminfo counts as a missing line;
// - pressure from the kernel's pressure-stall information (/proc/pressure/memory): "critical" when
//   the "full" 10-second average is at least 10 % or the "some" average at least 40 %, "warning"
//   when "some" is at least 10 %, else "normal"; without it, MemAvailable below 5 % or 15 % of
//   MemTotal gives "critical" or "warning"; with neither, "normal".
// Stateless; any thread.
class QuilLinuxKernelMemoryProvider final : public QuilKernelMemoryProvider {
public:
    explicit QuilLinuxKernelMemoryProvider(std::filesystem::path root = "/") : root_(std::move(root)) {}
    QuilKernelMemory read() const override;

    struct Meminfo {
        std::optional<std::int64_t> memTotal, memAvailable, zswap, swapTotal, swapFree;
    };
    // The lines of /proc/meminfo this provider uses, in bytes.
    static Meminfo parseMeminfo(std::string_view text);
    // The pressure word from /proc/pressure/memory; absent when the text holds no averages.
    static std::optional<std::string> pressureFromPSI(std::string_view text);
    static std::string pressureFromAvailable(std::int64_t total, std::int64_t available);
    struct SwapArea {
        std::string name; // a device node or, for a swap file, the file's path
        bool isFile = false;
        bool operator==(const SwapArea&) const = default;
    };
    // The active swap areas of /proc/swaps.
    static std::vector<SwapArea> activeSwapAreas(std::string_view text);

private:
    bool isEncrypted(const SwapArea& area) const;
    bool isEncryptedDevice(const std::string& name, int depth) const;
    // The name under /sys/block of the device node `node` (inside the root), following links.
    std::optional<std::string> blockDeviceName(const std::filesystem::path& node) const;
    std::optional<std::string> fileSystemDeviceName(const std::string& file) const;
    std::filesystem::path root_;
};

} // namespace quilkit
