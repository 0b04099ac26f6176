#include "QuilConvertApp/Views/JobRowText.hpp"

#include "QuilKit/Localization/QuilText.hpp"
#include "QuilKit/Utilities/QuilByteFormatter.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace quilconvert {
namespace {

// A whole number from a finite double already rounded, without the C locale's say.
std::string wholeNumber(double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(value));
    return std::string(buffer, result.ptr);
}

} // namespace

double JobRowText::progressBarValue(double progress) {
    if (!std::isfinite(progress)) {
        return 0.02;
    }
    return std::clamp(progress, 0.02, 1.0);
}

std::string JobRowText::progressLabel(double progress) {
    const double percent = std::round(progress * 100);
    // long long holds about ±9.2e18; anything past that is no progress anyone can read.
    if (!std::isfinite(percent) || std::fabs(percent) > 1e15) {
        return "—";
    }
    return wholeNumber(percent) + "%";
}

JobRowText::Savings JobRowText::savingsBadge(std::int64_t originalBytes, std::int64_t outputBytes) {
    const double percent = quilkit::QuilByteFormatter::savingsPercent(originalBytes, outputBytes);
    // Printed like "%.0f": the nearest whole number, a tie to the even one.
    const std::string magnitude = fmt::format("{:.0f}%", std::fabs(percent));
    if (percent >= 0 || !std::isfinite(percent)) {
        return {.text = "-" + magnitude, .grew = false};
    }
    return {.text = "+" + magnitude, .grew = true};
}

std::string JobRowText::metadataSubtitle(const MediaJob& job, quilkit::QuilLanguage language,
                                         const std::optional<std::string>& inspectionFailure) {
    if (!job.metadata) {
        if (inspectionFailure) {
            // Once the job has failed, its failure line gives the reason; this line would only
            // repeat it.
            if (job.status.kind() == JobStatus::Kind::failed) {
                return quilkit::quilText("Cannot read", "Okunamadı", language);
            }
            return quilkit::quilText("Cannot read: ", "Okunamadı: ", language) + *inspectionFailure;
        }
        return quilkit::quilText("Inspecting...", "İnceleniyor...", language);
    }
    const MediaMetadata& metadata = *job.metadata;
    std::string line = quilkit::QuilByteFormatter::format(metadata.fileSizeBytes);
    if (const auto dimensions = metadata.dimensionsText()) {
        line += " • " + *dimensions;
    }
    if (metadata.durationSeconds && std::isfinite(*metadata.durationSeconds) && *metadata.durationSeconds > 0) {
        line += " • " + quilkit::QuilByteFormatter::formatDuration(*metadata.durationSeconds);
    }
    if (metadata.codecSummary && !metadata.codecSummary->empty()) {
        line += " • " + *metadata.codecSummary;
    }
    if (const auto range = metadata.dynamicRangeText()) {
        line += " • " + *range;
    }
    return line;
}

bool JobRowText::showsExifLabel(const MediaJob& job) {
    return job.metadata && job.metadata->hasExifOrGPS && job.options.stripMetadata;
}

} // namespace quilconvert
