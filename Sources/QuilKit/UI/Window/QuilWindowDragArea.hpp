#pragma once

#include "QuilKit/UI/Window/QuilWindowOperations.hpp"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace quilkit {

// Empty title-bar space: a press moves the window (the window system takes over; a third click
// arrives as a press and so moves it too), a double click does what the desktop's title bars do
// (see quilTitlebarDoubleClickAction). Children placed on it keep their own clicks. It draws
// nothing. GUI thread only.
class QuilWindowDragArea : public QWidget {
    Q_OBJECT
public:
    using PreferenceProvider = std::function<std::optional<std::string>()>;

    explicit QuilWindowDragArea(QWidget* parent = nullptr);

    // Default: quilDesktopTitlebarDoubleClickPreference, read at each double click.
    void setPreferenceProvider(PreferenceProvider provider);
    // Default: QuilWindowOperations::system(). Not owned; must outlive the area.
    void setWindowOperations(QuilWindowOperations* operations);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    PreferenceProvider preference_;
    QuilWindowOperations* operations_;
};

} // namespace quilkit
