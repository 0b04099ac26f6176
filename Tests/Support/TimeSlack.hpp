#pragma once

namespace quiltest {

// How many times longer a bound on a wait is in this build. The sanitizer builds run every
// conversion several times slower (the address sanitizer's allocator copies each buffer a decoder
// grows), so a bound that guards against reading or waiting without end is ten times as long
// there; it still fails long before the endless read it guards against would end.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int timeSlack = 10;
#else
inline constexpr int timeSlack = 1;
#endif

} // namespace quiltest
