#pragma once

#include <QProxyStyle>
#include <QString>

namespace quilkit {

// Lets each text a stock widget draws run in its own direction rather than the layout's. Texts
// without a translation stay English in a right-to-left window, and drawn as a right-to-left
// paragraph their trailing dots and brackets move to the wrong end ("...Add Media Files"). The
// text keeps the side its widget puts it on; only the order of its letters follows the text.
// Covers what the style draws: labels, buttons, menu items and item views. GUI thread only.
class QuilTextDirectionStyle final : public QProxyStyle {
    Q_OBJECT
public:
    // Takes ownership of `base` (the style that draws everything else), as QProxyStyle does.
    explicit QuilTextDirectionStyle(QStyle* base);

    // `text` as it must be drawn in a paragraph of `layout` direction to read in its own
    // direction, decided by its first letter with a direction: unchanged when that agrees with
    // `layout` or the text has no such letter, else embedded in its own direction.
    // Applying it twice changes nothing more.
    static QString directed(const QString& text, Qt::LayoutDirection layout);

    void drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& palette, bool enabled,
                      const QString& text, QPalette::ColorRole textRole = QPalette::NoRole) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
};

} // namespace quilkit
