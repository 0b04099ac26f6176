/*
 * Tests the single-instance channel. A first launch binds a Unix socket in a lumigrove folder
 * under XDG_RUNTIME_DIR and emits argumentsReceived for what later launches send, while those
 * later launches hand their arguments over and end. Cross-process cases run a helper binary
 * through QProcess. In-process cases put the possibly waiting sender on a std::thread while the
 * main thread pumps Qt events, so the primary can read. The wire format is tested on its own: a
 * big-endian length header, then a count and length-prefixed UTF-8 arguments, each with a limit.
 */
#include "QuilKit/UI/Window/QuilSingleInstanceChannel.hpp"

#include "Support/TestEnvironment.hpp"

#include <QDeadlineTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QtEndian>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace quilkit;

namespace {

// Every test gets a runtime folder of its own, so no socket of another test is ever found.
class SingleInstanceChannelTest : public ::testing::Test {
protected:
    quiltest::TempDir runtime;
    // Declared after runtime, so the variable points at a folder that already exists and is
    // restored before that folder is removed.
    quiltest::ScopedEnv runtimeVariable{"XDG_RUNTIME_DIR", runtime.path().c_str()};

    // Lets the event loop run until `condition` holds or 20 s (loaded machines) have passed.
    static bool pumpUntil(const std::function<bool()>& condition) {
        QDeadlineTimer deadline(20000);
        while (!condition() && !deadline.hasExpired()) {
            // qWait processes Qt events between checks, which is how a primary channel living on
            // this thread gets to read its socket.
            QTest::qWait(10);
        }
        // The condition is checked once more, so a result reached just as the 20 s run out still
        // counts.
        return condition();
    }

