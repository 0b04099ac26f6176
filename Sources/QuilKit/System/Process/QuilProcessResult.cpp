/*
 * Turns the captured bytes into text through QuilUTF8 and leaves the stored bytes unchanged on
 * every call.
 */
#include "QuilKit/System/Process/QuilProcessResult.hpp"

#include "QuilKit/System/Process/QuilUTF8.hpp"

namespace quilkit {

std::string QuilProcessResult::stdoutString() const { return QuilUTF8::decodeReplacingInvalid(stdout); }

std::string QuilProcessResult::stderrString() const { return QuilUTF8::decodeReplacingInvalid(stderr); }

} // namespace quilkit
