#pragma once

#include "QuilKit/UI/Window/QuilUnifiedTitlebarMetrics.hpp"

class QToolBar;
class QWidget;

namespace quilkit {

class QuilWindowButtons;

// A window that draws its content up to its top edge. Linux title bars cannot be made
// transparent, so the window becomes client-decorated: frameless, with QuilWindowButtons at the
// top-leading corner and thin grips along its edges that hand resizing to the window system.
// GUI thread only.
struct QuilUnifiedTitlebar {
    // The object name of the empty marker toolbar a unified-header window carries.
    static constexpr const char* toolbarIdentifier = "com.lumigrove.unifiedTitlebar";

    // Makes `window` frameless (other flags stay; a shown window is shown again) with window
    // buttons and edge grips, once. unifiedHeader gives it the marker toolbar, replacing (and
    // deleting) any other toolbar it has, unless the marker is already there; fullHeightSidebar
    // removes only the marker. Applying a mode again changes nothing further.
    static void configure(QWidget& window, QuilUnifiedTitlebarMode mode);

    // The metrics of `window` now: the full-screen metrics in full screen; otherwise measured from
    // its window buttons that are not hidden and have a non-empty frame (the last counting
    // button gives the centre), with sidebarVerticalGap 14. The leading clearance counts from the
    // window's leading edge: its right edge when the window lays out right to left.
    static QuilUnifiedTitlebarMetrics measure(const QWidget& window,
                                              double fullscreenLeading = QuilUnifiedTitlebarMetrics::fullscreenLeadingMargin,
                                              double gap = QuilUnifiedTitlebarMetrics::trafficLightGap);

    // The top padding a full-height sidebar needs: the metrics' sidebarTopClearance + extraTop.
    static double sidebarTopPadding(const QuilUnifiedTitlebarMetrics& metrics, double extraTop = 0) {
        return metrics.sidebarTopClearance + extraTop;
    }

    // The window's toolbar (its first direct child QToolBar), or null.
    static QToolBar* toolbar(const QWidget& window);
    // The window's buttons, or null before configure.
    static QuilWindowButtons* windowButtons(const QWidget& window);
};

} // namespace quilkit
