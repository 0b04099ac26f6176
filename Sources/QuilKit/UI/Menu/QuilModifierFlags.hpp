#pragma once

#include <cstdint>

namespace quilkit {

// The modifier keys of a menu entry's shortcut, named as the suite's menu descriptions name them:
// `command` is Ctrl on Linux, `option` is Alt and `control` is the Meta (Super) key.
// Value type; any thread.
class QuilModifierFlags {
public:
    static const QuilModifierFlags command;
    static const QuilModifierFlags shift;
    static const QuilModifierFlags option;
    static const QuilModifierFlags control;

    constexpr QuilModifierFlags() = default;
    constexpr std::uint8_t rawValue() const { return bits_; }
    constexpr bool isEmpty() const { return bits_ == 0; }
    constexpr bool contains(QuilModifierFlags other) const { return (bits_ & other.bits_) == other.bits_; }

    friend constexpr QuilModifierFlags operator|(QuilModifierFlags a, QuilModifierFlags b) {
        return QuilModifierFlags(static_cast<std::uint8_t>(a.bits_ | b.bits_));
    }
    friend constexpr bool operator==(QuilModifierFlags, QuilModifierFlags) = default;

private:
    constexpr explicit QuilModifierFlags(std::uint8_t bits) : bits_(bits) {}

    std::uint8_t bits_ = 0;
};

inline constexpr QuilModifierFlags QuilModifierFlags::command{1};
inline constexpr QuilModifierFlags QuilModifierFlags::shift{2};
inline constexpr QuilModifierFlags QuilModifierFlags::option{4};
inline constexpr QuilModifierFlags QuilModifierFlags::control{8};

} // namespace quilkit
