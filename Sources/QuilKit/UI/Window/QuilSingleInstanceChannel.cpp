#include "QuilKit/UI/Window/QuilSingleInstanceChannel.hpp"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quilkit {
namespace {

constexpr int connectTimeoutMs = 2000;
constexpr int exchangeTimeoutMs = 5000;
// A later launch may find the running app still starting: it listens from the first moment, so no
// second one can start beside it, but reads its socket only once its window is built and the files
// it was opened with are queued, which took more than 5 s with 200 files on a busy machine.
constexpr int answerTimeoutMs = 30000;
// A listener never waits long for a client that stops sending, and never serves many at once.
constexpr int readTimeoutMs = 5000;
constexpr int maxConcurrentClients = 16;
constexpr char acknowledgement = 'K';

void warn(const std::string& text) { std::cerr << "single instance: " << text << '\n'; }

// The folder the sockets live in, created 0700; empty when it cannot be made safe. A folder
// that belongs to someone else, or that others may enter, is never used or repaired: anything
// already inside it could be theirs.
QString privateFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = runtime != nullptr && runtime[0] == '/'
                             ? std::string(runtime) + "/lumigrove"
                             : QDir::tempPath().toStdString() + "/lumigrove-" + std::to_string(geteuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        warn("cannot create " + folder + ": " + std::strerror(errno));
        return {};
    }
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) {
        warn("cannot inspect " + folder + ": " + std::strerror(errno));
        return {};
    }
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
        warn(folder + " is not a private folder of this user; running without a reopen channel");
        return {};
    }
    return QString::fromStdString(folder);
}

QString fileStem(const QString& identifier) {
    QString stem;
    for (const QChar c : identifier) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                           c == u'.' || c == u'_' || c == u'-';
        stem += plain ? c : QChar(u'_');
    }
    // "." and ".." would name folders, not files.
    if (stem.isEmpty() || stem == QLatin1String(".") || stem == QLatin1String("..")) {
        stem = QString(std::max<qsizetype>(1, stem.size()), u'_');
    }
    return stem;
}

bool fitsSocketAddress(const QString& path) {
    return static_cast<std::size_t>(QFile::encodeName(path).size()) < sizeof(sockaddr_un::sun_path);
}

void appendBigEndian(QByteArray& out, quint32 value) {
    const quint32 wire = qToBigEndian(value);
    out.append(reinterpret_cast<const char*>(&wire), sizeof wire);
}

quint32 readBigEndian(const QByteArray& in, qsizetype at) {
    return qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(in.constData() + at));
}

} // namespace

QuilSingleInstanceChannel::QuilSingleInstanceChannel(const QString& identifier, QObject* parent)
    : QObject(parent), identifier_(fileStem(identifier)) {}

QuilSingleInstanceChannel::~QuilSingleInstanceChannel() {
    if (server_) {
        // Removes the socket file, so the next launch listens without waiting.
        server_->close();
    }
}

bool QuilSingleInstanceChannel::isListening() const { return server_ && server_->isListening(); }

QString QuilSingleInstanceChannel::socketPath() const {
    const QString folder = folder_.isEmpty() ? privateFolder() : folder_;
    return folder.isEmpty() ? QString() : folder + u'/' + identifier_ + QStringLiteral(".socket");
}

bool QuilSingleInstanceChannel::becomePrimary() {
    if (decided_) {
        return primary_;
    }
    decided_ = true;
    primary_ = true;
    folder_ = privateFolder();
    if (folder_.isEmpty()) {
        return true;
    }
    const QString path = socketPath();
    if (!fitsSocketAddress(path)) {
        warn(path.toStdString() + " is too long for a socket address; running without a reopen channel");
        return true;
    }

    // Deciding and listening happen under one lock, so two launches at once cannot both find no
    // listener and both listen; the second one waits and then finds the first.
    QLockFile lock(folder_ + u'/' + identifier_ + QStringLiteral(".lock"));
    const bool locked = lock.tryLock(exchangeTimeoutMs);

    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(connectTimeoutMs) && peerIsSameUser(static_cast<int>(probe.socketDescriptor()))) {
        probe.abort();
        primary_ = false;
        return false;
    }
    probe.abort();
    if (!locked) {
        warn("cannot take the lock " + (folder_ + u'/' + identifier_ + QStringLiteral(".lock")).toStdString() +
             "; running without a reopen channel");
        return true;
    }

    // Nobody answers: whatever is at the path was left by an instance that ended.
    QLocalServer::removeServer(path);
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    server->setMaxPendingConnections(maxConcurrentClients);
    if (!server->listen(path)) {
        warn("cannot listen on " + path.toStdString() + ": " + server->errorString().toStdString());
        return true;
    }
    connect(server.get(), &QLocalServer::newConnection, this, &QuilSingleInstanceChannel::acceptConnections);
    server_ = std::move(server);
    return true;
}

void QuilSingleInstanceChannel::acceptConnections() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        socket->setParent(this);
        const int clients = static_cast<int>(findChildren<QLocalSocket*>(Qt::FindDirectChildrenOnly).size());
        if (clients > maxConcurrentClients || !peerIsSameUser(static_cast<int>(socket->socketDescriptor()))) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(readTimeoutMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        // Data may have arrived with the connection.
        if (socket->bytesAvailable() > 0) {
            readFrom(socket);
        }
    }
}

