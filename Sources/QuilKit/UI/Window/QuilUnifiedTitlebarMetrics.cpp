/*
 * Turns raw button measurements into title-bar metrics, replacing each missing or unusable value
 * with a fixed fallback.
 */
#include "QuilKit/UI/Window/QuilUnifiedTitlebarMetrics.hpp"

#include <cmath>

namespace quilkit {

QuilUnifiedTitlebarMetrics QuilUnifiedTitlebarMetrics::calculate(double trafficLightMaxX, double trafficLightCenterY,
                                                                 double trafficLightBottomY, bool isFullScreen,
                                                                 double fullscreenLeading, double gap,
                                                                 double sidebarVerticalGap) {
    if (isFullScreen) {
        // In full screen, the leading margin doubles as the sidebar clearance, and the bottom is
        // 0.
        return {fullscreenLeading, 26, 0, fullscreenLeading, true};
    }
    // `x > 0` is false for NaN, so an unmeasurable value falls back like a missing one.
    const double bottom = trafficLightBottomY > 0 ? trafficLightBottomY : 23;
    // Example: maxX 71.5 with gap 14 gives ceil(85.5) = 86. A bottom of 0 falls back to 23, so the
    // sidebar clearance is ceil(23 + 14) = 37.
    return {
        .leadingClearance = trafficLightMaxX > 0 ? std::ceil(trafficLightMaxX + gap) : fallbackLeadingClearance,
        .trafficLightCenterY = trafficLightCenterY > 0 ? trafficLightCenterY : 26,
        .trafficLightBottomY = bottom,
        .sidebarTopClearance = std::ceil(bottom + sidebarVerticalGap),
        .isFullScreen = false,
    };
}

} // namespace quilkit
