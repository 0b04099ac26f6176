#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace quilconvert {

// A failure reported by an FFmpeg library call: the negative error code and what we were doing.
// This is the platform error of the audio/video components; callers that report to the user wrap
// it into their own error. what() reads "<operation>: <libav's text for the code>".
class LibavError : public std::runtime_error {
public:
    LibavError(int code, std::string_view operation);

    int code() const noexcept { return code_; }
    const std::string& operation() const noexcept { return operation_; }

    // libav's text for an error code (av_strerror); av_err2str is a C99 macro C++ cannot use.
    static std::string message(int code);

    // Returns `result` when it is not negative, otherwise throws LibavError(result, operation).
    static int check(int result, std::string_view operation);

private:
    int code_;
    std::string operation_;
};

} // namespace quilconvert
