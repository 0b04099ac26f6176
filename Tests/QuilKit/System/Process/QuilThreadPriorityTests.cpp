#include "QuilKit/System/Process/QuilProcessRunner.hpp"
#include "QuilKit/System/Process/QuilThreadPriority.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sched.h>
#include <string>
#include <thread>

namespace quiltest {
namespace {

using quilkit::QuilProcessRunner;
using quilkit::QuilThreadPriority;

// What a background thread starts runs at its priority too: its own threads and its children
// (an ffmpeg child is started exactly so). The calling thread is left alone.
TEST(QuilThreadPriority, ABackgroundThreadAndWhatItStartsYieldToTheMainThread) {
    const int mainNice = QuilThreadPriority::currentThreadNice();
    const int expected = std::min(19, mainNice + QuilThreadPriority::backgroundNiceIncrement);
    int threadNice = 0;
    int innerNice = 0;
    int policy = -1;
    std::string childNice;
    std::thread([&] {
        QuilThreadPriority::makeCurrentThreadBackground();
        QuilThreadPriority::makeCurrentThreadBackground();
        threadNice = QuilThreadPriority::currentThreadNice();
        policy = sched_getscheduler(0);
        std::thread([&] { innerNice = QuilThreadPriority::currentThreadNice(); }).join();
        const auto result = QuilProcessRunner::run("/usr/bin/nice", {}, std::nullopt, std::nullopt, true);
        childNice = result.stdoutString();
    }).join();
    EXPECT_EQ(threadNice, expected) << "idempotent: twice is once";
    EXPECT_EQ(policy, SCHED_BATCH);
    EXPECT_EQ(innerNice, expected);
    EXPECT_EQ(childNice, std::to_string(expected) + "\n");
    EXPECT_EQ(QuilThreadPriority::currentThreadNice(), mainNice);
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
}

} // namespace
} // namespace quiltest
