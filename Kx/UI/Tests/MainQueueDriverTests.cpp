/*
 * Checks that blocks posted to the main dispatch queue run inside Qt event loops while a
 * MainQueueDriver exists. Each test enters a loop that a queued block quits, with a timer as a
 * fallback so that a failure ends instead of hanging.
 */
#include "Kx/UI/MainQueueDriver.hpp"
#include "Kx/UI/Tests/QtTestMain.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(MainQueueDriverTest, BlocksFromOtherThreadsRunInOrderInsideTheQtLoop) {
    testApplication();
    kx::MainQueueDriver driver;
    std::vector<int> ran;
    QEventLoop loop;
    std::thread poster([&] {
        for (int i = 0; i < 5; ++i) {
            platform::DispatchQueue::main()->async([&ran, i] { ran.push_back(i); });
        }
        // Posted last from the same thread, so the loop quits only after the five numbers,
        // provided that order is kept.
        platform::DispatchQueue::main()->async([&loop] { loop.quit(); });
    });
    // Only a bound: the loop quits from the main queue long before this.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    poster.join();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(MainQueueDriverTest, NestedEventLoopKeepsDrainingTheMainQueue) {
    testApplication();
    kx::MainQueueDriver driver;
    bool innerRan = false;
    QEventLoop outer;
    platform::DispatchQueue::main()->async([&] {
        QEventLoop inner;
        // Posted while the outer block is still running, so it can run only if the queue is
        // drained again from within that block. Otherwise the timer ends the inner loop and
        // innerRan stays false.
        platform::DispatchQueue::main()->async([&] {
            innerRan = true;
            inner.quit();
        });
        QTimer::singleShot(10000, &inner, &QEventLoop::quit);
        inner.exec();
        outer.quit();
    });
    QTimer::singleShot(10000, &outer, &QEventLoop::quit);
    outer.exec();
    EXPECT_TRUE(innerRan);
}

}  // namespace
