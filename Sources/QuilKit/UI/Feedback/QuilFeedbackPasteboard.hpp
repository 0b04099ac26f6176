#pragma once

#include "QuilKit/Cloud/Feedback/QuilFeedbackScreenshot.hpp"

#include <optional>

class QMimeData;

namespace quilkit {

// Takes a screenshot for the feedback form from the clipboard. GUI thread only (the clipboard
// belongs to the GUI thread).
struct QuilFeedbackPasteboard {
    // The clipboard's image as a PNG attachment named "clipboard-<seconds since 1970>.png":
    // PNG data as it stands when present and not empty, else TIFF data re-encoded as PNG, else any
    // other image Qt can read from the clipboard re-encoded as PNG. Absent when the clipboard
    // holds no readable image. No size or count limit is applied here; the service does that.
    static std::optional<QuilFeedbackScreenshot> readScreenshotFromPasteboard();

    // The same, from given clipboard contents.
    static std::optional<QuilFeedbackScreenshot> readScreenshot(const QMimeData* data);
};

} // namespace quilkit
