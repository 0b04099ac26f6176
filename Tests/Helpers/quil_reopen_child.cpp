// A later launch of a suite program, for the reopen-channel tests:
//   quil_reopen_child send <identifier> [argument ...]
//     hands the arguments to the running instance; exits 0 when it took them, 3 when not, and 2
//     when no instance was running (it would have become the instance itself).
//   quil_reopen_child race <identifier> <expected> [argument ...]
//     launched several times at once: the one that becomes the instance prints "primary", waits
//     (20 s at most) for <expected> hand-overs and prints each as one line of arguments joined by
//     "|"; the others hand their arguments over and exit as `send` does.

#include "QuilKit/UI/Window/QuilSingleInstanceChannel.hpp"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList all = app.arguments();
    if (all.size() < 3 || (all[1] != QLatin1String("send") && all[1] != QLatin1String("race")) || (all[1] == QLatin1String("race") && all.size() < 4)) {
        std::fprintf(stderr, "usage: quil_reopen_child send|race <identifier> [<expected>] [argument ...]\n");
        return 64;
    }
    const bool race = all[1] == QLatin1String("race");
    const int expected = race ? all[3].toInt() : 0;
    const QStringList arguments = all.mid(race ? 4 : 3);

    quilkit::QuilSingleInstanceChannel channel(all[2]);
    if (!channel.becomePrimary()) {
        return channel.sendToPrimary(arguments) ? 0 : 3;
    }
    if (!race) {
        return 2;
    }
    std::printf("primary\n");
    std::fflush(stdout);
    int received = 0;
    QObject::connect(&channel, &quilkit::QuilSingleInstanceChannel::argumentsReceived, &app,
                     [&](const QStringList& handed) {
                         std::printf("%s\n", handed.join(u'|').toUtf8().constData());
                         std::fflush(stdout);
                         if (++received >= expected) {
                             QCoreApplication::quit();
                         }
                     });
    QTimer::singleShot(20000, &app, [] { QCoreApplication::exit(4); });
    return expected == 0 ? 0 : app.exec();
}
