/*
 * Tests PostScanQueue, which holds added scans until a tick about 0.1 s later and then hands them
 * to its callback in order. Time moves only through the manual clock, so each test decides when a
 * tick falls due.
 */
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/PostScanQueue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovo {
namespace {

using platform::testing::ManualClockScope;

class PostScanQueueTest : public ::testing::Test {
protected:
    // Declared first so that the manual clock is in place before the device is made and goes away
    // after it.
    ManualClockScope clock;
    std::shared_ptr<Device> device = Device::make<Device>("d", std::nullopt, nullptr);
    std::vector<std::string> delivered;
};

TEST_F(PostScanQueueTest, DeliversOnTheTickInOrder) {
    auto queue = PostScanQueue::create([&](const auto& scan, const auto&) { delivered.push_back(*scan->data()); });
    queue->add(Scan::withBarcode("1"), device);
    queue->add(Scan::withBarcode("2"), device);
    clock.advance(0.09);
    EXPECT_TRUE(delivered.empty());
    // The clock now stands at 0.11 s, just past the tick.
    clock.advance(0.02);
    EXPECT_EQ(delivered, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(queue->scansCounter(), 2);
    EXPECT_EQ(queue->pendingCount(), 0u);
    // The queue has run empty, so this scan needs a new tick of its own.
    queue->add(Scan::withBarcode("3"), device);
    EXPECT_EQ(delivered.size(), 2u);
    clock.advance(0.1);
    EXPECT_EQ(delivered.back(), "3");
    EXPECT_EQ(queue->scansCounter(), 3);
}

// An observer that posts again during a hand-over neither blocks nor waits
// for the next tick.
TEST_F(PostScanQueueTest, PostDuringHandOverIsDeliveredBySameTick) {
    // The callback captures this variable by reference and reads it only on a tick, when it has
    // been assigned.
    std::shared_ptr<PostScanQueue> queue;
    queue = PostScanQueue::create([&](const auto& scan, const auto&) {
        delivered.push_back(*scan->data());
        if (*scan->data() == "1") {
            queue->add(Scan::withBarcode("echo"), device);
        }
    });
    queue->add(Scan::withBarcode("1"), device);
    queue->add(Scan::withBarcode("2"), device);
    clock.advance(0.1);
    // The echo was added while "1" was being delivered, yet it lines up behind "2".
    EXPECT_EQ(delivered, (std::vector<std::string>{"1", "2", "echo"}));
}

TEST_F(PostScanQueueTest, ReleasedQueueDeliversNothing) {
    auto queue = PostScanQueue::create([&](const auto& scan, const auto&) { delivered.push_back(*scan->data()); });
    queue->add(Scan::withBarcode("1"), device);
    queue.reset();
    clock.advance(1.0);
    EXPECT_TRUE(delivered.empty());
    // Releasing the queue must also take its timer off the clock.
    EXPECT_EQ(clock.clock().pendingTimers(), 0u);
}

}  // namespace
}  // namespace tovo
