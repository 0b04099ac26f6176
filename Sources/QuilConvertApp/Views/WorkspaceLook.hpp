#pragma once

#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/Tokens/QuilColor.hpp"

#include <QColor>
#include <QString>

#include <string>

class QAbstractScrollArea;
class QWidget;

namespace quilconvert {

// The converter's share of the design kit: its accent (the deep cobalt palette's) and the few
// line shapes every workspace view builds. GUI thread only.
struct WorkspaceLook {
    static QColor accent(double opacity = 1.0);
    static QColor token(const quilkit::QuilColor& color, double opacity = 1.0);

    // A thin horizontal line in `borderSubtle`.
    static QWidget* divider(QWidget* parent = nullptr);
    // A thin vertical line `height` pixels high in `borderSubtle`.
    static QWidget* verticalDivider(int height, QWidget* parent = nullptr);

    // Makes a scroll area see-through with a thin, quiet scroll bar. Only the scroll bars get a
    // style sheet: one on the area would reach the fields inside and undo their glass look.
    static void styleScrollArea(QAbstractScrollArea* area);

    static QString qt(const std::string& utf8) { return QString::fromStdString(utf8); }
};

} // namespace quilconvert
