// What the file-reading fuzz targets share: our readers take a path, not bytes, so each input is
// written to a file of its own process's scratch folder (in memory where /dev/shm exists) before
// it is read, under the name the target gives it. The libraries' messages are kept quiet: the
// fuzzer's own output is what is read.
#pragma once

#include "QuilConvertCore/Utilities/MediaDiagnostics.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace quilfuzz {

// The scratch folders of fuzz runs that ended without their exit handlers (a finding ends a run
// through abort or _Exit, an interrupted one through _Exit): every process that is gone.
inline void removeAbandonedFolders(const std::filesystem::path& base) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
        const std::string name = entry.path().filename().string();
        const std::string prefix = "quil-fuzz-";
        if (name.rfind(prefix, 0) != 0 || name.size() == prefix.size() ||
            name.find_first_not_of("0123456789", prefix.size()) != std::string::npos) {
            continue;
        }
        if (!std::filesystem::exists("/proc/" + name.substr(prefix.size()), error)) {
            std::error_code ignored;
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }
}

inline const std::filesystem::path& scratchFolder() {
    // Never destroyed: the exit handler that removes the folder runs after the static objects are
    // gone, and an ordinary static path would be gone with them.
    static const std::filesystem::path& folder = *new std::filesystem::path([] {
        std::error_code error;
        const std::filesystem::path base =
            std::filesystem::is_directory("/dev/shm", error) ? std::filesystem::path("/dev/shm")
                                                            : std::filesystem::temp_directory_path();
        removeAbandonedFolders(base);
        std::filesystem::path made = base / ("quil-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(made);
        // Removed at exit; a run that ends otherwise leaves it to the next run's
        // removeAbandonedFolders.
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
        quilconvert::MediaDiagnostics::install();
        quilconvert::MediaDiagnostics::setSilent(true);
        return made;
    }());
    return folder;
}

// `data` as the file `name` in the scratch folder; its path.
inline std::filesystem::path writeInput(const std::uint8_t* data, std::size_t size, const std::string& name) {
    const std::filesystem::path path = scratchFolder() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out) {
        std::abort(); // the scratch folder is full: nothing past this is worth reading
    }
    return path;
}

} // namespace quilfuzz
