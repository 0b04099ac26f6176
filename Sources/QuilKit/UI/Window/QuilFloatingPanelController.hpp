#pragma once

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace quilkit {

class QuilFloatingPanel;

// Shows one piece of content at a time in a floating panel (QuilFloatingPanel), made on the first
// show and kept: centred on the screen under the pointer, or with its top-left corner at an
// anchor, and hidden again on Esc or, when asked, when it loses focus. Wayland lets no program
// place its windows: there the compositor places the panel and centring and anchors are ignored.
// A panel cannot be shown on every workspace, stay out of the task list as a transient, float
// over other programs' full-screen windows or take clicks without activating its program on
// Linux: those wishes are left to the window manager. GUI thread only.
class QuilFloatingPanelController final : public QObject {
    Q_OBJECT
public:
    // Builds the content; the panel owns what it returns.
    using ContentBuilder = std::function<QWidget*()>;
    using PointerProvider = std::function<QPointF()>;

    QuilFloatingPanelController(QSizeF size, bool dismissOnResignKey, std::function<void()> onDismiss = {},
                                QObject* parent = nullptr);
    ~QuilFloatingPanelController() override;

    QSizeF size() const { return size_; }
    bool dismissOnResignKey() const { return dismissOnResignKey_; }
    // Null until the first show.
    QuilFloatingPanel* panel() const;
    bool isVisible() const;

    // Replaces the content with a new one from `content`, sizes the panel, places it (anchor
    // first, else centring when asked, else where it was), shows it and gives it focus.
    void show(bool centeredOnActiveScreen, std::optional<QRectF> anchorFrame, const ContentBuilder& content);
    // Hides a visible panel exactly as hide() does; otherwise show() with the same arguments.
    void toggle(bool centeredOnActiveScreen, std::optional<QRectF> anchorFrame, const ContentBuilder& content);
    // Hides the panel when there is one, then calls onDismiss, even when nothing was visible.
    void hide();
    // The panel lost focus: hide() when dismissOnResignKey, otherwise nothing.
    void windowDidResignKey();

    // Where the pointer is on the screen; default QCursor::pos().
    void setPointerProvider(PointerProvider provider);

    // The top-left corner of a panel of `size` centred horizontally on `availableGeometry` and
    // 40 px above its vertical centre, but never closer than 24 px to its bottom edge:
    // (cx - w/2, min(cy - h/2 - 40, bottom - 24 - h)).
    static QPointF centeredTopLeft(QRectF availableGeometry, QSizeF size);

private:
    QuilFloatingPanel& ensurePanel();

    QSizeF size_;
    bool dismissOnResignKey_;
    std::function<void()> onDismiss_;
    PointerProvider pointer_;
    std::unique_ptr<QuilFloatingPanel> panel_;
};

} // namespace quilkit
