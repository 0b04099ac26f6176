/*
 * Backs the MediaKind value class with one table of codes, symbol names and English and Turkish
 * names, and sorts file names into kinds. detect() lower-cases the extension and tries the three
 * fixed extension sets in image, video, audio order. Only for an extension none of them holds does
 * it ask GIO's content-type guesser through kindFromMimeDatabase. The JSON serializer writes the
 * code and reads it back through fromRawValue.
 */
#include "QuilConvertCore/Models/MediaKind.hpp"

#include "QuilConvertCore/Models/ModelSupport.hpp"
#include "QuilKit/Localization/QuilText.hpp"

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <array>
#include <memory>

namespace quilconvert {
namespace {

// One row per case; the row at position i describes the case whose index is i.
struct KindRow {
    const char* code;
    const char* symbolName;
    const char* english;
    const char* turkish;
};

// Rows must stay in the enum's order (image, video, audio), because row() indexes by the case and
// fromRawValue() turns a row position back into a case.
constexpr std::array<KindRow, MediaKind::caseCount> rows{{
    {"image", "photo", "Image", "Görsel"},
    {"video", "film", "Video", "Video"},
    {"audio", "waveform", "Audio", "Ses"},
}};

const KindRow& row(MediaKind kind) { return rows[static_cast<std::size_t>(kind.index())]; }

// g_content_type_guess returns a newly allocated string that must be released with g_free; this
// deleter does that when the unique_ptr leaves scope.
struct GFreeDeleter {
    void operator()(gchar* text) const { g_free(text); }
};

// Classifies an extension outside our lists by the shared MIME database. Only the extension is
// offered to the guesser (on a made-up name, with no content), so whole-name patterns such as
// "Makefile" or "core" never decide a kind and no file is read.
std::optional<MediaKind> kindFromMimeDatabase(const std::string& extension) {
    // For extension "oga" the probe name is "file.oga"; the null data pointer and zero length keep
    // the guess on the name alone.
    const std::string probeName = "file." + extension;
    gboolean uncertain = FALSE;
    std::unique_ptr<gchar, GFreeDeleter> contentType(g_content_type_guess(probeName.c_str(), nullptr, 0, &uncertain));
    // A null result is treated as an unknown kind rather than dereferenced.
    if (!contentType) {
        return std::nullopt;
    }
    // "Uncertain" only means several name patterns matched (".oga" is both audio/ogg and
    // audio/x-vorbis+ogg); the best match still names the media class. An unknown extension
    // comes back as application/octet-stream, which maps to nothing.
    const std::string_view type(contentType.get());
    if (type.starts_with("image/")) {
        return MediaKind::image;
    }
    if (type.starts_with("video/")) {
        return MediaKind::video;
    }
    if (type.starts_with("audio/")) {
        return MediaKind::audio;
    }
    return std::nullopt;
}

} // namespace

std::string MediaKind::rawValue() const { return row(*this).code; }

std::string MediaKind::symbolName() const { return row(*this).symbolName; }

std::string MediaKind::displayName(quilkit::QuilLanguage language) const {
    return quilkit::quilText(row(*this).english, row(*this).turkish, language);
}

std::optional<MediaKind> MediaKind::fromRawValue(std::string_view code) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The comparison is exact, so "Image" or "IMAGE" matches no row and the result is absent.
        if (code == rows[i].code) {
            return MediaKind(static_cast<Case>(i));
        }
    }
    return std::nullopt;
}

const std::vector<MediaKind>& MediaKind::allCases() {
    static const std::vector<MediaKind> cases{image, video, audio};
    return cases;
}

const std::set<std::string>& MediaKind::imageExtensions() {
    static const std::set<std::string> extensions{"jpg", "jpeg", "png", "heic", "heif", "tif", "tiff",
                                                  "gif", "bmp", "webp", "jp2", "dng", "raw", "ico"};
    return extensions;
}

const std::set<std::string>& MediaKind::videoExtensions() {
    static const std::set<std::string> extensions{"mp4", "m4v", "mov", "mkv", "webm", "avi", "ts",
                                                  "mts", "m2ts", "flv", "wmv", "mpg", "mpeg", "3gp"};
    return extensions;
}

const std::set<std::string>& MediaKind::audioExtensions() {
    static const std::set<std::string> extensions{"m4a", "aac", "wav", "mp3", "flac", "aif",
                                                  "aiff", "caf", "ogg", "opus", "wma"};
    return extensions;
}

const std::set<std::string>& MediaKind::allSupportedExtensions() {
    // Built once, on first use, by merging the three sets; C++ guarantees a function-local static
    // is initialised once even with concurrent callers.
    static const std::set<std::string> extensions = [] {
        std::set<std::string> all = imageExtensions();
        all.insert(videoExtensions().begin(), videoExtensions().end());
        all.insert(audioExtensions().begin(), audioExtensions().end());
        return all;
    }();
    return extensions;
}

std::optional<MediaKind> MediaKind::detect(const std::filesystem::path& path) {
    // Lower-casing first lets "PHOTO.JPG" match "jpg" in the sets and gives the MIME probe a
    // lower-case name.
    const std::string extension = detail::lowercased(detail::pathExtension(path));
    if (extension.empty()) {
        return std::nullopt;
    }
    if (imageExtensions().contains(extension)) {
        return image;
    }
    if (videoExtensions().contains(extension)) {
        return video;
    }
    if (audioExtensions().contains(extension)) {
        return audio;
    }
    // An extension in no set reaches the guesser, and its answer is the only way such a file gets
    // a kind.
    return kindFromMimeDatabase(extension);
}

} // namespace quilconvert

void nlohmann::adl_serializer<quilconvert::MediaKind>::to_json(nlohmann::json& json, quilconvert::MediaKind kind) {
    json = kind.rawValue();
}

quilconvert::MediaKind nlohmann::adl_serializer<quilconvert::MediaKind>::from_json(const nlohmann::json& json) {
    // A non-string throws type_error labelled MediaKind; a string that is no known code throws
    // other_error quoting it.
    const std::string code = quilconvert::detail::decodeString(json, "MediaKind");
    if (auto kind = quilconvert::MediaKind::fromRawValue(code)) {
        return *kind;
    }
    quilconvert::detail::throwInvalidValue("MediaKind", "unknown code \"" + code + "\"");
}
