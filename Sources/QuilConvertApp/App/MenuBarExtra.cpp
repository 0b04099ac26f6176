/*
 * Runs the tray icon, its right-click menu and the quick panel. A left click on the icon goes
 * through togglePanel, which sizes the panel and places it with panelTopLeft. When the panel loses
 * activation, eventFilter hands over to closeIfLeft, which polls on leaveCheck_ for as long as a
 * pointer button is held. The time of such a close is kept in closedByLeaving_, so togglePanel
 * ignores the tray click that caused it. The drop highlight's signal stops that polling while a
 * drag is over the panel, and gives activation back to the panel afterwards.
 */
#include "QuilConvertApp/App/MenuBarExtra.hpp"

#include "QuilConvertApp/ViewModels/ConverterViewModel.hpp"
#include "QuilConvertApp/Views/DropHighlightState.hpp"
#include "QuilConvertApp/Views/MenuBarQuickView.hpp"
#include "QuilKit/Design/Emblems/QuilAppTileIcon.hpp"
#include "QuilKit/Design/QuilSymbol.hpp"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace quilconvert {
namespace {

// Room between the icon and the panel.
constexpr int gap = 4;
// How often a panel that lost activation looks again while a button is held elsewhere.
constexpr int leaveCheckMs = 100;
// A tray click this soon after the panel closed by losing activation is the click that closed it.
constexpr qint64 reopenGuardMs = 400;

// Asks the X server whether any pointer button is down, wherever the pointer is: a press in
// another window does not reach us, but it may be the start of a drag towards the panel.
bool x11PointerButtonsHeld() {
    // nativeInterface gives null on any platform other than X11, so there the answer is always
    // false.
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr) {
        return false;
    }
    // A pointer query on a root window reports the button mask whichever window the pointer is
    // over.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (screen == nullptr) {
        return false;
    }
    // xcb allocates the reply with malloc, so it is released with free; a failed request gives
    // null, which counts as no button held.
    std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> reply(
        xcb_query_pointer_reply(connection, xcb_query_pointer(connection, screen->root), nullptr), &std::free);
    // Only the first three buttons count, so wheel steps (buttons 4 and 5) never hold the panel
    // open.
    constexpr std::uint16_t buttons = XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3;
    return reply != nullptr && (reply->mask & buttons) != 0;
}

QString qs(const std::string& text) { return QString::fromStdString(text); }

} // namespace

MenuBarExtra::MenuBarExtra(ConverterViewModel& model, std::function<void()> openWindow, QObject* parent)
    : QObject(parent), model_(model), openWindow_(std::move(openWindow)),
      panel_(std::make_unique<MenuBarQuickView>(model, [this] {
          // Hidden before the main window comes up, so the panel does not stay on top of it.
          hidePanel();
          if (openWindow_) {
              openWindow_();
          }
      })),
      menu_(std::make_unique<QMenu>()), trayIcon_(new QSystemTrayIcon(this)),
      pointerButtonsHeld_(&x11PointerButtonsHeld), leaveCheck_(new QTimer(this)) {
    panel_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    panel_->setWindowTitle("QuilConvert");
    // The filter is what lets eventFilter see the panel's activation and deactivation.
    panel_->installEventFilter(this);
    leaveCheck_->setInterval(leaveCheckMs);
    connect(leaveCheck_, &QTimer::timeout, this, &MenuBarExtra::closeIfLeft);
    // A drop makes the panel the place the user looks at: it stays until the next click elsewhere.
    connect(&panel_->dropHighlight(), &DropHighlightState::isTargetedChanged, this, [this] {
        if (panel_->dropHighlight().isTargeted()) {
            leaveCheck_->stop();
        } else if (panel_->isVisible() && !panel_->isActiveWindow()) {
            // Activation goes back to the panel after a drag leaves it, so the next click
            // elsewhere deactivates it and closes it through closeIfLeft.
            panel_->activateWindow();
        }
    });

    openStudio_ = menu_->addAction(QString());
    connect(openStudio_, &QAction::triggered, this, [this] {
        hidePanel();
        if (openWindow_) {
            openWindow_();
        }
    });
    quit_ = menu_->addAction(QString());
    connect(quit_, &QAction::triggered, this, &MenuBarExtra::quitRequested);

    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        icon.addPixmap(QPixmap::fromImage(trayIconImage(size)));
    }
    trayIcon_->setIcon(icon);
    trayIcon_->setToolTip("QuilConvert");
    trayIcon_->setContextMenu(menu_.get());
    connect(trayIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a plain left click toggles the panel; the context menu opens on its own, and double
        // or middle clicks do nothing.
        if (reason == QSystemTrayIcon::Trigger) {
            togglePanel(trayIcon_->geometry());
        }
    });
    connect(&model_, &ConverterViewModel::languageChanged, this, &MenuBarExtra::retitle);
    retitle();
    trayIcon_->show();
}

