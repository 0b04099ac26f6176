/*
 * Reads a release-history file whole, checks it is valid UTF-8, splits it at newlines and decodes
 * each non-empty line into a record, keeping only one application's records when asked.
 * loadBundled only locates the file among a bundle's resources and hands it to load.
 */
#include "QuilKit/Localization/QuilReleaseLogReader.hpp"

#include "QuilKit/Utilities/UnicodeText.hpp"

#include <fstream>
#include <sstream>
#include <string_view>

namespace quilkit {

std::vector<QuilReleaseLogRecord> QuilReleaseLogReader::load(const std::filesystem::path& file,
                                                             const std::optional<std::string>& app) {
    std::vector<QuilReleaseLogRecord> records;
    // Binary mode passes line endings through unchanged; a CR left before LF is JSON whitespace to
    // the parser.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return records;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) {
        return records;
    }
    const std::string text = buffer.str();
    if (text.empty() || !UnicodeText::isValidUtf8(text)) {
        return records;
    }
    // The filter is lowercased once here; each record's app is lowercased per line to compare.
    const std::optional<std::string> wanted = app ? std::optional(UnicodeText::lowercased(*app)) : std::nullopt;

    std::string_view rest = text;
    while (!rest.empty()) {
        const auto newline = rest.find('\n');
        const std::string_view line = rest.substr(0, newline);
        // A last line without a trailing newline is still read, and an empty rest ends the loop.
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
        if (line.empty()) {
            continue;
        }
        auto record = QuilReleaseLogRecord::decode(line);
        if (!record || (wanted && UnicodeText::lowercased(record->app) != *wanted)) {
            continue;
        }
        records.push_back(std::move(*record));
    }
    // Lines arrive oldest first, so the reversed copy puts the last line first.
    return {records.rbegin(), records.rend()};
}

std::vector<QuilReleaseLogRecord> QuilReleaseLogReader::loadBundled(const std::optional<std::string>& app,
                                                                    const QuilBundle& bundle) {
    if (!bundle.resourcesDirectory) {
        return {};
    }
    const auto file = *bundle.resourcesDirectory / bundledFileName;
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
        return {};
    }
    return load(file, app);
}

} // namespace quilkit
