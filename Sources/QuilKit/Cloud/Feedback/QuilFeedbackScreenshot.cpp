/*
 * Formats the attachment's byte count for display with the shared byte formatter.
 */
#include "QuilKit/Cloud/Feedback/QuilFeedbackScreenshot.hpp"

#include "QuilKit/Utilities/QuilByteFormatter.hpp"

namespace quilkit {

std::string QuilFeedbackScreenshot::formattedSize() const {
    return QuilByteFormatter::format(static_cast<std::int64_t>(data.size()));
}

} // namespace quilkit
