#pragma once

#include "QuilKit/Localization/QuilReleaseLogRecord.hpp"
#include "QuilKit/Utilities/QuilBundle.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quilkit {

// Reads an application's release history, a JSON-lines file with one release per line in the
// order they were made. Stateless; any thread. Nothing is reported: an unreadable, missing or
// ill-formed UTF-8 file and lines that do not decode only shrink the result.
struct QuilReleaseLogReader {
    // The file name of the history among a program's resources.
    static constexpr const char* bundledFileName = "release-log.jsonl";

    // The records of `file`, newest (last line) first. With `app`, only records whose app equals
    // it ignoring letter case.
    static std::vector<QuilReleaseLogRecord> load(const std::filesystem::path& file,
                                                  const std::optional<std::string>& app);
    // load() of the bundle's resources folder's "release-log.jsonl"; empty when there is none.
    static std::vector<QuilReleaseLogRecord> loadBundled(const std::optional<std::string>& app,
                                                         const QuilBundle& bundle);
};

} // namespace quilkit
