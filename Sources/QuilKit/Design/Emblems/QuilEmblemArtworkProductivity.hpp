#pragma once

#include "QuilKit/Design/Emblems/QuilEmblemTone.hpp"
#include "QuilKit/Utilities/QuilAppIdentity.hpp"

class QPainter;

namespace quilkit {

// The emblems of the suite's productivity applications, one private routine per identity. Each
// draws in the design space with the tone's paints and keeps no state; any thread, one painter
// per thread.
class QuilEmblemArtworkProductivity {
public:
    // Draws the identity's emblem and returns true when it belongs to this collection; returns
    // false, drawing nothing, for every other identity.
    static bool draw(QuilAppIdentity identity, QPainter& painter, const QuilEmblemTone& tone);

private:
    static void drawQuilDesk(QPainter& p, const QuilEmblemTone& t);
    static void drawSnipFerry(QPainter& p, const QuilEmblemTone& t);
    static void drawTagWhisk(QPainter& p, const QuilEmblemTone& t);
    static void drawBenchOrder(QPainter& p, const QuilEmblemTone& t);
    static void drawHeapTitle(QPainter& p, const QuilEmblemTone& t);
    static void drawCatchLedge(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilLaunch(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilClip(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilPad(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilNotePlus(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilFind(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilFlow(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilStage(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilTab(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilPop(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilNotch(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilFocus(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilTask(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilWake(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilTweak(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilTools(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilUpdate(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilZip(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilMind(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilMail(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilSheet(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilFinder(QPainter& p, const QuilEmblemTone& t);
};

} // namespace quilkit
