/*
 * Installs the GUI executor as the main executor, twice to show that a repeat is harmless. It then
 * checks that work posted from another thread runs later, on the Qt application thread, and in the
 * order it was posted.
 */
#include "QuilKit/UI/Window/QuilGuiExecutor.hpp"

#include "Support/SuiteSiblings.hpp"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace quilkit;

TEST(QuilGuiExecutor, RunsWorkPostedFromAnyThreadOnTheGuiThreadLater) {
    QuilGuiExecutor::installAsMain();
    QuilGuiExecutor::installAsMain();
    auto executor = QuilMainExecutor::shared();
    ASSERT_NE(dynamic_cast<QuilGuiExecutor*>(executor.get()), nullptr);
    EXPECT_TRUE(executor->isCurrent());

    std::atomic<bool> workerSawCurrent{true};
    std::vector<int> order;
    bool ranOnGuiThread = false;
    std::thread worker([&] {
        workerSawCurrent = executor->isCurrent();
        QuilMainExecutor::post([&] {
            ranOnGuiThread = QThread::currentThread() == qApp->thread();
            order.push_back(1);
        });
        QuilMainExecutor::post([&] { order.push_back(2); });
        // The throwing job is posted after the two that record their order. Whenever the event
        // loop reaches it, its exception must go no further than the executor.
        QuilMainExecutor::post([] { throw std::runtime_error("nobody is listening"); });
    });
    worker.join();
    EXPECT_FALSE(workerSawCurrent);
    EXPECT_TRUE(order.empty()); // never inside post
    ASSERT_TRUE(quiltest::waitUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_TRUE(ranOnGuiThread);
    QCoreApplication::processEvents(); // the throwing job ends quietly
}
