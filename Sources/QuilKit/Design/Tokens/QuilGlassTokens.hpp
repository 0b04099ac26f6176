#pragma once

#include "QuilKit/Design/Tokens/QuilColor.hpp"

namespace quilkit {

// The colours of the glass look: translucent white surfaces, borders and text, and the status
// and accent colours. Each is made once on first use (thread-safe) and is the same value on every
// later read; any thread.
struct QuilGlassTokens {
    static const QuilColor& surface1();      // white 0.06
    static const QuilColor& surface2();      // white 0.10
    static const QuilColor& surface3();      // white 0.16
    static const QuilColor& borderSubtle();  // white 0.14
    static const QuilColor& borderStrong();  // white 0.28
    static const QuilColor& textPrimary();   // white 0.96
    static const QuilColor& textSecondary(); // white 0.72
    static const QuilColor& textMuted();     // white 0.50
    static const QuilColor& success();       // 62, 230, 168
    static const QuilColor& warning();       // 255, 184, 77
    static const QuilColor& danger();        // 255, 100, 124
    static const QuilColor& accentViolet();  // 169, 139, 255: deepViolet's accent
    static const QuilColor& accentCyan();    // 56, 232, 255: deepCyan's accent
};

} // namespace quilkit
