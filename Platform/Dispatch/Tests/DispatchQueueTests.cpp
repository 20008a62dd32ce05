/*
 * Checks the ordering, blocking and thread rules of serial, global and main queues. Blocks given
 * to async run later, on the main queue only when the main thread drains it, while sync returns
 * the block's result once it has run. Several tests end with an empty sync as a barrier: when it
 * returns, the blocks queued earlier on that serial queue are finished and their plain, unlocked
 * data can be read. Syncs that would wait on themselves are death tests whose expected message
 * names the queue.
 */
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace platform;
using platform::testing::drainMainQueue;
using platform::testing::runMainQueueUntil;

TEST(DispatchQueue, SerialQueueRunsBlocksOneAtATimeInOrder) {
    auto queue = DispatchQueue::create("test.serial");
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> done{0};
    for (int i = 0; i < 500; ++i) {
        queue->async([&, i] {
            // fetch_add returns the old count, so anything but 0 means another block of this queue
            // is inside at the same moment.
            if (running.fetch_add(1) != 0) {
                overlapped = true;
            }
            order.push_back(i);  // only ever touched by this queue
            running.fetch_sub(1);
            done.fetch_add(1);
        });
    }
    queue->sync([] {});
    EXPECT_EQ(done.load(), 500);
    EXPECT_FALSE(overlapped.load());
    ASSERT_EQ(order.size(), 500u);
    for (int i = 0; i < 500; ++i) {
        EXPECT_EQ(order[i], i);
    }
}

TEST(DispatchQueue, AsyncFromManyThreadsKeepsEachThreadsOrder) {
    auto queue = DispatchQueue::create("test.producers");
    std::vector<std::pair<int, int>> seen;
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                queue->async([&, t, i] { seen.emplace_back(t, i); });
            }
        });
    }
    for (auto& producer : producers) {
        producer.join();
    }
    queue->sync([] {});
    ASSERT_EQ(seen.size(), 800u);
    // Blocks of different threads may mix freely, but the numbers of one thread must come as 0, 1,
    // 2 and so on; starting at -1 makes 0 the first one expected.
    int last[4] = {-1, -1, -1, -1};
    for (auto [t, i] : seen) {
        EXPECT_EQ(i, last[t] + 1);
        last[t] = i;
    }
}