MenuBarExtra::~MenuBarExtra() = default;

bool MenuBarExtra::isTrayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

QImage MenuBarExtra::trayIconImage(int pixelSize) {
    QImage image(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // The whole square is the tile: trays give a small icon no room to spare.
    const QRectF tile(0, 0, pixelSize, pixelSize);
    quilkit::QuilAppTileIcon::paintTile(painter, tile, quilkit::QuilProductPalette::deepCobalt);
    // The glyph takes 74% of the tile, centred: at 22 px it is 16.28 px wide, 2.86 px in from each
    // edge.
    const qreal glyph = pixelSize * 0.74;
    quilkit::QuilSymbol::paint(painter, QRectF((pixelSize - glyph) / 2, (pixelSize - glyph) / 2, glyph, glyph),
                               QStringLiteral("arrow.triangle.2.circlepath"), Qt::white);
    painter.end();
    return image;
}

void MenuBarExtra::retitle() {
    openStudio_->setText(qs(model_.text("Open Studio", "Stüdyoyu Aç")));
    quit_->setText(qs(model_.text("Quit", "Çık")));
}

bool MenuBarExtra::eventFilter(QObject* watched, QEvent* event) {
    if (watched == panel_.get()) {
        // Deactivation is handled only while the panel is shown; regaining activation cancels any
        // pending poll.
        if (event->type() == QEvent::WindowDeactivate && panel_->isVisible()) {
            closeIfLeft();
        } else if (event->type() == QEvent::WindowActivate) {
            leaveCheck_->stop();
        }
    }
    return QObject::eventFilter(watched, event);
}

void MenuBarExtra::closeIfLeft() {
    // Nothing is left to close when the panel is hidden, has activation again, or has a drag over
    // it.
    if (!panel_->isVisible() || panel_->isActiveWindow() || panel_->dropHighlight().isTargeted()) {
        leaveCheck_->stop();
        return;
    }
    if (pointerButtonsHeld_ && pointerButtonsHeld_()) {
        // Restarting the timer re-checks in 100 ms, until the button is released.
        leaveCheck_->start();
        return;
    }
    hidePanel();
    // Starts the reopen guard that togglePanel checks.
    closedByLeaving_.start();
}

void MenuBarExtra::togglePanel(const QRect& iconGeometry) {
    if (panel_->isVisible()) {
        hidePanel();
        return;
    }
    // The guard clears itself after use, so a second tray click within the 400 ms opens the panel.
    if (closedByLeaving_.isValid() && closedByLeaving_.elapsed() < reopenGuardMs) {
        closedByLeaving_.invalidate();
        return;
    }
    // Sized before placement, so panelTopLeft works with the panel's current size.
    panel_->adjustSize();
    const QPoint cursor = QCursor::pos();
    const QPoint anchor = iconGeometry.isEmpty() ? cursor : iconGeometry.center();
    QScreen* screen = QGuiApplication::screenAt(anchor);
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    // With no screen at all, a rectangle the panel's own size at the origin places it at (0, 0).
    const QRect available = screen != nullptr ? screen->availableGeometry() : QRect(QPoint(0, 0), panel_->size());
    panel_->move(panelTopLeft(iconGeometry, cursor, panel_->size(), available));
    panel_->show();
    panel_->raise();
    panel_->activateWindow();
    panel_->setFocus();
}

void MenuBarExtra::hidePanel() {
    leaveCheck_->stop();
    panel_->hide();
}

QPoint MenuBarExtra::panelTopLeft(const QRect& iconGeometry, const QPoint& cursor, const QSize& panelSize,
                                  const QRect& available) {
    const QRect anchor = iconGeometry.isEmpty() ? QRect(cursor, QSize(1, 1)) : iconGeometry;
    // For example, an icon at (1900, 0) of size 24 × 24 has its centre at x 1911; a 320-wide panel
    // starts at x 1591, and on a 1920-wide screen it stays there, since 1920 − 320 = 1600.
    int x = anchor.center().x() - panelSize.width() / 2;
    const bool upperHalf = anchor.center().y() < available.center().y();
    // The +1 is needed because QRect's bottom() is inclusive: the same icon gives y = 23 + 1 + 4 =
    // 28.
    int y = upperHalf ? anchor.bottom() + 1 + gap : anchor.top() - gap - panelSize.height();
    // Kept on screen: the right and bottom edges first, so a panel too large for the screen
    // still shows its top-left part.
    x = std::max(available.left(), std::min(x, available.right() + 1 - panelSize.width()));
    y = std::max(available.top(), std::min(y, available.bottom() + 1 - panelSize.height()));
    return {x, y};
}

} // namespace quilconvert
