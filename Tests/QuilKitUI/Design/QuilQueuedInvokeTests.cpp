#include "QuilKit/Design/QuilQueuedInvoke.hpp"

#include "Support/StillRunningThread.hpp"

#include <QCoreApplication>
#include <QObject>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace quilkit;

TEST(QuilQueuedInvoke, RunsOnTheReceiversThreadLaterInOrderWithWhatTheSenderMade) {
    QObject receiver;
    std::vector<std::string> seen;
    bool allOnGuiThread = true;
    // Each call owns a string the worker made, read on the GUI thread while the worker still runs.
    quiltest::StillRunningThread worker([&] {
        for (int i = 0; i < 3; ++i) {
            auto text = std::make_unique<std::string>("call " + std::to_string(i));
            invokeQueued(&receiver, [&, text = std::move(text)] {
                allOnGuiThread = allOnGuiThread && QThread::currentThread() == qApp->thread();
                seen.push_back(*text);
            });
        }
    });
    ASSERT_TRUE(worker.waitUntilWorkDone());
    EXPECT_TRUE(QTest::qWaitFor([&] { return seen.size() == 3; }, 30000));
    EXPECT_EQ(seen, (std::vector<std::string>{"call 0", "call 1", "call 2"}));
    EXPECT_TRUE(allOnGuiThread);
}

TEST(QuilQueuedInvoke, NeverRunsInsideTheCall) {
    QObject receiver;
    bool ran = false;
    EXPECT_TRUE(invokeQueued(&receiver, [&] { ran = true; }));
    EXPECT_FALSE(ran);
    QCoreApplication::processEvents();
    EXPECT_TRUE(ran);
}

TEST(QuilQueuedInvoke, ACallWithoutAReceiverOrWhoseReceiverWentIsReleasedUnrun) {
    auto held = std::make_shared<int>(7);
    bool ran = false;

    // Refused at once: released before invokeQueued returns.
    EXPECT_FALSE(invokeQueued(static_cast<QObject*>(nullptr), [&ran, held] { ran = true; }));
    EXPECT_EQ(held.use_count(), 1);

    // Queued for a receiver destroyed before the loop runs: released with it, never run.
    auto receiver = std::make_unique<QObject>();
    EXPECT_TRUE(invokeQueued(receiver.get(), [&ran, held] { ran = true; }));
    EXPECT_EQ(held.use_count(), 2);
    receiver.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_FALSE(ran);
}