    // Runs the helper binary named by QUIL_REOPEN_CHILD_PATH and returns its exit code, or -1 when
    // it did not exit normally, so a crash is never taken for a code.
    static int runChild(QProcess& child, const QStringList& arguments) {
        child.start(QStringLiteral(QUIL_REOPEN_CHILD_PATH), arguments);
        EXPECT_TRUE(pumpUntil([&] { return child.state() == QProcess::NotRunning; }));
        return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    }
};

TEST_F(SingleInstanceChannelTest, LaterLaunchHandsOverItsArgumentsAndEndsWithZero) {
    QuilSingleInstanceChannel primary(QStringLiteral("com.lumigrove.reopen-test"));
    ASSERT_TRUE(primary.becomePrimary());
    ASSERT_TRUE(primary.isListening());
    QSignalSpy received(&primary, &QuilSingleInstanceChannel::argumentsReceived);

    QProcess child;
    // A space in a path, an option, an empty string and non-ASCII text must all arrive unchanged
    // and in order.
    const QStringList handed{QStringLiteral("/tmp/a b.mov"), QStringLiteral("--flag"), QString(),
                             QStringLiteral("çğıöşü ✓")};
    // On a failed exit code, the helper's stderr is printed with the failure.
    EXPECT_EQ(runChild(child, QStringList{QStringLiteral("send"), QStringLiteral("com.lumigrove.reopen-test")} + handed), 0)
        << child.readAllStandardError().toStdString();
    ASSERT_TRUE(pumpUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received.at(0).at(0).toStringList(), handed);

    // A launch with no arguments is a plain reopen.
    EXPECT_EQ(runChild(child, {QStringLiteral("send"), QStringLiteral("com.lumigrove.reopen-test")}), 0);
    ASSERT_TRUE(pumpUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received.at(1).at(0).toStringList(), QStringList());
}

TEST_F(SingleInstanceChannelTest, FirstLaunchWithoutARunningInstanceListensItself) {
    QProcess child;
    // No channel in this process holds the identifier, so the helper finds no primary; the test
    // expects 2 from it, not the 0 of a launch that handed over.
    EXPECT_EQ(runChild(child, {QStringLiteral("send"), QStringLiteral("com.lumigrove.alone")}), 2);
}

TEST_F(SingleInstanceChannelTest, SocketAndFolderGiveGroupAndOthersNoAccess) {
    QuilSingleInstanceChannel primary(QStringLiteral("com.lumigrove.modes"));
    ASSERT_TRUE(primary.becomePrimary());
    const std::filesystem::path socket = primary.socketPath().toStdString();
    EXPECT_EQ(socket.parent_path(), runtime.path() / "lumigrove");

    struct stat folder {};
    // lstat rather than stat, so a symbolic link in place of the folder or socket is seen as a
    // link and fails the type checks.
    ASSERT_EQ(::lstat(socket.parent_path().c_str(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    // Exactly 0700: the owner has every right, group and others none.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    struct stat file {};
    ASSERT_EQ(::lstat(socket.c_str(), &file), 0);
    EXPECT_TRUE(S_ISSOCK(file.st_mode));
    // 077 masks the group and other bits, which must all be clear; the next check only asks that
    // some owner bit is set.
    EXPECT_EQ(file.st_mode & 077, 0u);
    EXPECT_NE(file.st_mode & 0700, 0u);
}

TEST_F(SingleInstanceChannelTest, SecondChannelFindsTheFirstAndItsSocketGoesWithIt) {
    const QString identifier = QStringLiteral("com.lumigrove.same-process");
    auto first = std::make_unique<QuilSingleInstanceChannel>(identifier);
    ASSERT_TRUE(first->becomePrimary());
    QSignalSpy received(first.get(), &QuilSingleInstanceChannel::argumentsReceived);

    QuilSingleInstanceChannel second(identifier);
    EXPECT_FALSE(second.becomePrimary());
    EXPECT_FALSE(second.becomePrimary()) << "the first answer stands";
    EXPECT_FALSE(second.isListening());
    bool sent = false;
    // sendToPrimary can wait for the primary, which reads only while this thread pumps events, so
    // the send runs on a thread of its own; sent is read only after join.
    std::thread sender([&] { sent = second.sendToPrimary({QStringLiteral("x")}); });
    EXPECT_TRUE(pumpUntil([&] { return received.size() == 1; }));
    sender.join();
    EXPECT_TRUE(sent);

    // Destroying first releases the identifier, so a new channel can become primary and listen.
    first.reset();
    QuilSingleInstanceChannel third(identifier);
    EXPECT_TRUE(third.becomePrimary());
    EXPECT_TRUE(third.isListening());
}

TEST_F(SingleInstanceChannelTest, LaterLaunchWaitsForAnAppStillStarting) {
    const QString identifier = QStringLiteral("com.lumigrove.starting");
    QuilSingleInstanceChannel first(identifier);
    ASSERT_TRUE(first.becomePrimary());
    QSignalSpy received(&first, &QuilSingleInstanceChannel::argumentsReceived);

    QuilSingleInstanceChannel second(identifier);
    ASSERT_FALSE(second.becomePrimary());
    std::atomic<bool> sent = false;
    std::thread sender([&] { sent = second.sendToPrimary({QStringLiteral("/tmp/late.jpg")}); });
    // The running app builds its window before its event loop reads the socket.
    std::this_thread::sleep_for(std::chrono::seconds(7));
    // During the 7 s sleep no event was pumped, so the primary read nothing; the send must still
    // have been waiting, and only now is it read.
    EXPECT_TRUE(pumpUntil([&] { return received.size() == 1; }));
    sender.join();
    EXPECT_TRUE(sent) << "the launch gave up on an app that was only starting";
}

TEST_F(SingleInstanceChannelTest, ALaterLaunchHandsOverOrRunsInPlaceOfAnInstanceThatEnds) {
    const QString identifier = QStringLiteral("com.lumigrove.ending");
    struct Case {
        const char* what;
        // Whether the instance ends without reading, or stops listening first (as when quitting).
        bool stopsListeningFirst;
    };
    // In both cases the primary ends without ever reading the launch's message; only whether
    // stopListening comes first differs.
    for (const Case c : {Case{"ends with the message unread", false}, Case{"stops listening, then ends", true}}) {
        SCOPED_TRACE(c.what);
        auto first = std::make_unique<QuilSingleInstanceChannel>(identifier);
        ASSERT_TRUE(first->becomePrimary());
        QuilSingleInstanceChannel later(identifier);
        ASSERT_FALSE(later.becomePrimary());

        // Stays -1 until the launch thread stores its HandOver result, cast to int for the atomic.
        std::atomic<int> outcome = -1;
        std::thread launch(
            [&] { outcome = static_cast<int>(later.handOverOrBecomePrimary({QStringLiteral("/tmp/a.jpg")})); });
        // The launch has connected and written by now; the instance, busy ending, reads nothing.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (c.stopsListeningFirst) {
            first->stopListening();
            EXPECT_FALSE(first->isListening());
        }
        // Destroying first while the launch still waits is what the launch must notice before
        // taking over the identifier itself.
        first.reset();
        launch.join();
        EXPECT_EQ(outcome.load(), static_cast<int>(QuilSingleInstanceChannel::HandOver::becamePrimary))
            << "the launch gave up instead of running in place of the instance that ended";
        EXPECT_TRUE(later.isListening());
    }

    // With an instance that answers, the arguments are handed over as ever.
    QuilSingleInstanceChannel primary(identifier);
    ASSERT_TRUE(primary.becomePrimary());
    QSignalSpy received(&primary, &QuilSingleInstanceChannel::argumentsReceived);
    QuilSingleInstanceChannel later(identifier);
    ASSERT_FALSE(later.becomePrimary());
    std::atomic<int> outcome = -1;
    std::thread launch(
        [&] { outcome = static_cast<int>(later.handOverOrBecomePrimary({QStringLiteral("/tmp/b.jpg")})); });
    // Here the primary pumps events and reads the message, so the launch ends as taken and does
    // not listen itself.
    EXPECT_TRUE(pumpUntil([&] { return received.size() == 1; }));
    launch.join();
    EXPECT_EQ(outcome.load(), static_cast<int>(QuilSingleInstanceChannel::HandOver::taken));
    EXPECT_FALSE(later.isListening());
}

TEST_F(SingleInstanceChannelTest, SocketLeftByACrashedInstanceIsReplaced) {
    QuilSingleInstanceChannel channel(QStringLiteral("com.lumigrove.stale"));
    // socketPath is known before becomePrimary, so the leftover socket is planted exactly where
    // the channel will look.
    const std::string path = channel.socketPath().toStdString();
    // A bound socket nobody listens on any more, as a killed instance leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // bind creates the socket file; with no listen and the descriptor closed, connecting to the
    // path is refused while the file stays.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(std::filesystem::exists(path));

    // becomePrimary must replace the unanswered file and listen on the path.
    EXPECT_TRUE(channel.becomePrimary());
    EXPECT_TRUE(channel.isListening());
}

TEST_F(SingleInstanceChannelTest, LaunchesAtOnceLeaveExactlyOneInstance) {
    constexpr int launches = 4;
    std::vector<std::unique_ptr<QProcess>> children;
    for (int i = 0; i < launches; ++i) {
        auto child = std::make_unique<QProcess>();
        // All four launches start before any is waited on, so they race for one identifier; each
        // gets the count of the other launches and a label of its own.
        child->start(QStringLiteral(QUIL_REOPEN_CHILD_PATH),
                     {QStringLiteral("race"), QStringLiteral("com.lumigrove.race"), QString::number(launches - 1),
                      QStringLiteral("launch-%1").arg(i)});
        children.push_back(std::move(child));
    }
    int primaries = 0;
    QStringList handedOver;
    for (int i = 0; i < launches; ++i) {
        QProcess& child = *children[static_cast<std::size_t>(i)];
        ASSERT_TRUE(child.waitForFinished(30000)) << "launch " << i << " never ended";
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
        // A launch that became primary prints "primary" first and then, one per line, what it
        // received.
        const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        if (!lines.isEmpty() && lines.first() == QLatin1String("primary")) {
            ++primaries;
            handedOver = lines.mid(1);
        }
    }
    EXPECT_EQ(primaries, 1);
    // The one primary must list three lines, one from each other launch.
    EXPECT_EQ(handedOver.size(), launches - 1);
}

TEST_F(SingleInstanceChannelTest, UnsafeFolderMeansRunningAloneWithoutListening) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> prepare;
    };
    // Each case puts something other than a private folder where the channel's folder belongs.
    const std::vector<Case> cases{
        {"others may enter it",
         [](const std::filesystem::path& folder) {
             std::filesystem::create_directory(folder);
             ::chmod(folder.c_str(), 0755);
         }},
        {"a link to another folder",
         [this](const std::filesystem::path& folder) {
             // The link target is a 0700 folder in the fixture's runtime folder, so it is the link
             // itself that the channel refuses.
             std::filesystem::create_directory(runtime / "elsewhere");
             ::chmod((runtime / "elsewhere").c_str(), 0700);
             std::filesystem::create_directory_symlink(runtime / "elsewhere", folder);
         }},
        {"a plain file", [](const std::filesystem::path& folder) { quiltest::writeFile(folder, "x"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh base folder, and this ScopedEnv overrides the fixture's variable
        // until the iteration ends.
        quiltest::TempDir base;
        quiltest::ScopedEnv variable("XDG_RUNTIME_DIR", base.path().c_str());
        c.prepare(base / "lumigrove");
        QuilSingleInstanceChannel channel(QStringLiteral("com.lumigrove.unsafe"));
        // With such a folder the channel runs alone: becomePrimary still answers true, but nothing
        // listens and sending fails.
        EXPECT_TRUE(channel.becomePrimary());
        EXPECT_FALSE(channel.isListening());
        EXPECT_FALSE(channel.sendToPrimary({}));
    }
}

TEST_F(SingleInstanceChannelTest, IdentifierNeverLeavesTheFolder) {
    // A traversal, a bare "..", an empty identifier, and a slash with a newline must all map to
    // one file name inside the folder.
    for (const QString& identifier : {QStringLiteral("../../etc/x"), QStringLiteral(".."), QString(),
                                      QStringLiteral("a/b\nc")}) {
        QuilSingleInstanceChannel channel(identifier);
        const std::filesystem::path path = channel.socketPath().toStdString();
        EXPECT_EQ(path.parent_path(), runtime.path() / "lumigrove") << path;
        EXPECT_EQ(path.filename().string().find('/'), std::string::npos);
    }
}

TEST(SingleInstanceWire, EncodesWithinLimitsAndRefusesMore) {
    QStringList back;
    const QStringList arguments{QStringLiteral("a"), QString(), QStringLiteral("ü ✓")};
    // encode and decode must round-trip, keeping an empty string and non-ASCII text.
    ASSERT_TRUE(QuilSingleInstanceChannel::decode(QuilSingleInstanceChannel::encode(arguments), back));
    EXPECT_EQ(back, arguments);

    // Each 'x' is one UTF-8 byte, so this string is exactly maxArgumentBytes long; one more
    // character is refused, and refusal shows as an empty result.
    const QString longest(QuilSingleInstanceChannel::maxArgumentBytes, u'x');
    EXPECT_FALSE(QuilSingleInstanceChannel::encode({longest}).isEmpty());
    EXPECT_TRUE(QuilSingleInstanceChannel::encode({longest + u'x'}).isEmpty());
    // One argument over maxArguments is refused even though every argument is empty.
    EXPECT_TRUE(QuilSingleInstanceChannel::encode(QStringList(QuilSingleInstanceChannel::maxArguments + 1, QString()))
                    .isEmpty());
    EXPECT_TRUE(QuilSingleInstanceChannel::encode(QStringList(20, longest)).isEmpty()) << "over the message limit";
}

TEST(SingleInstanceWire, RefusesMalformedMessages) {
    // Builds the 4-byte big-endian field the format uses for lengths and counts.
    auto be = [](quint32 v) {
        QByteArray out(4, '\0');
        qToBigEndian(v, out.data());
        return out;
    };
    // Prefixes a body with its true length, so only the body can be wrong.
    auto message = [&](const QByteArray& body) { return be(static_cast<quint32>(body.size())) + body; };
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // As the cases show, a message is a length header, then a body holding an argument count and,
    // for each argument, a length and its bytes.
    const std::vector<Case> cases{
        {"empty", QByteArray()},
        {"length says more than there is", be(12) + be(0)},
        {"trailing bytes", message(be(0) + "z")},
        {"count above the limit", message(be(QuilSingleInstanceChannel::maxArguments + 1))},
        {"argument runs past the end", message(be(1) + be(10) + "abc")},
        {"not UTF-8", message(be(1) + be(2) + "\xc3\x28")},
        {"holds a NUL", message(be(1) + be(3) + QByteArray("a\0b", 3))},
        {"over the message limit", be(QuilSingleInstanceChannel::maxMessageBytes + 1) + be(0)},
    };
    for (const Case& c : cases) {
        // The output starts non-empty, so the test can see that a refused message leaves it
        // untouched.
        QStringList out{QStringLiteral("untouched")};
        EXPECT_FALSE(QuilSingleInstanceChannel::decode(c.bytes, out)) << c.name;
        EXPECT_EQ(out, QStringList{QStringLiteral("untouched")}) << c.name;
    }
}

TEST_F(SingleInstanceChannelTest, ListenerDropsAnOversizedMessageUnanswered) {
    QuilSingleInstanceChannel primary(QStringLiteral("com.lumigrove.oversized"));
    ASSERT_TRUE(primary.becomePrimary());
    QSignalSpy received(&primary, &QuilSingleInstanceChannel::argumentsReceived);
    const std::string path = primary.socketPath().toStdString();

    // A raw client, so the header can claim any length the listener would never accept.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // The first four bytes are the length header, 0x7fffffff, which the test expects the listener
    // to refuse as oversized; four body bytes follow.
    const unsigned char header[] = {0x7f, 0xff, 0xff, 0xff, 0, 0, 0, 1};
    ASSERT_EQ(::write(fd, header, sizeof header), static_cast<ssize_t>(sizeof header));
    char answer = 0;
    ssize_t got = -1;
    // recv without blocking: 0 means the listener closed the connection, any failure other than
    // EAGAIN or EWOULDBLOCK means it was reset, and either ends the wait.
    EXPECT_TRUE(pumpUntil([&] {
        got = ::recv(fd, &answer, 1, MSG_DONTWAIT);
        return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    })) << "the listener never hung up";
    EXPECT_LE(got, 0) << "no answer is sent";
    ::close(fd);
    EXPECT_EQ(received.size(), 0);
}

TEST(SingleInstancePeer, SameUserIsRecognisedAndNoSocketIsNobody) {
    int pair[2];
    // Both ends of a socketpair belong to this process, so the peer must be the same user.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_TRUE(QuilSingleInstanceChannel::peerIsSameUser(pair[0]));
    ::close(pair[0]);
    ::close(pair[1]);
    // -1 is no socket at all, which must not count as the same user.
    EXPECT_FALSE(QuilSingleInstanceChannel::peerIsSameUser(-1));
}

} // namespace
