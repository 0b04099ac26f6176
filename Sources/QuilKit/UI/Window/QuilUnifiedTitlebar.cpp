/*
 * Turns a widget into a client-decorated window. configure adds the frameless flag, attaches one
 * Decoration (found again by its object name, so repeated calls add no second one), and adds or
 * removes the hidden marker toolbar for the chosen mode. The Decoration parents a
 * QuilWindowButtons group and eight EdgeGrip strips to the window, and places them again from an
 * event filter whenever size, state, visibility, children or layout direction change. A press on a
 * grip hands resizing to the window system. measure reads the buttons' geometry back in window
 * coordinates and passes it to QuilUnifiedTitlebarMetrics::calculate.
 */
#include "QuilKit/UI/Window/QuilUnifiedTitlebar.hpp"

#include "QuilKit/UI/Window/QuilWindowButtons.hpp"

#include <QAbstractButton>
#include <QEvent>
#include <QMouseEvent>
#include <QToolBar>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <array>

namespace quilkit {
namespace {

// Logical pixels. Edge strips are this thick, and corner grips are squares of this side.
constexpr int gripThickness = 5;

// A thin strip (or corner) along the window's edge: the frameless window's resize border.
class EdgeGrip final : public QWidget {
public:
    EdgeGrip(Qt::Edges edges, QWidget* window) : QWidget(window), edges_(edges) {
        setObjectName(QStringLiteral("quilEdgeGrip"));
        const bool horizontal = edges == Qt::TopEdge || edges == Qt::BottomEdge;
        const bool vertical = edges == Qt::LeftEdge || edges == Qt::RightEdge;
        // Top-left and bottom-right corners get the falling-diagonal cursor; the other two corners
        // get the rising one.
        const bool falling = edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge);
        setCursor(horizontal ? Qt::SizeVerCursor
                  : vertical ? Qt::SizeHorCursor
                  : falling  ? Qt::SizeFDiagCursor
                             : Qt::SizeBDiagCursor);
    }

    // Worked example, 800x600 window with t = 5: the top strip is (5, 0, 790x5), the right strip
    // (795, 5, 5x590) and the top-left corner (0, 0, 5x5). Side strips stop t short of each end so
    // the corners own those squares. On a window narrower than 2t the lengths clamp to 0.
    void place(QSize window) {
        const int w = window.width();
        const int h = window.height();
        const int t = gripThickness;
        const int left = edges_ & Qt::LeftEdge ? 0 : edges_ & Qt::RightEdge ? w - t : t;
        const int top = edges_ & Qt::TopEdge ? 0 : edges_ & Qt::BottomEdge ? h - t : t;
        const int width = (edges_ & (Qt::LeftEdge | Qt::RightEdge)) ? t : std::max(0, w - 2 * t);
        const int height = (edges_ & (Qt::TopEdge | Qt::BottomEdge)) ? t : std::max(0, h - 2 * t);
        setGeometry(left, top, width, height);
        // Raised on every placement so that children added later to the window do not cover the
        // grip.
        raise();
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        QWindow* handle = window()->windowHandle();
        // The event is consumed only for a left press with a native window, and only when the
        // window system accepts the resize. Otherwise it goes to the base handler, so the parent
        // can still see it.
        if (event->button() == Qt::LeftButton && handle != nullptr && handle->startSystemResize(edges_)) {
            event->accept();
            return;
        }
        QWidget::mousePressEvent(event);
    }

private:
    Qt::Edges edges_;
};

// Keeps the buttons and grips in place as the window changes size or state.
class Decoration final : public QObject {
public:
    // Parented to the window, so it lives and dies with it. The object name is what configure
    // searches for to avoid a second decoration.
    explicit Decoration(QWidget& window) : QObject(&window), window_(window) {
        setObjectName(QStringLiteral("quilClientDecoration"));
        buttons_ = new QuilWindowButtons(&window);
        const std::array<Qt::Edges, 8> edges{Qt::TopEdge, Qt::BottomEdge, Qt::LeftEdge, Qt::RightEdge,
                                             Qt::TopEdge | Qt::LeftEdge, Qt::TopEdge | Qt::RightEdge,
                                             Qt::BottomEdge | Qt::LeftEdge, Qt::BottomEdge | Qt::RightEdge};
        for (Qt::Edges e : edges) {
            grips_.push_back(new EdgeGrip(e, &window));
        }
        // Installed before the first place() so no resize or show between the two is missed.
        window.installEventFilter(this);
        place();
    }

protected:
    // Always returns false, so the window still handles every event itself. ChildAdded re-raises
    // the buttons and grips above the new child. LayoutDirectionChange moves the buttons to the
    // other side.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_ && (event->type() == QEvent::Resize || event->type() == QEvent::WindowStateChange ||
                                    event->type() == QEvent::Show || event->type() == QEvent::ChildAdded ||
                                    event->type() == QEvent::LayoutDirectionChange)) {
            place();
        }
        return false;
    }

