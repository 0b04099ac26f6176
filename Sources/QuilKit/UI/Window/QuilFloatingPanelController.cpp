/*
 * Drives a QuilFloatingPanel that it owns through unique_ptr and creates on first use. show builds
 * fresh content, sizes the panel, places it except on Wayland, then shows, raises and activates
 * it. The panel's Esc and resign callbacks lead back into hide and windowDidResignKey. hide always
 * ends by calling onDismiss, and a replaceable pointer provider picks the screen for centring.
 */
#include "QuilKit/UI/Window/QuilFloatingPanelController.hpp"

#include "QuilKit/UI/Window/QuilFloatingPanel.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace quilkit {
namespace {

bool onWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

QPoint rounded(QPointF point) {
    // lround rounds halves away from zero: (10.5, -2.5) becomes (11, -3).
    return {static_cast<int>(std::lround(point.x())), static_cast<int>(std::lround(point.y()))};
}

} // namespace

QuilFloatingPanelController::QuilFloatingPanelController(QSizeF size, bool dismissOnResignKey,
                                                         std::function<void()> onDismiss, QObject* parent)
    : QObject(parent), size_(size), dismissOnResignKey_(dismissOnResignKey), onDismiss_(std::move(onDismiss)),
      pointer_([] { return QPointF(QCursor::pos()); }) {}

QuilFloatingPanelController::~QuilFloatingPanelController() = default;

QuilFloatingPanel* QuilFloatingPanelController::panel() const { return panel_.get(); }

bool QuilFloatingPanelController::isVisible() const { return panel_ && panel_->isVisible(); }

void QuilFloatingPanelController::setPointerProvider(PointerProvider provider) {
    // An empty provider restores the default, so pointer_ is never empty.
    pointer_ = provider ? std::move(provider) : PointerProvider([] { return QPointF(QCursor::pos()); });
}

QPointF QuilFloatingPanelController::centeredTopLeft(QRectF availableGeometry, QSizeF size) {
    const QPointF centre = availableGeometry.center();
    // Example: available area (0,0,1920,1080) and size 400×300 give centre (960,540). x = 760 and
    // y = min(350, 756) = 350. The bottom bound wins only when the panel is more than 32 px taller
    // than the area.
    return {centre.x() - size.width() / 2,
            std::min(centre.y() - size.height() / 2 - 40, availableGeometry.bottom() - 24 - size.height())};
}

QuilFloatingPanel& QuilFloatingPanelController::ensurePanel() {
    if (!panel_) {
        panel_ = std::make_unique<QuilFloatingPanel>();
        // The callbacks check that the controller still exists before calling into it.
        QPointer<QuilFloatingPanelController> self(this);
        panel_->onEscapePressed = [self] {
            if (self) {
                self->hide();
            }
        };
        panel_->onResignKey = [self] {
            if (self) {
                self->windowDidResignKey();
            }
        };
    }
    return *panel_;
}

void QuilFloatingPanelController::show(bool centeredOnActiveScreen, std::optional<QRectF> anchorFrame,
                                       const ContentBuilder& content) {
    QuilFloatingPanel& panel = ensurePanel();
    // Content is rebuilt on every show; a null builder leaves the panel empty.
    panel.setContent(content ? content() : nullptr);
    // Rounded up, so a width of 320.4 becomes 321 and the content is never clipped.
    panel.resize(static_cast<int>(std::ceil(size_.width())), static_cast<int>(std::ceil(size_.height())));
    if (!onWayland()) {
        if (anchorFrame) {
            panel.move(rounded(anchorFrame->topLeft()));
        } else if (centeredOnActiveScreen) {
            // Prefers the screen under the pointer, then the primary screen, then the first
            // screen. With no screens the panel keeps its position.
            const QList<QScreen*> screens = QGuiApplication::screens();
            const QPoint pointer = rounded(pointer_());
            QScreen* chosen = nullptr;
            for (QScreen* screen : screens) {
                if (screen->geometry().contains(pointer)) {
                    chosen = screen;
                    break;
                }
            }
            if (chosen == nullptr) {
                chosen = QGuiApplication::primaryScreen();
            }
            if (chosen == nullptr && !screens.isEmpty()) {
                chosen = screens.first();
            }
            if (chosen != nullptr) {
                panel.move(rounded(centeredTopLeft(QRectF(chosen->availableGeometry()), size_)));
            }
        }
    }
    // Activation gives the panel keyboard focus, which Esc handling and resign detection depend
    // on.
    panel.show();
    panel.raise();
    panel.activateWindow();
}

void QuilFloatingPanelController::toggle(bool centeredOnActiveScreen, std::optional<QRectF> anchorFrame,
                                         const ContentBuilder& content) {
    if (isVisible()) {
        hide();
    } else {
        show(centeredOnActiveScreen, anchorFrame, content);
    }
}

void QuilFloatingPanelController::hide() {
    if (panel_) {
        panel_->hide();
    }
    // Runs even when no panel was ever made or nothing was visible.
    if (onDismiss_) {
        onDismiss_();
    }
}

void QuilFloatingPanelController::windowDidResignKey() {
    if (dismissOnResignKey_) {
        hide();
    }
}

} // namespace quilkit
