#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

namespace quilkit {

// The keyboard's focus made visible. The glass controls draw no focus of their own, so without
// this a person who moves with Tab cannot see where Space or Enter will act. Once installed, a
// ring in `color` follows every widget that takes focus from the keyboard (Tab, Shift+Tab, a
// shortcut); focus given by a click or by the program shows none, as on the desktop's own
// controls. Widgets of Qt's file dialogs and menus, which draw their own focus, are left alone.
// A widget may set the property "quilFocusRadius" (a number) to the corner radius its shape has;
// the ring follows that shape, a few pixels outside it, or along its inner edge where its parent
// leaves no room around it. GUI thread only.
class QuilFocusRing final : public QWidget {
    Q_OBJECT
public:
    // Starts the rings for the whole application; later calls only change the colour.
    static void install(const QColor& color);
    // The ring shown now, or null while none is shown (for tests).
    static QuilFocusRing* shown();

    // The widget the ring surrounds.
    QWidget* target() const { return target_; }

    static constexpr int gap = 3;
    static constexpr qreal lineWidth = 2.0;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit QuilFocusRing(const QColor& color);

    void follow(QWidget* target);
    void release();
    void place();

    class Watcher;
    friend class Watcher;

    QColor color_;
    QPointer<QWidget> target_;
    QMetaObject::Connection targetGone_;
    bool inside_ = false;
};

} // namespace quilkit