private:
    // Example: an 800 px wide right-to-left window and a 52 px button group (3·12 + 2·8) put the
    // group at x = 800 − 20 − 52 = 728. Left to right, it sits at x = 20.
    void place() {
        // A maximised or full-screen window has no edges to drag.
        const bool resizable = !(window_.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
        for (EdgeGrip* grip : grips_) {
            grip->place(window_.size());
            // Grips are placed even while hidden, so they are already in place when the window is
            // restored.
            grip->setVisible(resizable);
        }
        const int x = window_.layoutDirection() == Qt::RightToLeft
                          ? window_.width() - QuilWindowButtons::leadingInset - buttons_->width()
                          : QuilWindowButtons::leadingInset;
        buttons_->move(x, QuilWindowButtons::topInset);
        buttons_->raise();
    }

    QWidget& window_;
    QuilWindowButtons* buttons_;
    std::vector<EdgeGrip*> grips_;
};

} // namespace

// Only direct children count, so a toolbar nested inside the content is never returned.
QToolBar* QuilUnifiedTitlebar::toolbar(const QWidget& window) {
    return window.findChild<QToolBar*>(QString(), Qt::FindDirectChildrenOnly);
}

QuilWindowButtons* QuilUnifiedTitlebar::windowButtons(const QWidget& window) {
    return window.findChild<QuilWindowButtons*>(QString(), Qt::FindDirectChildrenOnly);
}

// setWindowFlags hides a visible widget, which is why a window that was shown is shown again.
void QuilUnifiedTitlebar::configure(QWidget& window, QuilUnifiedTitlebarMode mode) {
    if (!(window.windowFlags() & Qt::FramelessWindowHint)) {
        const bool wasVisible = window.isVisible();
        window.setWindowFlags(window.windowFlags() | Qt::FramelessWindowHint);
        if (wasVisible) {
            window.show();
        }
    }
    if (window.findChild<QObject*>(QStringLiteral("quilClientDecoration"), Qt::FindDirectChildrenOnly) == nullptr) {
        new Decoration(window);
    }

    const QString marker = QString::fromLatin1(toolbarIdentifier);
    QToolBar* current = toolbar(window);
    if (mode == QuilUnifiedTitlebarMode::unifiedHeader) {
        // If the marker is already the window's first toolbar, nothing changes, so repeating the
        // mode is a no-op.
        if (current != nullptr && current->objectName() == marker) {
            return;
        }
        // The window has one toolbar: the marker replaces any other.
        for (QToolBar* other : window.findChildren<QToolBar*>(QString(), Qt::FindDirectChildrenOnly)) {
            // Hidden and unparented at once, so it disappears now and toolbar() can no longer find
            // it. Actual deletion waits for the event loop.
            other->hide();
            other->setParent(nullptr);
            other->deleteLater();
        }
        // Created after the old toolbars are gone, so toolbar() returns it.
        auto* bar = new QToolBar(&window);
        bar->setObjectName(marker);
        bar->setMovable(false);
        bar->setFloatable(false);
        bar->setContextMenuPolicy(Qt::PreventContextMenu);
        bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
        // It carries no items; the header row of the content is what people see.
        bar->hide();
        return;
    }
    // Only toolbars named with the marker are removed, and they are deleted at once. Any other
    // toolbar stays.
    for (QToolBar* bar : window.findChildren<QToolBar*>(marker, Qt::FindDirectChildrenOnly)) {
        bar->setParent(nullptr);
        delete bar;
    }
}

// Worked example, left to right, with buttons at the Decoration's insets: the zoom disc spans x
// 60–72 and y 20–32, giving maxX 72, bottom 32 and centre 26. calculate then yields clearance
// ceil(72 + 14) = 86 and sidebar clearance ceil(32 + 14) = 46.
QuilUnifiedTitlebarMetrics QuilUnifiedTitlebar::measure(const QWidget& window, double fullscreenLeading, double gap) {
    if (window.isFullScreen()) {
        return QuilUnifiedTitlebarMetrics::calculate(0, 0, 0, true, fullscreenLeading, gap,
                                                     QuilUnifiedTitlebarMetrics::sidebarTrafficLightVerticalGap);
    }
    // How far the buttons reach in from the leading edge: their right edge left to right, and
    // the window's width less their left edge right to left.
    const bool rightToLeft = window.layoutDirection() == Qt::RightToLeft;
    double maxX = 0;
    double bottom = 0;
    double centre = 0;
    // Without a button group (before configure), all three values stay 0 and calculate falls back
    // to its defaults.
    if (const QuilWindowButtons* buttons = windowButtons(window)) {
        for (const QAbstractButton* button : {buttons->closeButton(), buttons->minimizeButton(), buttons->zoomButton()}) {
            if (button == nullptr || button->isHidden() || buttons->isHidden() || button->parentWidget() == nullptr) {
                continue;
            }
            // Mapped into window coordinates, so the group's own offset in the window is included.
            const QRectF frame(QPointF(button->mapTo(&window, QPoint(0, 0))), QSizeF(button->size()));
            if (frame.width() <= 0 || frame.height() <= 0) {
                continue;
            }
            // Right to left, the close disc at x 728 in an 800 px window reaches 800 − 728 = 72
            // from the leading edge, the same as left to right.
            maxX = std::max(maxX, rightToLeft ? window.width() - frame.left() : frame.right());
            bottom = std::max(bottom, frame.bottom());
            // Overwritten on each pass, so the centre comes from the last button that passed the
            // checks.
            centre = frame.center().y();
        }
    }
    return QuilUnifiedTitlebarMetrics::calculate(maxX, centre, bottom, false, fullscreenLeading, gap,
                                                 QuilUnifiedTitlebarMetrics::sidebarTrafficLightVerticalGap);
}

} // namespace quilkit
