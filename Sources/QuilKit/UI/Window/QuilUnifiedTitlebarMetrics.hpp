#pragma once

namespace quilkit {

// The two layouts of a window that draws its content up to its top edge.
enum class QuilUnifiedTitlebarMode {
    // The content's top row is a header bar level with the window buttons.
    unifiedHeader,
    // A sidebar runs to the top edge.
    fullHeightSidebar,
};

// Where a client-decorated window's buttons sit, for content that must keep clear of them. All
// lengths are logical pixels; vertical positions are measured downwards from the window's top
// edge. Value type; any thread.
struct QuilUnifiedTitlebarMetrics {
    static constexpr double standardHeight = 52;
    static constexpr double fallbackLeadingClearance = 93;
    static constexpr double fullscreenLeadingMargin = 16;
    static constexpr double trafficLightGap = 14;
    static constexpr double sidebarTrafficLightVerticalGap = 14;

    // Horizontal space from the leading edge that content leaves free for the buttons.
    double leadingClearance = 93;
    // Vertical centre of the buttons.
    double trafficLightCenterY = 26;
    // Distance from the top edge to the lowest bottom edge of the buttons.
    double trafficLightBottomY = 33;
    // Top padding a full-height sidebar needs to clear the buttons.
    double sidebarTopClearance = 37;
    bool isFullScreen = false;

    bool operator==(const QuilUnifiedTitlebarMetrics&) const = default;

    // In full screen: (fullscreenLeading, 26, 0, fullscreenLeading, true), whatever the buttons.
    // Otherwise each measured value that is not above 0 (NaN included) falls back: the clearance
    // is ceil(maxX + gap) or 93, the centre the given one or 26, the bottom the given one or 23,
    // and the sidebar clearance ceil(bottom + sidebarVerticalGap) from the bottom after fallback.
    static QuilUnifiedTitlebarMetrics calculate(double trafficLightMaxX, double trafficLightCenterY,
                                                double trafficLightBottomY, bool isFullScreen,
                                                double fullscreenLeading, double gap, double sidebarVerticalGap);
};

} // namespace quilkit
