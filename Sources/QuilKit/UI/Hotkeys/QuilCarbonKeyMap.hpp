#pragma once

#include <cstdint>
#include <optional>

namespace quilkit {

// Translates the suite's stored key combinations (classic desktop virtual key codes and modifier
// bits) into X11 terms. Pure functions; any thread.
struct QuilCarbonKeyMap {
    // The X keysym of a virtual key code: letters, digits, F1 to F12, the arrows, space, return,
    // tab, escape, delete (backspace) and forward delete. Absent for any other code.
    static std::optional<std::uint32_t> keysym(std::uint32_t keyCode);
    // The X modifier mask of a modifier mask: command → Control, shift → Shift, option → Mod1,
    // control → Mod4. Absent when a bit outside those four is set (a combination X cannot grab
    // as meant is refused rather than grabbed as something else).
    static std::optional<std::uint16_t> x11Modifiers(std::uint32_t carbonModifiers);
};

} // namespace quilkit
