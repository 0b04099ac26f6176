#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QDeadlineTimer;
class QLocalServer;
class QLocalSocket;

namespace quilkit {

// One running instance per program and user. Launching the program again is how a person asks a
// running one to come forward or open files: the first process listens on a local socket named
// after the bundle identifier, and a later one hands its arguments over and ends.
//
// The socket lives in $XDG_RUNTIME_DIR/lumigrove (created 0700, refused when it belongs to
// someone else or others may enter it; without a usable runtime folder, <temp>/lumigrove-<uid>
// with the same checks) and is a file-system socket with access for the user only, never in the
// abstract namespace, where no permissions apply. Either side checks that the peer runs as the
// same user (SO_PEERCRED). Arguments are plain data: at most maxArguments of them, each at most
// maxArgumentBytes of valid UTF-8, maxMessageBytes in all; a message over a limit, or one that
// does not arrive within a few seconds, is dropped unanswered. Nothing received is ever run.
//
// GUI thread only (the one that owns the object), except sendToPrimary, which blocks and may run
// on any thread that owns no listening channel of the same identifier.
//
//     QuilSingleInstanceChannel channel(QString::fromStdString(bundle.identifier));
//     if (!channel.becomePrimary()) {
//         return channel.sendToPrimary(arguments) ? 0 : 1;
//     }
//     QObject::connect(&channel, &QuilSingleInstanceChannel::argumentsReceived, ...);
class QuilSingleInstanceChannel final : public QObject {
    Q_OBJECT
public:
    static constexpr int maxArguments = 4096;
    static constexpr int maxArgumentBytes = 64 * 1024;
    static constexpr int maxMessageBytes = 1024 * 1024;

    // Touches nothing yet. `identifier` names the socket; characters outside [A-Za-z0-9._-] are
    // written as "_", so no identifier leaves the folder.
    explicit QuilSingleInstanceChannel(const QString& identifier, QObject* parent = nullptr);
    ~QuilSingleInstanceChannel() override;

    QuilSingleInstanceChannel(const QuilSingleInstanceChannel&) = delete;
    QuilSingleInstanceChannel& operator=(const QuilSingleInstanceChannel&) = delete;

    // True when this process is to run as the program's one instance: it now listens, or no
    // channel can exist here (no safe folder, a path too long for a socket), in which case it runs
    // alone and says why on standard error. False when another instance of the same user answers
    // on the socket: hand the arguments over with sendToPrimary and end. Two launches at once
    // decide under a lock file next to the socket, so exactly one of them listens; a socket left
    // behind by an instance that crashed is replaced. Calling it again returns the first answer.
    bool becomePrimary();

    // Hands `arguments` to the listening instance and waits (a few seconds at most) until it has
    // taken them. False when none listens, the peer is not this user, the list is over a limit,
    // or no answer came in time. Blocks the calling thread.
    bool sendToPrimary(const QStringList& arguments);

    // What a later launch came to (handOverOrBecomePrimary).
    enum class HandOver { taken, becamePrimary, failed };
    // For a channel whose becomePrimary() said false: hands `arguments` over as sendToPrimary
    // does, but when the listening instance ends without taking them (it was quitting), decides
    // again, so the launch becomes the instance itself (becamePrimary: it now listens) or hands
    // them to whichever launch did. `failed` when the instance did not answer in time, the list
    // is over a limit or the peer is not this user. Blocks the calling thread.
    HandOver handOverOrBecomePrimary(const QStringList& arguments);

    // Closes the listener and removes the socket, so a later launch no longer finds this
    // instance (which is ending) and runs in its place. Harmless when not listening.
    void stopListening();

    // Whether becomePrimary() made this object the listener.
    bool isListening() const;
    // Where the socket is (or would be); empty when no safe folder exists.
    QString socketPath() const;

    // The wire form of one message, for the listener's decoder and tests: a 4-byte big-endian
    // length of the rest, a 4-byte big-endian count, then per argument a 4-byte big-endian byte
    // length and its UTF-8 bytes. Empty when the list is over a limit.
    static QByteArray encode(const QStringList& arguments);
    // Decodes a whole message (with its length prefix); false when it is malformed, not UTF-8 or
    // over a limit.
    static bool decode(const QByteArray& message, QStringList& arguments);
    // Whether the peer of the connected local socket `fd` runs as this process's user.
    static bool peerIsSameUser(int fd);

Q_SIGNALS:
    // A later launch handed over its arguments (possibly none). Emitted on the GUI thread.
    void argumentsReceived(const QStringList& arguments);

private:
    enum class Exchange { taken, listenerGone, failed };
    Exchange exchange(const QStringList& arguments, const QDeadlineTimer& deadline);
    void acceptConnections();
    void readFrom(QLocalSocket* socket);

    QString identifier_;
    QString folder_;
    std::unique_ptr<QLocalServer> server_;
    bool decided_ = false;
    bool primary_ = false;
};

} // namespace quilkit
