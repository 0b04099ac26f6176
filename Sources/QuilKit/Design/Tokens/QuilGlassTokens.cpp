/*
 * Defines all thirteen glass colour accessors with one macro, each returning a reference to its
 * own constant. The translucent tokens are white at a given opacity, and the status and accent
 * tokens are opaque colours from 0 to 255 components.
 */
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"

namespace quilkit {

// Function-local statics give the one-time, thread-safe initialisation.
#define QUIL_GLASS_TOKEN(name, value)                                                                                  \
    const QuilColor& QuilGlassTokens::name() {                                                                        \
        static const QuilColor token = value;                                                                          \
        return token;                                                                                                  \
    }

// The references stay valid for the whole program, so callers may keep them. accentViolet and
// accentCyan equal the accent rows of deepViolet and deepCyan in the product palette table.
QUIL_GLASS_TOKEN(surface1, QuilColor::white(0.06))
QUIL_GLASS_TOKEN(surface2, QuilColor::white(0.10))
QUIL_GLASS_TOKEN(surface3, QuilColor::white(0.16))
QUIL_GLASS_TOKEN(borderSubtle, QuilColor::white(0.14))
QUIL_GLASS_TOKEN(borderStrong, QuilColor::white(0.28))
QUIL_GLASS_TOKEN(textPrimary, QuilColor::white(0.96))
QUIL_GLASS_TOKEN(textSecondary, QuilColor::white(0.72))
QUIL_GLASS_TOKEN(textMuted, QuilColor::white(0.50))
QUIL_GLASS_TOKEN(success, QuilColor::rgb255(62, 230, 168))
QUIL_GLASS_TOKEN(warning, QuilColor::rgb255(255, 184, 77))
QUIL_GLASS_TOKEN(danger, QuilColor::rgb255(255, 100, 124))
QUIL_GLASS_TOKEN(accentViolet, QuilColor::rgb255(169, 139, 255))
QUIL_GLASS_TOKEN(accentCyan, QuilColor::rgb255(56, 232, 255))

#undef QUIL_GLASS_TOKEN

} // namespace quilkit
