/*
 * Shows one ring widget around whichever widget last took focus from the keyboard, and hides it
 * for any other focus. An application-wide event filter, Watcher, sees every FocusIn, decides from
 * its reason whether the ring should move, stay or go, and creates the ring lazily on the first
 * keyboard focus. The ring becomes a sibling of its target and filters the target's own events,
 * re-placing itself on move, resize, show, hide and reparent. It releases on a FocusOut that is
 * not a window or popup change. Watcher keeps the colour and a guarded pointer to the ring,
 * reached through one static pointer.
 */
#include "QuilKit/Design/QuilFocusRing.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QFocusEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace quilkit {

namespace {

// Only these three reasons count as keyboard focus; a click, a program call or any other reason
// hides the ring.
bool isKeyboardReason(Qt::FocusReason reason) {
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

// Focus that leaves and comes back with its window or a popup is the same focus: the ring stays.
bool isWindowReason(Qt::FocusReason reason) {
    return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
}

// A top-level widget has no parent for the ring to sit beside, and anything inside a QFileDialog
// or QMenu window is skipped as well.
bool drawsItsOwnFocus(const QWidget* widget) {
    const QWidget* window = widget->window();
    return widget->parentWidget() == nullptr || qobject_cast<const QFileDialog*>(window) != nullptr ||
           qobject_cast<const QMenu*>(window) != nullptr;
}

} // namespace

class QuilFocusRing::Watcher final : public QObject {
public:
    explicit Watcher(QObject* parent) : QObject(parent) {}

    QColor color;
    QPointer<QuilFocusRing> ring;

    // A function-local static returned by reference, so install, shown and the destroyed handler
    // all read and reset the same single pointer.
    static Watcher*& instance() {
        static Watcher* watcher = nullptr;
        return watcher;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::FocusIn || !watched->isWidgetType()) {
            return false;
        }
        auto* widget = static_cast<QWidget*>(watched);
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // The ring's own target regaining focus with its window or a popup keeps the ring; without
        // this check the keyboard test below would release it.
        if (ring != nullptr && ring->target() == widget && isWindowReason(reason)) {
            return false;
        }
        // Any other non-keyboard focus, such as a click after Tab, hides the ring; every branch
        // returns false so the focus event still reaches the widget.
        if (!isKeyboardReason(reason) || drawsItsOwnFocus(widget)) {
            if (ring != nullptr) {
                ring->release();
            }
            return false;
        }
        if (ring == nullptr) {
            // Created without a parent; follow then gives it the target's parent.
            ring = new QuilFocusRing(color);
        }
        ring->follow(widget);
        return false;
    }
};

QuilFocusRing::QuilFocusRing(const QColor& color) : color_(color) {
    setObjectName(QStringLiteral("quilFocusRing"));
    // The ring never takes clicks or focus, so it cannot take either from the target it overlaps;
    // it stays hidden until place shows it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

void QuilFocusRing::install(const QColor& color) {
    Watcher*& watcher = Watcher::instance();
    if (watcher == nullptr) {
        watcher = new Watcher(qApp);
        qApp->installEventFilter(watcher);
        // Clears the static pointer when the application deletes the Watcher, so a later install
        // builds a new one instead of using a deleted object.
        QObject::connect(watcher, &QObject::destroyed, [] { Watcher::instance() = nullptr; });
    }
    watcher->color = color;
    // A colour change reaches the ring already on screen at once.
    if (watcher->ring != nullptr) {
        watcher->ring->color_ = color;
        watcher->ring->update();
    }
}

QuilFocusRing* QuilFocusRing::shown() {
    const Watcher* watcher = Watcher::instance();
    if (watcher == nullptr || watcher->ring == nullptr || !watcher->ring->isVisible()) {
        return nullptr;
    }
    return watcher->ring;
}

void QuilFocusRing::follow(QWidget* target) {
    // A new target first drops the old target's filter and destroyed connection; the same target
    // is only re-placed. When the target is destroyed the ring just hides, and the QPointer
    // target_ becomes null.
    if (target_ != target) {
        release();
        target_ = target;
        target->installEventFilter(this);
        targetGone_ = connect(target, &QObject::destroyed, this, &QWidget::hide);
    }
    if (parentWidget() != target->parentWidget()) {
        // The ring is the target's sibling, so it moves and clips with it (inside a scroll area too).
        setParent(target->parentWidget());
    }
    place();
}

void QuilFocusRing::release() {
    if (target_ != nullptr) {
        target_->removeEventFilter(this);
    }
    disconnect(targetGone_);
    target_ = nullptr;
    hide();
}

void QuilFocusRing::place() {
    if (target_ == nullptr || !target_->isVisible()) {
        hide();
        return;
    }
    // With gap 3 and lineWidth 2 the outset is 5: a 100×30 target at (10,10) gets a 110×40 ring at
    // (5,5).
    const int outset = gap + static_cast<int>(lineWidth);
    const QRect outside = target_->geometry().adjusted(-outset, -outset, outset, outset);
    // A control that fills its parent (a chip in a strip that scrolls) has no room around it:
    // there the ring runs along its inner edge rather than being cut off.
    inside_ = parentWidget() != nullptr && !parentWidget()->rect().contains(outside);
    setGeometry(inside_ ? target_->geometry() : outside);
    show();
    // Raised so that siblings stacked above the target do not cover the ring.
    raise();
    update();
}

bool QuilFocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (watched == target_) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            place();
            break;
        case QEvent::ParentChange:
            // Reparenting runs follow again, which moves the ring into the new parent.
            follow(target_);
            break;
        case QEvent::FocusOut:
            // Losing focus to another window or a popup keeps the ring, matching the Watcher's
            // rule for coming back.
            if (!isWindowReason(static_cast<QFocusEvent*>(event)->reason())) {
                release();
            }
            break;
        default:
            break;
        }
    }
    // The target's events are never consumed here.
    return QWidget::eventFilter(watched, event);
}

void QuilFocusRing::paintEvent(QPaintEvent*) {
    if (target_ == nullptr) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QVariant declared = target_->property("quilFocusRadius");
    // Without the property the radius is half the height capped at 8: a 12 px high target gets 6,
    // a 30 px one gets 8.
    const qreal targetRadius = declared.isValid() ? declared.toReal() : std::min<qreal>(8, target_->height() / 2.0);
    const qreal half = lineWidth / 2;
    // The pen is centred on the path, so the rectangle is inset by half the line width to keep the
    // whole stroke inside the widget.
    const QRectF ring = QRectF(rect()).adjusted(half, half, -half, -half);
    const qreal around = inside_ ? -half : gap + half;
    // Outside, a target radius of 8 becomes 8 + 3 + 1 = 12; inside it becomes 8 − 1 = 7; the
    // result is kept between 0 and half the shorter side.
    const qreal radius = std::clamp(targetRadius + around, qreal(0), std::min(ring.width(), ring.height()) / 2);
    painter.setPen(QPen(color_, lineWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(ring, radius, radius);
}

} // namespace quilkit
