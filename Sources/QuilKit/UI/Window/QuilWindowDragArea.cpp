/*
 * Turns presses on empty space into window-system moves, and double clicks into the desktop's
 * configured title-bar action, both routed through the replaceable QuilWindowOperations.
 */
#include "QuilKit/UI/Window/QuilWindowDragArea.hpp"

#include <QMouseEvent>

namespace quilkit {

// The provider is a plain function pointer wrapped in std::function; it is called at each double
// click, not once.
QuilWindowDragArea::QuilWindowDragArea(QWidget* parent)
    : QWidget(parent), preference_(&quilDesktopTitlebarDoubleClickPreference),
      operations_(&QuilWindowOperations::system()) {}

// An empty provider restores the desktop default instead of leaving nothing to call.
void QuilWindowDragArea::setPreferenceProvider(PreferenceProvider provider) {
    preference_ = provider ? std::move(provider) : PreferenceProvider(&quilDesktopTitlebarDoubleClickPreference);
}

void QuilWindowDragArea::setWindowOperations(QuilWindowOperations* operations) {
    operations_ = operations != nullptr ? operations : &QuilWindowOperations::system();
}

void QuilWindowDragArea::mousePressEvent(QMouseEvent* event) {
    // Other buttons, or a widget with no native window yet, go to the base handler, which lets the
    // parent see the event.
    if (event->button() != Qt::LeftButton || window()->windowHandle() == nullptr) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    operations_->startMove(*window());
}

void QuilWindowDragArea::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || window()->windowHandle() == nullptr) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    event->accept();
    // A preference that is missing or unrecognised resolves to zoom.
    switch (quilTitlebarDoubleClickAction(preference_())) {
    case QuilTitlebarDoubleClickAction::minimize:
        operations_->minimize(*window());
        break;
    case QuilTitlebarDoubleClickAction::none:
        break;
    case QuilTitlebarDoubleClickAction::zoom:
        operations_->zoom(*window());
        break;
    }
}

} // namespace quilkit
