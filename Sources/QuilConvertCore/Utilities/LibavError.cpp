/*
 * Builds the FFmpeg error exception, whose what() joins the operation and libav's text for the
 * code; check throws it for any negative result and passes others through.
 */
#include "QuilConvertCore/Utilities/LibavError.hpp"

extern "C" {
#include <libavutil/error.h>
}

namespace quilconvert {

LibavError::LibavError(int code, std::string_view operation)
    : std::runtime_error(std::string(operation) + ": " + message(code)), code_(code), operation_(operation) {}

std::string LibavError::message(int code) {
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, buffer, sizeof buffer) < 0) {
        // When av_strerror reports a failure, the text falls back to the bare code, for example
        // "error -42".
        return "error " + std::to_string(code);
    }
    return buffer;
}

int LibavError::check(int result, std::string_view operation) {
    if (result < 0) {
        throw LibavError(result, operation);
    }
    return result;
}

} // namespace quilconvert
