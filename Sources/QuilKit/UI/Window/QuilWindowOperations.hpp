#pragma once

#include <optional>
#include <string>

class QWidget;

namespace quilkit {

// What a title bar may ask of its window. The default acts on the window through the window
// system; tests and special windows replace it. GUI thread only.
class QuilWindowOperations {
public:
    virtual ~QuilWindowOperations() = default;

    virtual void minimize(QWidget& window);
    // Toggles between maximised and normal size.
    virtual void zoom(QWidget& window);
    // Hands the pointer to the window system, which moves the window until the button is
    // released; nothing where the platform cannot (offscreen).
    virtual void startMove(QWidget& window);

    // The shared default.
    static QuilWindowOperations& system();
};

// What a double click on empty title-bar space does.
enum class QuilTitlebarDoubleClickAction { zoom, minimize, none };

// The desktop's choice for a double click on a title bar, read from GSettings
// (org.gnome.desktop.wm.preferences action-double-click-titlebar); absent when the schema is not
// installed. The schema is looked up before it is opened: opening a missing one aborts.
std::optional<std::string> quilDesktopTitlebarDoubleClickPreference();

// "minimize" minimises and "none" does nothing; anything else, or no preference, zooms. Exact,
// case-sensitive comparison.
QuilTitlebarDoubleClickAction quilTitlebarDoubleClickAction(const std::optional<std::string>& preference);

} // namespace quilkit
