/*
 * Drives the simulated stack, device and channel from both ends and checks what the channel's
 * delegate hears. The host side opens and writes, while the device object plays the far side and
 * injects faults. Delegate events arrive through the main queue, so a test acts, drains that queue
 * and then compares the recorded events. The fixture installs its stack as the current one for
 * each test and puts the default back afterwards.
 */
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/RfcommStack/RfcommChannelDelegate.hpp"
#include "Platform/RfcommStack/RfcommStack.hpp"
#include "Platform/RfcommStack/SimulatedRfcommChannel.hpp"
#include "Platform/RfcommStack/SimulatedRfcommDevice.hpp"
#include "Platform/RfcommStack/SimulatedRfcommStack.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform;

namespace {

// Writes each callback down as a short word, so one vector comparison checks both which events
// came and their order. Flow control and control signal changes are left out of the record, so
// they cannot upset those comparisons.
class RecordingDelegate : public RfcommChannelDelegate {
public:
    std::vector<std::string> events;
    Data received;

    void rfcommChannelOpenComplete(RfcommChannel&, int32_t status) override {
        events.push_back("open " + std::to_string(status));
    }
    void rfcommChannelClosed(RfcommChannel&) override { events.push_back("closed"); }
    void rfcommChannelData(RfcommChannel&, const uint8_t* bytes, size_t length) override {
        // Bytes are joined across callbacks, so a test can compare content without depending on
        // how it was split.
        received.append(bytes, length);
        events.push_back("data");
    }
    void rfcommChannelQueueSpaceAvailable(RfcommChannel&) override { events.push_back("space"); }
    void rfcommChannelWriteComplete(RfcommChannel&, void*, int32_t) override { events.push_back("written"); }
    void rfcommChannelFlowControlChanged(RfcommChannel&) override {}
    void rfcommChannelControlSignalsChanged(RfcommChannel&) override {}
};

class SimulatedRfcommStackTest : public ::testing::Test {
protected:
    void SetUp() override {
        stack = std::make_shared<SimulatedRfcommStack>();
        device = SimulatedRfcommDevice::create({.address = "00:11:22:33:44:55", .name = "Pexor-a 1"});
        stack->addDevice(device);
        RfcommStack::setCurrent(stack);
    }
    void TearDown() override {
        RfcommStack::setCurrent(nullptr);
        // Runs the deliveries still queued by this test, so they do not turn up in a later one.
        platform::testing::drainMainQueue();
    }

    std::shared_ptr<SimulatedRfcommStack> stack;
    std::shared_ptr<SimulatedRfcommDevice> device;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(SimulatedRfcommStackTest, PairedDevicesComeFromTheInstalledStack) {
    auto paired = RfcommStack::current()->pairedDevices();
    ASSERT_EQ(paired.size(), 1u);
    EXPECT_EQ(paired[0]->addressString(), "00:11:22:33:44:55");
    EXPECT_EQ(paired[0]->nameOrAddress(), "Pexor-a 1");
    ASSERT_TRUE(paired[0]->serviceRecord(RfcommDevice::serialPortServiceClass));
    // A service class other than the serial port one must give no record.
    EXPECT_FALSE(paired[0]->serviceRecord(0x1105));
    stack->removeDevice("00:11:22:33:44:55");
    EXPECT_TRUE(RfcommStack::current()->pairedDevices().empty());
}

TEST_F(SimulatedRfcommStackTest, TheDefaultStackIsEmptyAndSaysNoBackendIsInstalled) {
    EXPECT_TRUE(RfcommStack::hasInstalledBackend());
    RfcommStack::setCurrent(nullptr);
    EXPECT_FALSE(RfcommStack::hasInstalledBackend());
    EXPECT_TRUE(RfcommStack::current()->pairedDevices().empty());
    // Asked again because current() was called in between: fetching the default stack must not
    // count as installing a backend.
    EXPECT_FALSE(RfcommStack::hasInstalledBackend());
}

TEST_F(SimulatedRfcommStackTest, OpeningReportsOpenThenQueueSpaceOnTheMainQueue) {
    auto result = device->openRfcommChannelAsync(1, delegate);
    ASSERT_EQ(result.status, 0);
    ASSERT_TRUE(result.channel);
    // Nothing may reach the delegate from inside the open call itself; events come only once the
    // main queue runs.
    EXPECT_TRUE(delegate->events.empty());
    platform::testing::drainMainQueue();
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"open 0", "space"}));
    EXPECT_TRUE(device->isConnected());
}

