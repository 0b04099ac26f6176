#pragma once

#include "QuilConvertCore/Models/MediaJob.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace quilconvert {

// What a queue row says, as plain values: the progress bar and label, the savings badge, the
// metadata line and whether the EXIF label shows. Pure; any thread.
struct JobRowText {
    // The bar never looks empty: the fraction held to 0.02 ... 1; a non-finite one shows 0.02.
    static double progressBarValue(double progress);
    // The fraction as a whole percentage, halves away from zero ("13%" for 0.125), not clamped;
    // "—" for a non-finite fraction or one too large to print.
    static std::string progressLabel(double progress);

    struct Savings {
        std::string text;
        // The output grew: the badge takes the warning colour.
        bool grew = false;
        friend bool operator==(const Savings&, const Savings&) = default;
    };
    // "-75%" for (1000, 250), "-0%" when nothing changed or the source size is unknown, "+50%"
    // when the output grew by half.
    static Savings savingsBadge(std::int64_t originalBytes, std::int64_t outputBytes);

    // "1.2 MB • 1920×1080 • 00:42 • H.264 / AAC", leaving out what is unknown; "Inspecting..."
    // in `language` until the job is inspected, and "Cannot read: <why>" once its inspection
    // failed with `inspectionFailure` ("Cannot read" alone once the job itself has failed).
    static std::string metadataSubtitle(const MediaJob& job, quilkit::QuilLanguage language,
                                        const std::optional<std::string>& inspectionFailure = std::nullopt);

    // Inspected, carrying EXIF or GPS data, and to be stripped.
    static bool showsExifLabel(const MediaJob& job);
};

} // namespace quilconvert
