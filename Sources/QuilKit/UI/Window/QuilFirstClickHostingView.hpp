#pragma once

#include <QWidget>

namespace quilkit {

// Hosts a floating panel's content. A Qt widget already takes the click that activates its
// window, and a press on it never moves the window, so this is a plain container kept for code
// written against the floating-panel kit. GUI thread only.
class QuilFirstClickHostingView final : public QWidget {
    Q_OBJECT
public:
    explicit QuilFirstClickHostingView(QWidget* parent = nullptr) : QWidget(parent) {}
};

} // namespace quilkit
