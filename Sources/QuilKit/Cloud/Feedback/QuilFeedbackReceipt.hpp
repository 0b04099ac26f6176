#pragma once

#include <string>

namespace quilkit {

// What the feedback site answered to an accepted form. Plain data; any thread.
struct QuilFeedbackReceipt {
    std::string referenceCode;
    int attachmentsCount = 0;
    std::string message;

    bool operator==(const QuilFeedbackReceipt&) const = default;
};

} // namespace quilkit
