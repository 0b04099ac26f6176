#pragma once

#include <QWidget>

#include <functional>

namespace quilkit {

// The borderless floating window a QuilFloatingPanelController shows: a tool window above other
// windows, translucent where its content does not paint. It can take keyboard focus; Esc calls
// onEscapePressed (and does nothing else), and losing focus while visible calls onResignKey.
// GUI thread only.
class QuilFloatingPanel final : public QWidget {
    Q_OBJECT
public:
    explicit QuilFloatingPanel(QWidget* parent = nullptr);

    std::function<void()> onEscapePressed;
    std::function<void()> onResignKey;

    // Shows `content` (owned from now on) in place of the previous content, which is deleted.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* content_ = nullptr;
};

} // namespace quilkit
