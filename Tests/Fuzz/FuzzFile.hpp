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

inline const std::filesystem::path& scratchFolder() {
    static const std::filesystem::path folder = [] {
        std::error_code error;
        const std::filesystem::path base =
            std::filesystem::is_directory("/dev/shm", error) ? std::filesystem::path("/dev/shm")
                                                            : std::filesystem::temp_directory_path();
        std::filesystem::path made = base / ("quil-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(made);
        // Removed at exit, also when a finding ends the run through abort (the folder is then left).
        std::atexit([] { std::error_code ignored; std::filesystem::remove_all(scratchFolder(), ignored); });
        quilconvert::MediaDiagnostics::install();
        quilconvert::MediaDiagnostics::setSilent(true);
        return made;
    }();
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
