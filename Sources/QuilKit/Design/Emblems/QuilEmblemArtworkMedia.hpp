#pragma once

#include "QuilKit/Design/Emblems/QuilEmblemTone.hpp"

class QPainter;

namespace quilkit {

class QuilEmblemRenderer;

// The emblems of the suite's media applications. It has no dispatcher: the renderer calls each
// routine for its identity (and draws the studio's emblem itself). Each draws in the design
// space with the tone's paints and keeps no state; any thread, one painter per thread.
class QuilEmblemArtworkMedia {
    friend class QuilEmblemRenderer;

    static void drawQuilView(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilShot(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilCam(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilCut(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilPlay(QPainter& p, const QuilEmblemTone& t);
    // Two circling arrows around a diamond: the converter's own emblem.
    static void drawQuilConvert(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilPDF(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilRead(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilMixer(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilMusic(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilVoice(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilWave(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilCanvas(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilDesign(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilPhoto(QPainter& p, const QuilEmblemTone& t);
};

} // namespace quilkit
