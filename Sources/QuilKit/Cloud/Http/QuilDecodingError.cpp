/*
 * Builds a decoding error's English message from its kind, the key and an optional detail; kind
 * and key are kept apart, and the detail lives only in the message.
 */
#include "QuilKit/Cloud/Http/QuilDecodingError.hpp"

namespace quilkit {
namespace {

std::string describe(QuilDecodingError::Kind kind, const std::string& key, const std::string& detail) {
    std::string text;
    switch (kind) {
    case QuilDecodingError::keyNotFound:
    case QuilDecodingError::valueNotFound:
        text = "The data couldn't be read because it is missing.";
        break;
    case QuilDecodingError::typeMismatch:
    case QuilDecodingError::dataCorrupted:
        text = "The data couldn't be read because it isn't in the correct format.";
        break;
    }
    // Example: key "id" with detail "expected integer" appends " (id: expected integer)"; a detail
    // alone appends " (detail)"; with neither, nothing is added.
    if (!key.empty()) {
        text += " (" + key + (detail.empty() ? "" : ": " + detail) + ")";
    } else if (!detail.empty()) {
        text += " (" + detail + ")";
    }
    return text;
}

} // namespace

QuilDecodingError::QuilDecodingError(Kind kind, std::string key, std::string detail)
    : std::runtime_error(describe(kind, key, detail)), kind_(kind), key_(std::move(key)) {}

} // namespace quilkit
