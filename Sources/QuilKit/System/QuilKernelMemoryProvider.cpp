/*
 * Reads Linux memory figures from procfs and sysfs files, with every path joined onto root_. Small
 * parsers split the text into lines and whitespace-separated words and accept only numbers that
 * fill a whole word. read() combines the /proc/meminfo totals, zswap and zram sizes, swap usage,
 * whether every active swap area is dm-crypt, and a pressure level taken from PSI or, failing
 * that, from the available share. A file that cannot be read is skipped rather than raising an
 * error.
 */
#include "QuilKit/System/QuilKernelMemoryProvider.hpp"

#include "QuilKit/Utilities/QuilSaturating.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>

namespace quilkit {
namespace {

// Returns nullopt only when the file cannot be opened; otherwise it returns the whole content.
std::optional<std::string> readText(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    // A final newline adds no empty line, but an empty line between two newlines is kept as an
    // empty view.
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

// Runs of spaces and tabs separate words; leading, trailing or repeated separators never produce
// an empty word.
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

std::optional<std::int64_t> integer(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number: "1024" parses, while "1024kB" or "" gives nullopt. A
    // leading '-' is accepted.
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

// Converts a kB count to bytes, saturating at the int64 maximum when the product overflows.
std::int64_t kilobytes(std::int64_t kb) {
    std::int64_t bytes = 0;
    return __builtin_mul_overflow(kb, std::int64_t{1024}, &bytes) ? std::numeric_limits<std::int64_t>::max() : bytes;
}

} // namespace

QuilLinuxKernelMemoryProvider::Meminfo QuilLinuxKernelMemoryProvider::parseMeminfo(std::string_view text) {
    Meminfo info;
    for (std::string_view line : splitLines(text)) {
        // A line such as "MemTotal:       16318480 kB" splits into three words, and the second
        // becomes 16318480 × 1024 = 16710123520 bytes.
        const auto parts = words(line);
        if (parts.size() < 2) {
            continue;
        }
        const auto value = integer(parts[1]);
        if (!value) {
            continue;
        }
        const std::int64_t bytes = kilobytes(*value);
        // Only these five keys are kept, and a key seen twice keeps its last value.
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

std::optional<std::string> QuilLinuxKernelMemoryProvider::pressureFromPSI(std::string_view text) {
    std::optional<double> some, full;
    for (std::string_view line : splitLines(text)) {
        const auto parts = words(line);
        if (parts.size() < 2 || (parts[0] != "some" && parts[0] != "full")) {
            continue;
        }
        for (std::string_view field : parts) {
            // Only the avg10 figure is used, and a value that fails to parse resets that line's
            // figure to nullopt.
            if (field.substr(0, 6) == "avg10=") {
                (parts[0] == "some" ? some : full) = decimal(field.substr(6));
            }
        }
    }
    if (!some && !full) {
        return std::nullopt;
    }
    // A missing line counts as 0. With some avg10 at 12.5 and full at 3.0, neither critical test
    // holds, and 12.5 ≥ 10 gives "warning".
    if (full.value_or(0) >= 10 || some.value_or(0) >= 40) {
        return "critical";
    }
    if (some.value_or(0) >= 10) {
        return "warning";
    }
    return "normal";
}

std::string QuilLinuxKernelMemoryProvider::pressureFromAvailable(std::int64_t total, std::int64_t available) {
    // A zero or negative total leaves no meaningful share, so it reads as normal.
    if (total <= 0) {
        return "normal";
    }
    const double share = static_cast<double>(available) / static_cast<double>(total);
    // For example, 2 GiB available of 16 GiB is 0.125: below 0.15 but not below 0.05, so the
    // result is "warning".
    if (share < 0.05) {
        return "critical";
    }
    if (share < 0.15) {
        return "warning";
    }
    return "normal";
}

std::vector<std::string> QuilLinuxKernelMemoryProvider::activeSwapAreas(std::string_view text) {
    std::vector<std::string> areas;
    bool header = true;
    for (std::string_view line : splitLines(text)) {
        // The first line of /proc/swaps is a column header.
        if (header) {
            header = false;
            continue;
        }
        const auto parts = words(line);
        if (!parts.empty()) {
            // The kernel escapes spaces in names as \040.
            std::string name(parts[0]);
            // For example, "/swap\040file" becomes "/swap file".
            for (std::size_t at; (at = name.find("\\040")) != std::string::npos;) {
                name.replace(at, 4, " ");
            }
            areas.push_back(std::move(name));
        }
    }
    return areas;
}

bool QuilLinuxKernelMemoryProvider::isDmCrypt(const std::string& area) const {
    std::error_code error;
    // relative_path drops the leading '/', so "/dev/dm-0" is looked up as root_/dev/dm-0.
    // canonical then follows symlinks, such as a /dev/mapper name, to the dm-N node whose name is
    // tested next.
    const auto inRoot = root_ / std::filesystem::path(area).relative_path();
    const auto device = std::filesystem::canonical(inRoot, error);
    if (error) {
        return false;
    }
    const std::string name = device.filename().string();
    if (name.rfind("dm-", 0) != 0) {
        return false;
    }
    const auto uuid = readText(root_ / "sys/block" / name / "dm/uuid");
    // A device-mapper node counts as encrypted only when its uuid under sys/block starts with
    // "CRYPT-"; an unreadable uuid counts as not encrypted.
    return uuid && uuid->rfind("CRYPT-", 0) == 0;
}

QuilKernelMemory QuilLinuxKernelMemoryProvider::read() const {
    QuilKernelMemory memory;
    const auto meminfoText = readText(root_ / "proc/meminfo");
    const Meminfo info = meminfoText ? parseMeminfo(*meminfoText) : Meminfo{};

    if (info.memTotal) {
        memory.physicalTotal = *info.memTotal;
        if (info.memAvailable) {
            // Used memory is the total minus the available amount, held between 0 and the total.
            memory.physicalUsed = std::clamp<std::int64_t>(*info.memTotal - *info.memAvailable, 0, *info.memTotal);
        }
        std::int64_t compressed = info.zswap.value_or(0);
        std::error_code error;
        // A directory iteration error ends the scan quietly, and compressed keeps whatever was
        // summed up to that point.
        for (std::filesystem::directory_iterator it(root_ / "sys/block", error), end; !error && it != end;
             it.increment(error)) {
            if (it->path().filename().string().rfind("zram", 0) != 0) {
                continue;
            }
            if (const auto stat = readText(it->path() / "mm_stat")) {
                // The third word of the first line of each zram device's mm_stat is added with
                // saturation; a word that is not a number counts as 0.
                const auto fields = words(splitLines(*stat).empty() ? "" : splitLines(*stat)[0]);
                if (fields.size() >= 3) {
                    compressed = QuilSaturating::sum({compressed, integer(fields[2]).value_or(0)});
                }
            }
        }
        memory.compressed = compressed;
    }

    // Swap figures need both SwapTotal and SwapFree. encrypted starts true and stays true only
    // while every listed area is dm-crypt, so an empty list or an unreadable /proc/swaps leaves it
    // true.
    if (info.swapTotal && info.swapFree) {
        memory.swapTotal = *info.swapTotal;
        memory.swapUsed = std::max<std::int64_t>(*info.swapTotal - *info.swapFree, 0);
        bool encrypted = true;
        if (const auto swaps = readText(root_ / "proc/swaps")) {
            for (const auto& area : activeSwapAreas(*swaps)) {
                encrypted = encrypted && isDmCrypt(area);
            }
        }
        memory.swapEncrypted = encrypted;
    }

    // PSI decides when its file yields an avg10 figure; otherwise the available share decides, and
    // with neither source, pressureLevel keeps its default.
    if (const auto psi = readText(root_ / "proc/pressure/memory"); psi && pressureFromPSI(*psi)) {
        memory.pressureLevel = *pressureFromPSI(*psi);
    } else if (info.memTotal && info.memAvailable) {
        memory.pressureLevel = pressureFromAvailable(*info.memTotal, *info.memAvailable);
    }
    return memory;
}

} // namespace quilkit
