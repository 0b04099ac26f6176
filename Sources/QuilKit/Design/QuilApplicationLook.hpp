#pragma once

class QApplication;

namespace quilkit {

// How every program of ours draws its widgets, so the app, the gallery and the widget tests draw
// alike: Fusion under QuilTextDirectionStyle under QuilScrollingMenuStyle, and FreeType's stem
// darkening of CFF outlines kept off for as long as the program runs (a program that calls
// install() carries the override of FreeType's property setter below it). Colours stay each
// program's own. GUI thread only, after the QApplication exists.
class QuilApplicationLook {
public:
    static void install(QApplication& application);
};

} // namespace quilkit