void QuilSingleInstanceChannel::readFrom(QLocalSocket* socket) {
    QByteArray buffer = socket->property("quilBuffer").toByteArray();
    const qsizetype limit = 4 + maxMessageBytes;
    buffer += socket->read(limit + 1 - buffer.size());
    auto drop = [socket] {
        socket->abort();
        socket->deleteLater();
    };
    if (buffer.size() >= 4) {
        const quint32 length = readBigEndian(buffer, 0);
        if (length > static_cast<quint32>(maxMessageBytes) || buffer.size() > 4 + static_cast<qsizetype>(length)) {
            drop();
            return;
        }
        if (buffer.size() == 4 + static_cast<qsizetype>(length)) {
            QStringList arguments;
            if (!decode(buffer, arguments)) {
                drop();
                return;
            }
            socket->setProperty("quilBuffer", QVariant());
            socket->disconnect(this);
            socket->write(&acknowledgement, 1);
            // Out now, not from the event loop: a receiver may end the program on this signal.
            socket->flush();
            socket->disconnectFromServer();
            Q_EMIT argumentsReceived(arguments);
            return;
        }
    }
    socket->setProperty("quilBuffer", buffer);
}

bool QuilSingleInstanceChannel::sendToPrimary(const QStringList& arguments) {
    return exchange(arguments, QDeadlineTimer(answerTimeoutMs)) == Exchange::taken;
}

QuilSingleInstanceChannel::HandOver QuilSingleInstanceChannel::handOverOrBecomePrimary(const QStringList& arguments) {
    const QDeadlineTimer deadline(answerTimeoutMs);
    while (true) {
        switch (exchange(arguments, deadline)) {
        case Exchange::taken:
            return HandOver::taken;
        case Exchange::failed:
            return HandOver::failed;
        case Exchange::listenerGone:
            break;
        }
        // The instance ended (or is ending) with the message unread: the launch decides again,
        // under the lock, with any other launch that found it gone.
        if (deadline.hasExpired()) {
            return HandOver::failed;
        }
        decided_ = false;
        if (becomePrimary()) {
            return HandOver::becamePrimary;
        }
        // The socket of an instance still ending may linger a moment; give it time to go.
        QThread::msleep(20);
    }
}

void QuilSingleInstanceChannel::stopListening() {
    if (server_) {
        server_->close();
        server_.reset();
    }
}

QuilSingleInstanceChannel::Exchange QuilSingleInstanceChannel::exchange(const QStringList& arguments,
                                                                        const QDeadlineTimer& deadline) {
    const QByteArray message = encode(arguments);
    const QString path = socketPath();
    if (message.isEmpty() || path.isEmpty() || !fitsSocketAddress(path)) {
        return Exchange::failed;
    }
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(connectTimeoutMs)) {
        return Exchange::listenerGone;
    }
    if (!peerIsSameUser(static_cast<int>(socket.socketDescriptor()))) {
        return Exchange::failed;
    }
    // The connection closed before an answer came: the listener has ended. (One that refuses a
    // message closes it too, but then the next exchange finds it still there.)
    const auto stopped = [&socket, &deadline] {
        return deadline.hasExpired() || socket.state() == QLocalSocket::ConnectedState ? Exchange::failed
                                                                                       : Exchange::listenerGone;
    };
    socket.write(message);
    while (socket.bytesToWrite() > 0) {
        if (deadline.hasExpired() || !socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
            return stopped();
        }
    }
    while (socket.bytesAvailable() < 1) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            return stopped();
        }
    }
    char answer = 0;
    return socket.read(&answer, 1) == 1 && answer == acknowledgement ? Exchange::taken : Exchange::failed;
}

QByteArray QuilSingleInstanceChannel::encode(const QStringList& arguments) {
    if (arguments.size() > maxArguments) {
        return {};
    }
    QByteArray body;
    appendBigEndian(body, static_cast<quint32>(arguments.size()));
    for (const QString& argument : arguments) {
        const QByteArray bytes = argument.toUtf8();
        if (bytes.size() > maxArgumentBytes || body.size() + 4 + bytes.size() > maxMessageBytes) {
            return {};
        }
        appendBigEndian(body, static_cast<quint32>(bytes.size()));
        body += bytes;
    }
    QByteArray message;
    appendBigEndian(message, static_cast<quint32>(body.size()));
    return message + body;
}

bool QuilSingleInstanceChannel::decode(const QByteArray& message, QStringList& arguments) {
    if (message.size() < 8 || readBigEndian(message, 0) != static_cast<quint32>(message.size() - 4) ||
        message.size() - 4 > maxMessageBytes) {
        return false;
    }
    const quint32 count = readBigEndian(message, 4);
    if (count > static_cast<quint32>(maxArguments)) {
        return false;
    }
    QStringList decoded;
    qsizetype at = 8;
    for (quint32 i = 0; i < count; ++i) {
        if (message.size() - at < 4) {
            return false;
        }
        const quint32 length = readBigEndian(message, at);
        at += 4;
        if (length > static_cast<quint32>(maxArgumentBytes) || static_cast<qsizetype>(length) > message.size() - at) {
            return false;
        }
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString argument = utf8(QByteArrayView(message.constData() + at, length));
        // A command line never holds a NUL; one here is not an argument a launch could have had.
        if (utf8.hasError() || argument.contains(QChar(u'\0'))) {
            return false;
        }
        decoded.append(std::move(argument));
        at += length;
    }
    if (at != message.size()) {
        return false;
    }
    arguments = std::move(decoded);
    return true;
}

bool QuilSingleInstanceChannel::peerIsSameUser(int fd) {
    ucred credentials {};
    socklen_t size = sizeof credentials;
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials) {
        return false;
    }
    return credentials.uid == ::geteuid();
}

} // namespace quilkit