TEST(DispatchQueue, SyncReturnsTheValueAndRunsAfterEarlierBlocks) {
    auto queue = DispatchQueue::create("test.sync");
    std::vector<int> order;
    queue->async([&] { order.push_back(1); });
    const int value = queue->sync([&] {
        order.push_back(2);
        return 42;
    });
    EXPECT_EQ(value, 42);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(DispatchQueue, SyncPassesExceptionsToTheCaller) {
    auto queue = DispatchQueue::create("test.throw");
    // The queue must give up its busy state while the exception passes through, or the next sync
    // would never get in.
    EXPECT_THROW(queue->sync([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
    // The queue is still usable afterwards.
    EXPECT_EQ(queue->sync([] { return 7; }), 7);
}

TEST(DispatchQueue, SyncBetweenTwoSerialQueuesDoesNotDeadlock) {
    auto outer = DispatchQueue::create("test.outer");
    auto inner = DispatchQueue::create("test.inner");
    // The calling thread holds `outer` while it enters `inner`. That is allowed because nobody
    // holds `inner` and waits for `outer`.
    const int value = outer->sync([&] { return inner->sync([] { return 5; }) + 1; });
    EXPECT_EQ(value, 6);
}

TEST(DispatchQueueDeathTest, SyncOntoTheRunningSerialQueueAborts) {
    // The threadsafe style runs the statement in a freshly started process. A bare fork copies
    // only the calling thread, which would leave out pool threads and could leave their locks held
    // for good.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The inner sync would wait for a block that cannot end before the inner sync returns, so an
    // abort naming the queue has to take the place of a silent hang.
    EXPECT_DEATH(
        {
            auto queue = DispatchQueue::create("test.reentrant");
            queue->sync([&] { queue->sync([] {}); });
        },
        "test.reentrant");
}

TEST(DispatchQueueDeathTest, SyncOntoTheMainQueueFromTheMainThreadAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(DispatchQueue::main()->sync([] {}), "main-thread");
}

TEST(DispatchQueueDeathTest, SyncBackOntoAQueueThroughAnotherQueueAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // When the third sync starts, the innermost queue is `second`, so comparing with the current
    // queue alone would miss the cycle. All queues held by the nested syncs count.
    EXPECT_DEATH(
        {
            auto first = DispatchQueue::create("test.first");
            auto second = DispatchQueue::create("test.second");
            first->sync([&] { second->sync([&] { first->sync([] {}); }); });
        },
        "test.first");
}

TEST(DispatchQueueDeathTest, SyncBackOntoAQueueThroughTheMainQueueAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Here the cycle crosses threads: the worker holds the queue and waits for the main thread,
    // whose block then wants that queue. The main thread did not enter the queue itself, so what
    // the worker holds has to be known there too. If no abort comes, the 5 s limit ends the
    // statement and the test fails.
    EXPECT_DEATH(
        {
            auto queue = DispatchQueue::create("test.held");
            // The worker holds the queue while the main thread runs its block.
            std::thread([queue] { queue->sync([&] { DispatchQueue::main()->sync([&] { queue->sync([] {}); }); }); })
                .detach();
            runMainQueueUntil([] { return false; }, 5.0);
        },
        "test.held");
}

TEST(DispatchQueue, SyncRunsTheBlockOnTheCallingThread) {
    // As the platform's queues do: so a block that the main thread runs
    // through a serial queue is still on the main thread, and may use the
    // main queue's shortcuts.
    auto queue = DispatchQueue::create("test.caller");
    bool onMain = false;
    std::shared_ptr<DispatchQueue> current;
    queue->sync([&] {
        onMain = DispatchQueue::isMainThread();
        current = DispatchQueue::currentQueue();
    });
    EXPECT_TRUE(onMain);
    EXPECT_EQ(current, queue);

    // Blocks queued before the sync run first; the queue runs nothing else
    // while the block runs.
    std::vector<int> order;
    queue->async([&] { order.push_back(1); });
    queue->sync([&] {
        queue->async([&] { order.push_back(3); });
        // Gives a pool thread time to start the block that pushes 3, in case the queue fails to
        // hold it back.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        order.push_back(2);
    });
    queue->sync([] {});
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(DispatchQueue, SyncOntoMainFromAnotherThreadRunsOnTheMainThread) {
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        DispatchQueue::main()->sync([&] { ranOnMain = DispatchQueue::isMainThread(); });
        finished = true;
    });
    // The worker is blocked until this thread drains the main queue, so join() may only come after
    // this wait; joining first would deadlock.
    EXPECT_TRUE(runMainQueueUntil([&] { return finished.load(); }));
    worker.join();
    EXPECT_TRUE(ranOnMain.load());
}

TEST(DispatchQueue, MainQueueWakeupDescriptorDrivesAPlainPollLoop) {
    auto main = DispatchQueue::main();
    // The main queue is shared by all tests in the process, and a leftover block would make the
    // descriptor readable from the start.
    drainMainQueue();
    pollfd watched{main->wakeupFd(), POLLIN, 0};
    ASSERT_EQ(::poll(&watched, 1, 0), 0) << "idle main queue must not look readable";

    std::vector<int> ran;
    std::thread producer([&] {
        for (int i = 0; i < 3; ++i) {
            // Queued from the producer but run by drain() on the main thread, so `ran` needs no
            // lock.
            main->async([&ran, i] { ran.push_back(i); });
        }
    });
    producer.join();
    // Like an outside event loop: wait for the descriptor, then drain.
    while (ran.size() < 3) {
        watched.revents = 0;
        ASSERT_EQ(::poll(&watched, 1, 5000), 1);
        main->drain();
    }
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    watched.revents = 0;
    EXPECT_EQ(::poll(&watched, 1, 0), 0) << "drained main queue must not stay readable";
}

TEST(DispatchQueue, DrainRunsOnlyWhatWasQueuedAndStaysReadableForTheRest) {
    auto main = DispatchQueue::main();
    drainMainQueue();
    int second = 0;
    main->async([&] { main->async([&] { ++second; }); });
    // One drain covers only what was queued when it began. The outer block adds another as it
    // runs, so the count is 1 and `second` stays 0; the descriptor must remain readable, or a poll
    // loop would sleep with work waiting.
    EXPECT_EQ(main->drain(), 1u);
    EXPECT_EQ(second, 0);
    pollfd watched{main->wakeupFd(), POLLIN, 0};
    EXPECT_EQ(::poll(&watched, 1, 0), 1);
    EXPECT_EQ(main->drain(), 1u);
    EXPECT_EQ(second, 1);
}

TEST(DispatchQueue, NestedDrainKeepsOrder) {
    auto main = DispatchQueue::main();
    drainMainQueue();
    std::vector<int> order;
    main->async([&] {
        order.push_back(1);
        // Blocks 2 and 3 are already waiting when this nested call starts. Whichever drain runs
        // them, each must run once and in order.
        main->drain();  // a modal loop inside a block
    });
    main->async([&] { order.push_back(2); });
    main->async([&] { order.push_back(3); });
    drainMainQueue();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(DispatchQueue, CancelledWorkItemDoesNotRun) {
    auto queue = DispatchQueue::create("test.cancel");
    bool ran = false;
    auto item = DispatchWorkItem::create([&] { ran = true; });
    std::atomic<bool> release{false};
    // Keeps the serial queue busy so that the item is certainly still waiting when it is
    // cancelled; otherwise it might have run already.
    queue->async([&] {
        while (!release) {
            std::this_thread::yield();
        }
    });
    queue->async(item);
    item->cancel();
    release = true;
    queue->sync([] {});
    EXPECT_FALSE(ran);
    EXPECT_TRUE(item->isCancelled());
}

TEST(DispatchQueue, SpecificValuesAreFoundFromBlocksOfTheirQueue) {
    static DispatchSpecificKey<std::string> key;
    auto queue = DispatchQueue::create("test.specific");
    queue->setSpecific(key, std::make_shared<std::string>("mine"));
    // The value belongs to the queue and not to the thread: these syncs run on the calling thread,
    // yet the key is found only inside a block of the queue it was set on.
    auto seen = queue->sync([] { return DispatchQueue::getSpecific(key); });
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, "mine");
    EXPECT_EQ(DispatchQueue::getSpecific(key), nullptr);  // main thread, main queue has none
    auto other = DispatchQueue::create("test.other");
    EXPECT_EQ(other->sync([] { return DispatchQueue::getSpecific(key); }), nullptr);
}

TEST(DispatchQueue, CurrentQueueTellsWhereABlockRuns) {
    auto queue = DispatchQueue::create("test.current");
    EXPECT_EQ(DispatchQueue::currentQueue(), DispatchQueue::main());
    EXPECT_EQ(queue->sync([] { return DispatchQueue::currentQueue(); }), queue);
    auto global = DispatchQueue::global(QoS::utility);
    std::shared_ptr<DispatchQueue> seen;
    std::atomic<bool> done{false};
    global->async([&] {
        seen = DispatchQueue::currentQueue();
        // Set after `seen`, so the main thread reads `seen` only when the write is complete.
        done = true;
    });
    EXPECT_TRUE(runMainQueueUntil([&] { return done.load(); }));
    EXPECT_EQ(seen, global);
    // Starts out non-null, so the nullptr found afterwards must have been stored by the plain
    // thread.
    std::shared_ptr<DispatchQueue> onPlainThread = queue;
    std::thread([&] { onPlainThread = DispatchQueue::currentQueue(); }).join();
    EXPECT_EQ(onPlainThread, nullptr);
}

TEST(DispatchQueue, GlobalQueueRunsBlocksConcurrently) {
    // Two blocks that each wait for the other can only finish side by side.
    auto global = DispatchQueue::global();
    std::atomic<int> arrived{0};
    std::atomic<int> finished{0};
    for (int i = 0; i < 2; ++i) {
        global->async([&] {
            arrived.fetch_add(1);
            while (arrived.load() < 2) {
                std::this_thread::yield();
            }
            finished.fetch_add(1);
        });
    }
    EXPECT_TRUE(runMainQueueUntil([&] { return finished.load() == 2; }));
}

namespace {

// What a thread-local object destroyed after the thread's dispatch state
// (it was made before that state) saw and managed to do.
std::shared_ptr<DispatchQueue> gLateQueue;
// The destructor below runs while its thread is ending, so it leaves its findings in these globals
// for the test to check after join().
std::atomic<bool> gLateSawNoState{false};
std::atomic<bool> gLateSyncRan{false};
std::atomic<bool> gLateWasInNoQueue{false};

// On destruction it notes whether the thread's dispatch state is gone, then dispatches once more.
// The sync has to work without that state, and currentQueue() must then answer nullptr.
struct LateThreadObject {
    ~LateThreadObject() {
        gLateSawNoState = !DispatchQueue::hasThreadState();
        gLateQueue->sync([] { gLateSyncRan = true; });
        gLateWasInNoQueue = DispatchQueue::currentQueue() == nullptr;
    }
};

}  // namespace

// At exit() the main thread's objects go in this order too: work still done
// by the objects destroyed later (a logger closing its file) must find the
// dispatch layer usable, not freed.
TEST(DispatchQueue, AThreadsObjectsDestroyedAfterItsDispatchStateCanStillDispatch) {
    gLateQueue = DispatchQueue::create("test.late");
    std::thread([] {
        // Must be constructed before this thread first dispatches. Thread-local objects are
        // destroyed in reverse order of construction, so `late` then outlives the state that the
        // sync below brings into being.
        thread_local LateThreadObject late;
        (void)late;
        gLateQueue->sync([] {});
        EXPECT_TRUE(DispatchQueue::hasThreadState());
    }).join();
    EXPECT_TRUE(gLateSawNoState);
    EXPECT_TRUE(gLateSyncRan);
    EXPECT_TRUE(gLateWasInNoQueue);
    gLateQueue.reset();
}