TEST_F(SimulatedRfcommStackTest, FaultSwitchesApplyToTheNextOpenOnly) {
    // An immediate failure shows in the returned status, with no channel and no delegate event.
    device->failNextOpen(0x04);
    auto failed = device->openRfcommChannelAsync(1, delegate);
    EXPECT_EQ(failed.status, 0x04);
    EXPECT_FALSE(failed.channel);
    platform::testing::drainMainQueue();
    EXPECT_TRUE(delegate->events.empty());

    // Here the failure arrives later, through the delegate. The event reads "open 4" because the
    // status is written in decimal, and no "space" follows a failed open. That this open gets as
    // far as completing also shows that failNextOpen was used up.
    device->completeNextOpenWith(0x04);
    device->openRfcommChannelAsync(1, delegate);
    platform::testing::drainMainQueue();
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"open 4"}));

    delegate->events.clear();
    // A pending open stays silent even after the queue is drained, as with a device that does not
    // answer.
    device->leaveNextOpenPending();
    device->openRfcommChannelAsync(1, delegate);
    platform::testing::drainMainQueue();
    EXPECT_TRUE(delegate->events.empty());
    // All three attempts count, including the one that failed at once.
    EXPECT_EQ(device->openCount(), 3);
}

TEST_F(SimulatedRfcommStackTest, WritesAreRecordedAndConfirmedAndBoundByTheMtu) {
    device->setMtu(4);
    auto channel = device->openRfcommChannelAsync(1, delegate).channel;
    platform::testing::drainMainQueue();
    // Drops the open events, so that only the events of the writes are compared below.
    delegate->events.clear();
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    // With an MTU of 4, four bytes are just accepted and five are refused whole, not cut to fit.
    EXPECT_EQ(channel->writeSync(bytes, 4), 0);
    EXPECT_NE(channel->writeSync(bytes, 5), 0);
    device->failNextWrite(0x3E);
    EXPECT_EQ(channel->writeSync(bytes, 1), 0x3E);
    platform::testing::drainMainQueue();
    EXPECT_EQ(device->writtenData(), (Data{1, 2, 3, 4}));
    // Of three writes only the first was accepted, so there is one confirmation, and the recorded
    // data holds just its four bytes.
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"written"}));
}

TEST_F(SimulatedRfcommStackTest, FarSideDataAndHangUpReachTheDelegate) {
    auto channel = device->openRfcommChannelAsync(1, delegate).channel;
    platform::testing::drainMainQueue();
    delegate->events.clear();
    device->sendToHost(Data::fromString("abc"));
    device->dropConnection();
    // Hanging up twice must still give a single "closed" event.
    device->dropConnection();
    platform::testing::drainMainQueue();
    EXPECT_EQ(delegate->received, Data::fromString("abc"));
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"data", "closed"}));
    const uint8_t byte = 1;
    // The test still holds the channel after the hang-up, and a write on it must report that it is
    // not open.
    EXPECT_EQ(channel->writeSync(&byte, 1), RfcommChannel::statusNotOpen);
}

TEST_F(SimulatedRfcommStackTest, EventsForAGoneDelegateAreDropped) {
    device->openRfcommChannelAsync(1, delegate);
    // Drops the only strong reference while the open events are still queued. The device was given
    // a weak pointer, so draining must skip them; the test passes if nothing crashes.
    delegate.reset();
    platform::testing::drainMainQueue();
    SUCCEED();
}

} // namespace
