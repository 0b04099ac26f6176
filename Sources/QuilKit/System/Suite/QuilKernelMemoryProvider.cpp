/*
 * Reads Linux memory figures from procfs and sysfs, always through paths joined onto root_. read()
 * takes the physical and swap totals from /proc/meminfo, converted from kB to bytes. It adds zswap
 * and the compressed bytes of every zram device, and decides whether swap is encrypted by
 * following each active swap area down to a device-mapper device whose uuid starts with "CRYPT-".
 * Pressure comes from the PSI avg10 values when they can be read, otherwise from the available
 * share. The static parsers take text rather than files. A file that is missing leaves its fields
 * at QuilKernelMemory's defaults.
 */
#include "QuilKit/System/Suite/QuilKernelMemoryProvider.hpp"

#include "QuilKit/Utilities/QuilSaturating.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>

namespace quilkit {
namespace {

std::optional<std::string> readText(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Splits text on '\n'. A final newline adds no empty line, but an empty line in the middle is
// kept: "a\n\nb\n" gives "a", "", "b". The views point into `text`, so its storage must outlive
// them.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

// Runs of spaces and tabs separate the words and are never part of one. For example, "MemTotal:
// 16 kB" gives "MemTotal:", "16", "kB".
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            ++i;
        }
        if (i > start) {
            out.push_back(line.substr(start, i - start));
        }
    }
    return out;
}

