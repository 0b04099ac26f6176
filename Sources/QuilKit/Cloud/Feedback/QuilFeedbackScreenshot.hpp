#pragma once

#include "QuilKit/Utilities/Uuid.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace quilkit {

// One image attached to a feedback form. Plain data; any thread.
struct QuilFeedbackScreenshot {
    Uuid id;               // every creator gives a fresh Uuid::random()
    std::string filename;  // sent as the file part's file name (quotes and line breaks removed)
    std::string mimeType;  // sent as the file part's Content-Type
    std::vector<std::uint8_t> data;

    // The byte count for people, e.g. "1.2 MB".
    std::string formattedSize() const;

    bool operator==(const QuilFeedbackScreenshot&) const = default;
};

} // namespace quilkit
