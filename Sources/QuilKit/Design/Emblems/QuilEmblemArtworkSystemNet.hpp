#pragma once

#include "QuilKit/Design/Emblems/QuilEmblemTone.hpp"
#include "QuilKit/Utilities/QuilAppIdentity.hpp"

class QPainter;

namespace quilkit {

// The emblems of the suite's system and network applications, one private routine per
// identity. Each draws in the design space with the tone's paints and keeps no state; any
// thread, one painter per thread.
class QuilEmblemArtworkSystemNet {
public:
    // Draws the identity's emblem and returns true when it belongs to this collection; returns
    // false, drawing nothing, for every other identity.
    static bool draw(QuilAppIdentity identity, QPainter& painter, const QuilEmblemTone& tone);

private:
    static void drawQuilClean(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilRAM(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilPulse(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilKill(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilVolt(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilDisplay(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilInput(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilAgentBrowser(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilRemote(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilLink(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilBeam(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilNet(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilDNS(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilProxy(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilTor(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilDownloader(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilTorrent(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilMan(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilTerm(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilDB(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilServe(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilPass(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilContainer(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilDisk(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilGit(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilWall(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilVM(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilPhone(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilRescue(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilSMART(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilVPN(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilBackup(QPainter& p, const QuilEmblemTone& t);
    static void drawQuilShield(QPainter& p, const QuilEmblemTone& t);
};

} // namespace quilkit