// The whole text must parse. "12kB", "+5" and a value beyond int64 all give nothing.
std::optional<std::int64_t> integer(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> decimal(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The kernel writes spaces and other awkward characters of names as \ooo octal escapes.
std::string unescaped(std::string_view text) {
    std::string out;
    const auto octal = [&](std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '7'; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            // Three octal digits form one byte. For example, "/swap\040file" becomes "/swap file".
            // A backslash without three octal digits after it is copied unchanged.
            out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::int64_t kilobytes(std::int64_t kb) {
    std::int64_t bytes = 0;
    // Saturates at the int64 maximum instead of wrapping. For example, 16384 kB becomes 16777216
    // bytes.
    return __builtin_mul_overflow(kb, std::int64_t{1024}, &bytes) ? std::numeric_limits<std::int64_t>::max() : bytes;
}

} // namespace

// Only five keys are read, and a later line with the same key overwrites an earlier one. A key
// that does not appear stays empty. For example, "MemTotal: 8000 kB" sets memTotal to 8192000.
QuilLinuxKernelMemoryProvider::Meminfo QuilLinuxKernelMemoryProvider::parseMeminfo(std::string_view text) {
    Meminfo info;
    for (std::string_view line : splitLines(text)) {
        const auto parts = words(line);
        if (parts.size() < 2) {
            continue;
        }
        const auto value = integer(parts[1]);
        // The kernel never writes a negative count; a line that does is not believed.
        if (!value || *value < 0) {
            continue;
        }
        const std::int64_t bytes = kilobytes(*value);
        if (parts[0] == "MemTotal:") {
            info.memTotal = bytes;
        } else if (parts[0] == "MemAvailable:") {
            info.memAvailable = bytes;
        } else if (parts[0] == "Zswap:") {
            info.zswap = bytes;
        } else if (parts[0] == "SwapTotal:") {
            info.swapTotal = bytes;
        } else if (parts[0] == "SwapFree:") {
            info.swapFree = bytes;
        }
    }
    return info;
}

// Takes avg10 from the "some" and "full" lines. Full at 10 or more, or some at 40 or more, means
// critical. Some at 10 or more means warning. For example, some 12.5 with full 3 gives "warning".
// An avg10 that does not parse leaves that side empty.
std::optional<std::string> QuilLinuxKernelMemoryProvider::pressureFromPSI(std::string_view text) {
    std::optional<double> some, full;
    for (std::string_view line : splitLines(text)) {
        const auto parts = words(line);
        if (parts.size() < 2 || (parts[0] != "some" && parts[0] != "full")) {
            continue;
        }
        for (std::string_view field : parts) {
            if (field.substr(0, 6) == "avg10=") {
                (parts[0] == "some" ? some : full) = decimal(field.substr(6));
            }
        }
    }
    if (!some && !full) {
        return std::nullopt;
    }
    if (full.value_or(0) >= 10 || some.value_or(0) >= 40) {
        return "critical";
    }
    if (some.value_or(0) >= 10) {
        return "warning";
    }
    return "normal";
}

// The available share of the total sets the level. For example, 0.4 GB of 8 GB is 0.05, which is
// not below 0.05, so "warning". 0.3 GB of 8 GB is 0.0375, so "critical". A total of zero or less
// gives "normal" without dividing.
std::string QuilLinuxKernelMemoryProvider::pressureFromAvailable(std::int64_t total, std::int64_t available) {
    if (total <= 0) {
        return "normal";
    }
    const double share = static_cast<double>(available) / static_cast<double>(total);
    if (share < 0.05) {
        return "critical";
    }
    if (share < 0.15) {
        return "warning";
    }
    return "normal";
}

// The first line of /proc/swaps is a header. In each later line, the first word is the escaped
// name and a second word of "file" marks a swap file rather than a device.
std::vector<QuilLinuxKernelMemoryProvider::SwapArea>
QuilLinuxKernelMemoryProvider::activeSwapAreas(std::string_view text) {
    std::vector<SwapArea> areas;
    bool header = true;
    for (std::string_view line : splitLines(text)) {
        if (header) {
            header = false;
            continue;
        }
        const auto parts = words(line);
        if (!parts.empty()) {
            areas.push_back({unescaped(parts[0]), parts.size() >= 2 && parts[1] == "file"});
        }
    }
    return areas;
}

// relative_path() drops the leading '/', so "/dev/sda2" is looked up under root_. canonical()
// follows symlinks and fails when the target does not exist.
std::optional<std::string> QuilLinuxKernelMemoryProvider::blockDeviceName(const std::filesystem::path& node) const {
    std::error_code error;
    const auto device = std::filesystem::canonical(root_ / node.relative_path(), error);
    if (error) {
        return std::nullopt;
    }
    return device.filename().string();
}

bool QuilLinuxKernelMemoryProvider::isEncryptedDevice(const std::string& name, int depth) const {
    // Device-mapper stacks are a few levels deep (LVM on LUKS on a partition); a loop in a
    // made-up tree must not recurse forever.
    if (depth > 16 || name.rfind("dm-", 0) != 0) {
        return false;
    }
    const auto device = root_ / "sys/block" / name;
    if (const auto uuid = readText(device / "dm/uuid"); uuid && uuid->rfind("CRYPT-", 0) == 0) {
        return true;
    }
    // Anything else mapped (an LVM volume, a RAID, a linear map) is encrypted when everything it
    // is built on is.
    std::vector<std::string> below;
    std::error_code error;
    // A missing slaves folder sets the error, and the loop then adds nothing.
    for (std::filesystem::directory_iterator it(device / "slaves", error), end; !error && it != end;
         it.increment(error)) {
        below.push_back(it->path().filename().string());
    }
    return !below.empty() && std::all_of(below.begin(), below.end(), [&](const std::string& slave) {
        return isEncryptedDevice(slave, depth + 1);
    });
}

std::optional<std::string> QuilLinuxKernelMemoryProvider::fileSystemDeviceName(const std::string& file) const {
    const auto mountinfo = readText(root_ / "proc/self/mountinfo");
    if (!mountinfo) {
        return std::nullopt;
    }
    // The mount that holds the file is the one with the longest mount point above it; of equal
    // mount points the last one listed lies on top.
    const std::string path = std::filesystem::path(file).lexically_normal().string();
    std::size_t best = 0;
    std::optional<std::pair<std::string, std::string>> found; // major:minor, source
    for (std::string_view line : splitLines(*mountinfo)) {
        const auto parts = words(line);
        // mountinfo words are: ID, parent, major:minor, root, mount point, options, "-",
        // file-system type, source. separator + 2 is the source. For example, for /swap/swapfile
        // with mounts "/" and "/swap", "/swap" wins because it is longer.
        const auto separator = std::find(parts.begin(), parts.end(), std::string_view("-"));
        if (parts.size() < 5 || separator == parts.end() || std::distance(separator, parts.end()) < 3) {
            continue;
        }
        const std::string point = unescaped(parts[4]);
        // A mount point counts only when it is the path itself or ends at a '/' boundary of the
        // path. "/home" is above "/home/x" but not above "/homework".
        const bool above = point == "/" || path == point ||
                           (path.size() > point.size() && path.compare(0, point.size(), point) == 0 &&
                            path[point.size()] == '/');
        if (above && point.size() >= best) {
            best = point.size();
            found = std::make_pair(std::string(parts[2]), unescaped(*(separator + 2)));
        }
    }
    if (!found) {
        return std::nullopt;
    }
    // /sys/dev/block/<major:minor> links to the device; a file system on an anonymous device
    // (btrfs) is found through the device it names as its source instead.
    if (auto name = blockDeviceName(std::filesystem::path("/sys/dev/block") / found->first)) {
        return name;
    }
    if (found->second.rfind("/dev/", 0) == 0) {
        return blockDeviceName(found->second);
    }
    return std::nullopt;
}

bool QuilLinuxKernelMemoryProvider::isEncrypted(const SwapArea& area) const {
    // A swap file is judged by the device holding its file system, and a swap device by its own
    // node.
    const auto device = area.isFile ? fileSystemDeviceName(area.name) : blockDeviceName(area.name);
    return device && isEncryptedDevice(*device, 0);
}

QuilKernelMemory QuilLinuxKernelMemoryProvider::read() const {
    QuilKernelMemory memory;
    const auto meminfoText = readText(root_ / "proc/meminfo");
    const Meminfo info = meminfoText ? parseMeminfo(*meminfoText) : Meminfo{};

    if (info.memTotal) {
        memory.physicalTotal = *info.memTotal;
        if (info.memAvailable) {
            // For example, 8 GiB total with 3 GiB available gives 5 GiB used. The clamp keeps the
            // result within 0...total even for inconsistent figures.
            memory.physicalUsed = std::clamp<std::int64_t>(*info.memTotal - *info.memAvailable, 0, *info.memTotal);
        }
        std::int64_t compressed = info.zswap.value_or(0);
        std::error_code error;
        for (std::filesystem::directory_iterator it(root_ / "sys/block", error), end; !error && it != end;
             it.increment(error)) {
            if (it->path().filename().string().rfind("zram", 0) != 0) {
                continue;
            }
            if (const auto stat = readText(it->path() / "mm_stat")) {
                // Only the first line of mm_stat is read, and its third field is taken as that
                // device's compressed bytes. An empty file has no fields and is skipped.
                const auto fields = words(splitLines(*stat).empty() ? "" : splitLines(*stat)[0]);
                if (fields.size() >= 3) {
                    const std::int64_t used = integer(fields[2]).value_or(0);
                    compressed = QuilSaturating::sum({compressed, std::max<std::int64_t>(used, 0)});
                }
            }
        }
        memory.compressed = compressed;
    }

    if (info.swapTotal && info.swapFree) {
        memory.swapTotal = *info.swapTotal;
        memory.swapUsed = std::max<std::int64_t>(*info.swapTotal - *info.swapFree, 0);
        // Without an active area there is no swap that could be encrypted.
        const auto swaps = readText(root_ / "proc/swaps");
        const auto areas = swaps ? activeSwapAreas(*swaps) : std::vector<SwapArea>{};
        // Every active area must be encrypted. One plain area, or no active areas at all, gives
        // false.
        memory.swapEncrypted = !areas.empty() && std::all_of(areas.begin(), areas.end(),
                                                             [&](const SwapArea& area) { return isEncrypted(area); });
    }

    // PSI takes priority. When PSI is missing or unreadable and meminfo lacks either count,
    // pressureLevel keeps its default.
    if (const auto psi = readText(root_ / "proc/pressure/memory"); psi && pressureFromPSI(*psi)) {
        memory.pressureLevel = *pressureFromPSI(*psi);
    } else if (info.memTotal && info.memAvailable) {
        memory.pressureLevel = pressureFromAvailable(*info.memTotal, *info.memAvailable);
    }
    return memory;
}

} // namespace quilkit
