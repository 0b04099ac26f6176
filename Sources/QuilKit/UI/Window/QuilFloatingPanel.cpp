/*
 * A frameless, translucent tool window whose zero-margin vertical layout holds one content widget
 * at a time. setContent swaps that widget, event() reports deactivation through onResignKey, and
 * keyPressEvent turns Esc into onEscapePressed.
 */
#include "QuilKit/UI/Window/QuilFloatingPanel.hpp"

#include <QEvent>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace quilkit {

QuilFloatingPanel::QuilFloatingPanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("quilFloatingPanel"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void QuilFloatingPanel::setContent(QWidget* content) {
    if (content_ != nullptr) {
        content_->hide();
        // deleteLater rather than delete, so content replaced from inside its own handler is not
        // destroyed while still running. It is hidden first so it disappears at once.
        content_->deleteLater();
    }
    content_ = content;
    if (content_ != nullptr) {
        layout()->addWidget(content_);
    }
}

bool QuilFloatingPanel::event(QEvent* event) {
    // Only while visible, so a deactivation that arrives after the panel is hidden is not
    // reported.
    if (event->type() == QEvent::WindowDeactivate && isVisible() && onResignKey) {
        onResignKey();
    }
    return QWidget::event(event);
}

void QuilFloatingPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // Accepted even without a callback, so Esc never propagates further.
        event->accept();
        if (onEscapePressed) {
            onEscapePressed();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace quilkit
