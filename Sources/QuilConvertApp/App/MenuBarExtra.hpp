#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace quilconvert {

class ConverterViewModel;
class MenuBarQuickView;

// The app's tray icon ("QuilConvert", the two-arrow circle in white on the app's dark tile, so it
// reads on light and dark panels alike) and its quick panel. A left click
// shows or hides the panel: a frameless, stay-on-top tool window at the icon, or near the
// pointer when the tray gives no geometry (Wayland). It is no popup window: a popup grabs the
// pointer and closes at the first click elsewhere, so no file could be dragged onto it from the
// file manager. So it closes itself when it loses activation (a click elsewhere), unless a drag
// is on its way: while a pointer button is held somewhere on the screen it waits, and a drag that
// reaches the panel keeps it open. The right-click menu holds "Open Studio" and "Quit". GUI thread
// only.
class MenuBarExtra final : public QObject {
    Q_OBJECT
public:
    // `openWindow` brings up the main window; "Open Studio" in the panel and the menu call it.
    MenuBarExtra(ConverterViewModel& model, std::function<void()> openWindow, QObject* parent = nullptr);
    ~MenuBarExtra() override;

    // Whether the desktop shows tray icons now; without one the icon exists but cannot be seen.
    static bool isTrayAvailable();
    // The tray icon's picture at `pixelSize` × `pixelSize`.
    static QImage trayIconImage(int pixelSize);

    // Shows the panel at `iconGeometry` (global; empty when unknown), or hides it when shown.
    void togglePanel(const QRect& iconGeometry);
    void hidePanel();

    MenuBarQuickView& panel() const { return *panel_; }
    QSystemTrayIcon& trayIcon() const { return *trayIcon_; }
    QMenu& contextMenu() const { return *menu_; }
    QAction* openStudioAction() const { return openStudio_; }
    QAction* quitAction() const { return quit_; }

    // Where the panel's top-left corner goes: centred under an icon in the upper half of the
    // screen, above one in the lower half; a `cursor` point stands in for an empty icon geometry.
    // Always inside `available` when the panel fits.
    static QPoint panelTopLeft(const QRect& iconGeometry, const QPoint& cursor, const QSize& panelSize,
                               const QRect& available);

    // Whether a pointer button is held anywhere on the screen, as the panel asks when it loses
    // activation; replaceable for tests. The default asks the X server (false elsewhere).
    void setPointerButtonsHeld(std::function<bool()> held) { pointerButtonsHeld_ = std::move(held); }

Q_SIGNALS:
    void quitRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void retitle();
    // After the panel lost activation: hides it once no button is held and no drag is over it.
    void closeIfLeft();

    ConverterViewModel& model_;
    std::function<void()> openWindow_;
    std::unique_ptr<MenuBarQuickView> panel_;
    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon* trayIcon_;
    QAction* openStudio_;
    QAction* quit_;
    std::function<bool()> pointerButtonsHeld_;
    QTimer* leaveCheck_;
    // When the panel last closed because it lost activation: the click on the tray icon that
    // took the activation away must not open it again at once.
    QElapsedTimer closedByLeaving_;
};

} // namespace quilconvert
