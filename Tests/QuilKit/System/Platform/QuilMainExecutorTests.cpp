/*
 * Exercises QuilManualExecutor, which queues tasks until drain runs them, and QuilMainExecutor,
 * which runs work synchronously on a serial executor or on whichever executor is installed. The
 * tests check task order, isCurrent inside and outside a task, nested sync calls, exceptions
 * crossing sync, and restoring the default executor with install(nullptr).
 */
#include "QuilKit/System/Platform/QuilMainExecutor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace quilkit;

TEST(QuilManualExecutor, RunsNothingUntilDrainedThenAllInOrderIncludingLatePosts) {
    QuilManualExecutor executor;
    std::vector<int> order;
    executor.post([&] { order.push_back(1); });
    executor.post([&] {
        order.push_back(2);
        EXPECT_TRUE(executor.isCurrent());
        executor.post([&] { order.push_back(3); });
    });
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(executor.pendingCount(), 2u);
    EXPECT_FALSE(executor.isCurrent());
    // drain runs tasks posted while it is draining, so it counts the two queued tasks plus the
    // late one: 3.
    EXPECT_EQ(executor.drain(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(QuilMainExecutor, SyncWaitsPassesErrorsOnAndRunsInlineOnItsOwnThread) {
    auto executor = std::make_shared<QuilSerialExecutor>("test.main");
    std::atomic<bool> ran = false;
    // sync blocks until the body finishes, so ran can be checked right after the call returns.
    QuilMainExecutor::sync(*executor, [&] {
        EXPECT_TRUE(executor->isCurrent());
        // A nested sync on the executor's own thread must not wait for itself.
        QuilMainExecutor::sync(*executor, [&] { ran = true; });
    });
    EXPECT_TRUE(ran);
    // An exception thrown in the body is raised again in the calling thread.
    EXPECT_THROW(QuilMainExecutor::sync(*executor, [] { throw std::runtime_error("boom"); }),
                 std::runtime_error);
}

TEST(QuilMainExecutor, InstalledExecutorReplacesTheDefaultUntilReset) {
    auto manual = std::make_shared<QuilManualExecutor>();
    QuilMainExecutor::install(manual);
    bool ran = false;
    QuilMainExecutor::post([&] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_EQ(manual->drain(), 1u);
    EXPECT_TRUE(ran);

    // Installing nullptr falls back to a default executor that is not the manual one, and sync on
    // it runs without any draining.
    QuilMainExecutor::install(nullptr);
    EXPECT_NE(QuilMainExecutor::shared(), manual);
    std::atomic<bool> defaultRan = false;
    QuilMainExecutor::sync([&] { defaultRan = true; });
    EXPECT_TRUE(defaultRan);
}
