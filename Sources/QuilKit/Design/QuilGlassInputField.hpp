#pragma once

#include <QtGlobal>

class QWidget;

namespace quilkit {

// Gives a text field the glass look: no frame of its own, 12.5 px text in `textPrimary` (a font
// the caller already set stays), the padding inside, and a rounded `surface2` panel with a
// `borderSubtle` inner line behind the text; a disabled field is drawn at quilDisabledOpacity.
// Works on QLineEdit (text margins) and on the scroll-area editors (QTextEdit, QPlainTextEdit:
// viewport margins, so the text sits inside the padding); any other widget gets
// the panel and colours only. Calling it again restyles the field. GUI thread only.
void quilGlassInputField(QWidget* field, qreal cornerRadius = 8, qreal horizontalPadding = 10, qreal verticalPadding = 6);

} // namespace quilkit
