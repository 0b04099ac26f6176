/*
 * Turns a scroll area's frame, background and scroll bars into the glass style. The handle colour
 * is read once from the `borderStrong` token and put into two style sheets, one per bar, so a
 * later change to the token reaches only areas styled after it.
 */
#include "QuilKit/Design/QuilGlassScrollBars.hpp"

#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"

#include <QAbstractScrollArea>
#include <QScrollBar>

namespace quilkit {

void quilGlassScrollBars(QAbstractScrollArea* area) {
    if (area == nullptr) {
        return;
    }
    area->setFrameShape(QFrame::NoFrame);
    area->setAutoFillBackground(false);
    // The viewport is a separate widget with its own background, so the area's setting alone would
    // still leave a filled rectangle behind the content.
    area->viewport()->setAutoFillBackground(false);
    // HexArgb keeps the token's opacity in the style sheet; the default name() would drop alpha
    // and give an opaque handle.
    const QString handle = quilColor(QuilGlassTokens::borderStrong()).name(QColor::HexArgb);
    // An 8 px bar with a 2 px margin leaves a 4 px handle, at least 24 px long. Zero-sized
    // add-line and sub-line remove the arrow buttons, and transparent pages hide the track.
    area->verticalScrollBar()->setStyleSheet(
        QStringLiteral("QScrollBar:vertical { background: transparent; width: 8px; margin: 2px; }"
                       "QScrollBar::handle:vertical { background: %1; border-radius: 2px; min-height: 24px; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
            .arg(handle));
    area->horizontalScrollBar()->setStyleSheet(
        QStringLiteral("QScrollBar:horizontal { background: transparent; height: 8px; margin: 2px; }"
                       "QScrollBar::handle:horizontal { background: %1; border-radius: 2px; min-width: 24px; }"
                       "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }"
                       "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: transparent; }")
            .arg(handle));
}

} // namespace quilkit
