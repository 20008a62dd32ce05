/*
 * Checks matching, delivery order, removal and threading of the notification centre. Most
 * observers come from record(), which appends a label to a shared list; takeCalls() returns that
 * list and empties it, so each expectation covers what ran since the previous one. Deliveries to
 * the main queue stay waiting until a test drains it, which lets a test act between a post and its
 * delivery.
 */
#include "Platform/NotificationCenter/NotificationCenter.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace platform {
namespace {

class NotificationCenterTest : public ::testing::Test {
protected:
    // Records which observers ran, in order.
    std::function<void(const Notification&)> record(std::string label) {
        // The mutex is needed because a block may run on another thread than the one that reads
        // the list.
        return [this, label = std::move(label)](const Notification&) {
            std::lock_guard lock(mutex);
            calls.push_back(label);
        };
    }
    std::vector<std::string> takeCalls() {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }

    NotificationCenter center;
    std::mutex mutex;
    std::vector<std::string> calls;
    // Just the addresses matter. Two separate members have different addresses although both hold
    // 0.
    const int senderA = 0;
    const int senderB = 0;
};

TEST_F(NotificationCenterTest, DeliversNameSenderAndUserInfo) {
    Notification received;
    center.addObserver("changed", nullptr, nullptr, [&](const Notification& n) { received = n; });
    auto device = std::make_shared<std::string>("scanner");
    // The map holds a shared pointer and an int side by side; any_cast has to name exactly the
    // stored type, or it throws.
    center.post("changed", &senderA, {{"device", device}, {"count", 3}});
    EXPECT_EQ(received.name, "changed");
    EXPECT_EQ(received.object, &senderA);
    EXPECT_EQ(std::any_cast<std::shared_ptr<std::string>>(received.userInfo.at("device")), device);
    EXPECT_EQ(std::any_cast<int>(received.userInfo.at("count")), 3);
}

TEST_F(NotificationCenterTest, MatchesByNameAndSenderInRegistrationOrder) {
    center.addObserver("n", nullptr, nullptr, record("any"));
    center.addObserver("n", &senderA, nullptr, record("fromA"));
    center.addObserver("n", &senderB, nullptr, record("fromB"));
    center.addObserver("other", nullptr, nullptr, record("other"));
    // Shares its first letter with "n", so a comparison by prefix would show up as an extra call.
    center.addObserver("n2", nullptr, nullptr, record("n2"));

    center.post("n", &senderA);
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"any", "fromA"}));
    center.post("n", &senderB);
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"any", "fromB"}));
    // Without a sender the notification's object is null, which equals neither sender address, so
    // just the observer of any sender runs.
    center.post("n");
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"any"}));
    center.post("none");
    EXPECT_EQ(takeCalls(), std::vector<std::string>{});
}

TEST_F(NotificationCenterTest, RemovedObserverIsNotCalled) {
    auto token = center.addObserver("n", nullptr, nullptr, record("first"));
    center.addObserver("n", nullptr, nullptr, record("second"));
    center.removeObserver(token);
    center.removeObserver(token);  // twice is harmless
    // An empty token returns early and must leave the other registration in place.
    center.removeObserver(nullptr);
    center.post("n");
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"second"}));
}

TEST_F(NotificationCenterTest, ObserverRemovedDuringAPostIsNotCalledAfterwards) {
    // Declared ahead of the first block, which captures it by reference, and filled in once the
    // second observer exists. The remover has to be registered first: the post has then already
    // picked both observers, and the removed flag alone keeps the second from running.
    NotificationCenter::Token second;
    center.addObserver("n", nullptr, nullptr, [&](const Notification&) {
        center.removeObserver(second);
        record("first")({});
    });
    second = center.addObserver("n", nullptr, nullptr, record("second"));
    center.post("n");
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"first"}));
}

TEST_F(NotificationCenterTest, BlocksMayPostAndAddObservers) {
    center.addObserver("outer", nullptr, nullptr, [&](const Notification&) {
        record("outer")({});
        // Runs with no lock held; if post() kept its mutex during blocks, this call would wait for
        // itself. The new observer is registered before the nested post, so it is included there,
        // behind the older "inner" observer.
        center.addObserver("inner", nullptr, nullptr, record("added"));
        center.post("inner");
    });
    center.addObserver("inner", nullptr, nullptr, record("inner"));
    center.post("outer");
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"outer", "inner", "added"}));
}

TEST_F(NotificationCenterTest, WithoutQueueRunsOnThePostingThread) {
    std::thread::id ranOn;
    center.addObserver("n", nullptr, nullptr, [&](const Notification&) { ranOn = std::this_thread::get_id(); });
    std::thread poster([&] { center.post("n"); });
    // Read before join(), because a joined thread object no longer has the id of its thread.
    const auto posterId = poster.get_id();
    poster.join();
    EXPECT_EQ(ranOn, posterId);
}

TEST_F(NotificationCenterTest, WithQueueRunsOnThatQueue) {
    auto queue = DispatchQueue::create("test.notifications");
    std::shared_ptr<DispatchQueue> ranOn;
    std::string name;
    center.addObserver("n", nullptr, queue, [&](const Notification& n) {
        // Written on the queue's thread and read by the test after sync(), which also orders the
        // two accesses.
        ranOn = DispatchQueue::currentQueue();
        name = n.name;
    });
    center.post("n");
    queue->sync([] {});  // everything queued before has run
    EXPECT_EQ(ranOn, queue);
    EXPECT_EQ(name, "n");
}

TEST_F(NotificationCenterTest, MainQueueDeliveryWaitsForTheMainQueue) {
    center.addObserver("n", nullptr, DispatchQueue::main(), record("main"));
    center.post("n");
    // post() has returned, yet the block is merely queued, so nothing is recorded so far.
    EXPECT_EQ(takeCalls(), std::vector<std::string>{});
    testing::drainMainQueue();
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"main"}));
}

TEST_F(NotificationCenterTest, RemovalBeforeAQueuedDeliveryRunsCancelsIt) {
    auto token = center.addObserver("n", nullptr, DispatchQueue::main(), record("main"));
    center.post("n");
    // The delivery is already queued at this point and still runs when drained, but finds the
    // removed flag set and skips the block.
    center.removeObserver(token);
    testing::drainMainQueue();
    EXPECT_EQ(takeCalls(), std::vector<std::string>{});
}

TEST_F(NotificationCenterTest, ConcurrentPostsAndRegistrations) {
    std::atomic<int> delivered{0};
    // This observer stays registered throughout, so it must be called once per post: 4 threads
    // with 500 posts each give 2000. The short-lived observers have empty blocks and add nothing
    // to the count, even when another thread's post reaches them.
    center.addObserver("n", nullptr, nullptr, [&](const Notification&) { ++delivered; });
    constexpr int threads = 4;
    constexpr int posts = 500;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < posts; ++i) {
                auto token = center.addObserver("n", nullptr, nullptr, [](const Notification&) {});
                center.post("n");
                center.removeObserver(token);
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(delivered.load(), threads * posts);
}

TEST(NotificationCenterDefaultTest, DefaultCenterIsOneInstance) {
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
}

} // namespace
} // namespace platform
