#pragma once

class QAbstractScrollArea;

namespace quilkit {

// Makes a scroll area see-through (no frame, no filled viewport) with thin, quiet glass scroll bars:
// a `borderStrong` handle on no track, no arrow buttons. Only the scroll bars get a style sheet: one
// on the area would reach the fields inside and undo their glass look. GUI thread only.
void quilGlassScrollBars(QAbstractScrollArea* area);

} // namespace quilkit
