/*
 * Builds the status bar and hero strings in English or Turkish through quilText, with byte figures
 * from QuilByteFormatter and percentages rounded to whole numbers.
 */
#include "QuilConvertApp/Views/WorkspaceText.hpp"

#include "QuilKit/Localization/QuilText.hpp"
#include "QuilKit/Utilities/QuilByteFormatter.hpp"

#include <fmt/format.h>

#include <sys/utsname.h>

#include <cmath>

namespace quilconvert {

WorkspaceText::Pill WorkspaceText::savingsPill(std::int64_t totalOriginalBytes, std::int64_t totalOutputBytes,
                                               quilkit::QuilLanguage language) {
    const std::int64_t saved = totalOriginalBytes - totalOutputBytes;
    // A zero or negative original total gives 0% instead of a division by zero. Example: 10 MB in
    // and 4 MB out saves 6 MB, which is 60%.
    const double percent =
        totalOriginalBytes >= 1 ? static_cast<double>(saved) / static_cast<double>(totalOriginalBytes) * 100 : 0.0;
    // Negative savings mean the outputs grew, and the pill shows only the growth: 10 MB to 12 MB
    // gives "+20%", with grew set so the warning colour is used.
    if (saved < 0) {
        return {.text = fmt::format("+{:.0f}%", std::fabs(percent)), .grew = true};
    }
    const std::string bytes = quilkit::QuilByteFormatter::format(saved);
    const std::string share = fmt::format("{:.0f}%", percent);
    return {.text = quilkit::quilText("Saved " + bytes + " (" + share + ")", bytes + " tasarruf (" + share + ")",
                                      language),
            .grew = false};
}

// While converting, the counts are left out; otherwise both counts appear, including zeros, as in
// "Ready • 0 queued, 0 done".
std::string WorkspaceText::activityText(bool isConverting, int queued, int done, quilkit::QuilLanguage language) {
    if (isConverting) {
        return quilkit::quilText("Converting...", "Dönüştürülüyor...", language);
    }
    const std::string queuedText = std::to_string(queued);
    const std::string doneText = std::to_string(done);
    return quilkit::quilText("Ready • " + queuedText + " queued, " + doneText + " done",
                             "Hazır • " + queuedText + " bekliyor, " + doneText + " tamam", language);
}

std::string WorkspaceText::heroDescription(const std::string& architecture, quilkit::QuilLanguage language) {
    return quilkit::quilText("Batch-convert JPG, PNG, HEIC, TIFF, MP4 H.264/HEVC, MOV ProRes, M4A, WAV & Animated GIFs "
                             "locally using " + architecture + " hardware.",
                             "JPG, PNG, HEIC, TIFF, MP4 H.264/HEVC, MOV ProRes, M4A, WAV ve Hareketli GIF dosyalarını " +
                                 architecture + " donanımıyla yerel olarak toplu dönüştürün.",
                             language);
}

std::string WorkspaceText::machineArchitecture() {
    utsname name{};
    // When uname fails or reports no machine name, "this" is returned so the hero line still reads
    // "using this hardware".
    if (uname(&name) != 0 || name.machine[0] == '\0') {
        return "this";
    }
    return name.machine;
}

} // namespace quilconvert
