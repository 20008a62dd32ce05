/*
 * Exercises RFCOMM over BlueZ, and the choice of Bluetooth backend, against a scripted peer device
 * on a test bus. A test opens a channel to the paired scanner, pumps until the results have
 * arrived, then compares what the recorder collected as channel delegate with what the scanner saw
 * at its end. Opening therefore has two outcomes: a status returned at once and a later one
 * through the delegate. Table-driven cases cover the mapping of D-Bus errors to status codes. The
 * last tests change process-wide current stacks, which their fixture resets afterwards.
 */
#include "Platform/BleStack/BleStack.hpp"
#include "Platform/BleStack/SimulatedBleWorld.hpp"
#include "Platform/BleStack/SimulatedScenarios.hpp"
#include "Platform/Bluez/BluezBackends.hpp"
#include "Platform/Bluez/BluezBleStack.hpp"
#include "Platform/Bluez/BluezRfcommChannel.hpp"
#include "Platform/Bluez/BluezRfcommStack.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/ReadBackpressure.hpp"
#include "Platform/Bluez/Testing/BluezPeerDevice.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/Bluez/Tests/BluezTestBed.hpp"
#include "Platform/RfcommStack/RfcommChannel.hpp"
#include "Platform/RfcommStack/RfcommChannelDelegate.hpp"
#include "Platform/RfcommStack/RfcommDevice.hpp"

#include <algorithm>
#include <thread>

namespace platform::testing {
namespace bluez_rfcomm_stack_tests {
namespace {

// Delegate that only counts and stores what it is told. It must be owned by a shared_ptr, because
// the data callback calls shared_from_this(). The fields have no lock, so callbacks and the test's
// reads belong on one thread.
class ChannelRecorder final : public RfcommChannelDelegate, public std::enable_shared_from_this<ChannelRecorder> {
public:
    void rfcommChannelOpenComplete(RfcommChannel&, int32_t status) override { openStatuses.push_back(status); }
    void rfcommChannelClosed(RfcommChannel&) override { ++closed; }
    void rfcommChannelData(RfcommChannel&, const uint8_t* bytes, size_t length) override {
        received.append(Data(bytes, length));
        // The bytes read since the main queue last got to a block queued
        // behind them.
        unconsumed += length;
        // Keeps the high-water mark. Two chunks of 1000 bytes before the queued block runs give
        // 2000; the block then zeroes the running count, and a third chunk counts 1000 while the
        // mark stays at 2000.
        longestUnconsumed = std::max(longestUnconsumed, unconsumed);
        // At most one block is pending at a time; it clears the flag itself, so the next chunk
        // after it queues a new one.
        if (!consumerQueued) {
            consumerQueued = true;
            // The block holds a shared_ptr, so the recorder outlives the fixture if the block runs
            // late.
            DispatchQueue::main()->async([self = shared_from_this()] {
                self->unconsumed = 0;
                self->consumerQueued = false;
            });
        }
    }
    void rfcommChannelQueueSpaceAvailable(RfcommChannel&) override { ++queueSpace; }
    void rfcommChannelWriteComplete(RfcommChannel&, void*, int32_t) override { ++writesComplete; }
    void rfcommChannelFlowControlChanged(RfcommChannel&) override {}
    void rfcommChannelControlSignalsChanged(RfcommChannel&) override {}

    std::vector<int32_t> openStatuses;
    int closed = 0;
    int queueSpace = 0;
    int writesComplete = 0;
    Data received;
    size_t unconsumed = 0;
    size_t longestUnconsumed = 0;
    bool consumerQueued = false;
};

class BluezRfcommStackTest : public BluezTestBed {
protected:
    void SetUp() override {
        BluezTestBed::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the code below would run on a half-built bed.
        if (HasFatalFailure()) {
            return;
        }
        SimulatedDeviceSpec spec;
        spec.name = "Scanner";
        spec.advertising = false;
        scanner = peer->addDevice(std::move(spec), {"00:1C:97:12:34:56", true});
        // A second device without the flag that the scanner gets, so that the paired list has
        // something to leave out.
        peer->addDevice(SimulatedScenarios::heartRateMonitor(), {"C0:FF:EE:00:00:01"});
        stack = BluezRfcommStack::create(client);
        // Tests call pairedDevices() with no further pumping, so the stack has to know its devices
        // by the time SetUp ends.
        pump();
        recorder = std::make_shared<ChannelRecorder>();
    }
    void TearDown() override {
        // The channel is let go before the stack that made it, and both before the bed takes down
        // the bus.
        channel.reset();
        stack.reset();
        BluezTestBed::TearDown();
    }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. An empty list
    // gives null, which callers have to check.
    std::shared_ptr<RfcommDevice> pairedScanner() {
        auto paired = stack->pairedDevices();
        EXPECT_EQ(paired.size(), 1u);
        return paired.empty() ? nullptr : paired.front();
    }
    // The returned status 0 says only that the opening has begun. Success or failure reaches the
    // recorder during pump(), so a refused connection still passes the assertion here.
    void open() {
        auto device = pairedScanner();
        ASSERT_TRUE(device);
        auto opened = device->openRfcommChannelAsync(0, recorder);
        ASSERT_EQ(opened.status, 0);
        channel = opened.channel;
        pump();
    }

    std::shared_ptr<BluezPeerDevice> scanner;
    std::shared_ptr<BluezRfcommStack> stack;
    std::shared_ptr<ChannelRecorder> recorder;
    std::shared_ptr<RfcommChannel> channel;
};

TEST_F(BluezRfcommStackTest, listsPairedSerialPortDevicesOnly) {
    auto device = pairedScanner();
    ASSERT_TRUE(device);
    // The address was given in upper case and is reported in lower case.
    EXPECT_EQ(device->addressString(), "00:1c:97:12:34:56");
    EXPECT_EQ(device->name(), "Scanner");
    auto record = device->serviceRecord(RfcommDevice::serialPortServiceClass);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->rfcommChannelId.has_value());
    EXPECT_FALSE(device->serviceRecord(0x1112));
}

TEST_F(BluezRfcommStackTest, opensThroughTheRegisteredProfileAndTheHandedOverSocket) {
    open();
    // Exactly one profile is expected, listed as its path, a space and its UUID.
    EXPECT_EQ(peer->registeredProfiles(), std::vector<std::string>{std::string(BluezRfcommStack::profilePath) + " " +
                                                                   BluezRfcommStack::serialPortUuid});
    EXPECT_EQ(recorder->openStatuses, std::vector<int32_t>{0});
    // Queue space is announced once on opening, before anything has been written.
    EXPECT_EQ(recorder->queueSpace, 1);
    EXPECT_TRUE(channel->isOpen());
    EXPECT_TRUE(scanner->hasSerialLink());
}

TEST_F(BluezRfcommStackTest, movesBytesBothWays) {
    open();
    const std::string text = "PING";
    ASSERT_EQ(channel->writeSync(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0);
    EXPECT_EQ(scanner->serialReceived(), Data::fromString("PING"));

    scanner->sendSerial(Data::fromString("0123456789012\r"));
    // Thirteen digits and a carriage return make 14 bytes. The wait is on the total, since they
    // may arrive in more than one chunk.
    ASSERT_TRUE(runMainQueueUntil([&] { return recorder->received.size() >= 14; }, 5.0));
    EXPECT_EQ(recorder->received, Data::fromString("0123456789012\r"));
    drainMainQueue();
    // Even a synchronous write is reported to the delegate, once; the queue is drained first so
    // that a late report is counted.
    EXPECT_EQ(recorder->writesComplete, 1);
}

// A device that sends faster than the main queue takes its bytes: the
// channel reads no more than the limit (and the chunk that crossed it) before
// the main queue has caught up, so the rest waits in the link; every byte
// then arrives, in order.
TEST_F(BluezRfcommStackTest, aMainQueueThatFallsBehindStopsTheReadingUntilItCatchesUp) {
    open();
    constexpr size_t total = 2 * 1024 * 1024;
    Data sent;
    // Each record is a different 13-digit number and a carriage return, so a lost or swapped piece
    // shows up in the comparison. At 14 bytes each, the loop stops after 149,797 records,
    // 2,097,158 bytes, just past the total.
    for (size_t i = 0; sent.size() < total; ++i) {
        sent.append(Data::fromString(std::to_string(4'000'000'000'000 + i) + "\r"));
    }
    // Sending needs its own thread because this one has to run the main queue that takes the
    // bytes.
    std::thread writer([&] { scanner->sendSerial(sent); });
    const bool all = runMainQueueUntil([&] { return recorder->received.size() >= sent.size(); }, 60.0);
    // Joined before the assertion: a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the process. The writer also uses sent by reference.
    writer.join();
    ASSERT_TRUE(all) << recorder->received.size() << " of " << sent.size() << " bytes";
    // Compared inside EXPECT_TRUE so that a failure does not print two buffers of 2 MB.
    EXPECT_TRUE(recorder->received == sent) << "bytes lost or out of order";
    EXPECT_LE(recorder->longestUnconsumed, ReadBackpressure::defaultLimit + BluezRfcommChannel::readChunk);
    drainMainQueue();
}

TEST_F(BluezRfcommStackTest, thePeerClosingTheLinkClosesTheChannel) {
    open();
    scanner->closeSerial();
    ASSERT_TRUE(runMainQueueUntil([&] { return recorder->closed == 1; }, 5.0));
    EXPECT_FALSE(channel->isOpen());
    EXPECT_EQ(channel->writeSync(reinterpret_cast<const uint8_t*>("x"), 1), RfcommChannel::statusNotOpen);
}

TEST_F(BluezRfcommStackTest, aRefusedConnectProfileEndsTheOpeningWithAnIoStatus) {
    // Has to be set before open(), which makes the connection attempt it applies to.
    scanner->failNextConnectProfile("org.bluez.Error.Failed", "Host is down");
    open();
    ASSERT_EQ(recorder->openStatuses.size(), 1u);
    // The status is a signed 32-bit value, so this code is held as -536870185; the cast makes it
    // comparable with the unsigned literal.
    EXPECT_EQ(static_cast<uint32_t>(recorder->openStatuses[0]), 0xE00002D7u);
    EXPECT_FALSE(channel->isOpen());
}

TEST_F(BluezRfcommStackTest, aSocketForAChannelAlreadyGivenUpIsClosedAtOnce) {
    auto device = pairedScanner();
    ASSERT_TRUE(device);
    auto opened = device->openRfcommChannelAsync(0, recorder);
    // Closed before any pumping, so the opening is still under way when the channel is given up.
    // The link must then be gone, and no open result may reach the recorder.
    opened.channel->closeChannel();
    pump();
    EXPECT_FALSE(scanner->hasSerialLink());
    EXPECT_TRUE(recorder->openStatuses.empty());
}

struct StatusCase {
    std::string name;
    std::string error;
    std::string message;
    uint32_t status;
};

class BluezRfcommStackStatuses : public ::testing::TestWithParam<StatusCase> {};

TEST_P(BluezRfcommStackStatuses, mapBluezErrorsToIoReturnCodes) {
    EXPECT_EQ(static_cast<uint32_t>(BluezRfcommStack::statusForError(GetParam().error, GetParam().message)),
              GetParam().status);
}

// The error name alone does not decide the status: HostDown and Refused share
// org.bluez.Error.Failed and differ only in the message, yet map to 0xE00002D7 and 0xE00002D9. An
// unlisted name ends in 0xE00002BC. The first field becomes the test name, so it must be unique
// and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Errors, BluezRfcommStackStatuses,
    ::testing::Values(StatusCase{"NotReady", "org.bluez.Error.NotReady", "Resource Not Ready", 0xE00002D8u},
                      StatusCase{"InProgress", "org.bluez.Error.InProgress", "In Progress", 0xE00002D5u},
                      StatusCase{"HostDown", "org.bluez.Error.Failed", "Host is down", 0xE00002D7u},
                      StatusCase{"Refused", "org.bluez.Error.Failed", "Connection refused", 0xE00002D9u},
                      StatusCase{"NoReply", "org.freedesktop.DBus.Error.NoReply", "", 0xE00002D6u},
                      StatusCase{"Unknown", "org.bluez.Error.Whatever", "odd", 0xE00002BCu}),
    [](const auto& info) { return info.param.name; });

// The current stacks are shared by the whole process. Clearing them keeps a BlueZ stack from
// leaking into later tests, one of which expects the simulated one, and drops them before the bed
// goes.
class BluezBackendsTest : public BluezTestBed {
protected:
    void TearDown() override {
        BleStack::setCurrent(nullptr);
        RfcommStack::setCurrent(nullptr);
        BluezTestBed::TearDown();
    }
};

TEST_F(BluezBackendsTest, anAdapterOnTheBusInstallsBothBluezStacks) {
    auto bus = BluezBackends::install(busAddress());
    ASSERT_TRUE(bus);
    // The cast gives null for any other kind of stack, so this checks the type and not just that
    // one is set.
    EXPECT_TRUE(std::dynamic_pointer_cast<BluezBleStack>(BleStack::current()));
    EXPECT_TRUE(std::dynamic_pointer_cast<BluezRfcommStack>(RfcommStack::current()));
}

TEST(BluezBackendsWithoutABus, leaveTheSimulatedStacksInPlace) {
    // No socket exists at this path, so install() returns nothing and leaves the current stacks
    // alone.
    EXPECT_FALSE(BluezBackends::install("unix:path=/nonexistent/brindle-no-bus"));
    EXPECT_TRUE(std::dynamic_pointer_cast<SimulatedBleWorld>(BleStack::current()));
    EXPECT_FALSE(RfcommStack::hasInstalledBackend());
    EXPECT_EQ(BluezBackends::stackLine(), "[BlueZ] no system bus; the simulated Bluetooth stacks stay");
    platform::testing::drainMainQueue();
}

// bluetoothd may start, and an adapter may be plugged in, after the
// application: BlueZ is watched for them from the start.
TEST_F(BluezBackendsTest, aBusWithoutBluetoothdStillInstallsBothBluezStacks) {
    // Only the peer stops; the bus stays reachable, which is enough for install() to succeed.
    peer->stop();
    auto bus = BluezBackends::install(busAddress());
    ASSERT_TRUE(bus);
    EXPECT_TRUE(std::dynamic_pointer_cast<BluezBleStack>(BleStack::current()));
    EXPECT_TRUE(std::dynamic_pointer_cast<BluezRfcommStack>(RfcommStack::current()));
    EXPECT_EQ(BluezBackends::stackLine(), "[BlueZ] bluetoothd not running; Bluetooth through BlueZ once it starts");

    peer->restart();
    // Pumps the connection that install() returned, not the fixture's own client, since the status
    // line follows what is seen there. It is expected to change on each event without a second
    // install().
    BluezPeer::pump(*bus);
    EXPECT_EQ(BluezBackends::stackLine(), "[BlueZ] Bluetooth through BlueZ on /org/bluez/hci0");
    peer->removeAdapter();
    BluezPeer::pump(*bus);
    EXPECT_EQ(BluezBackends::stackLine(), "[BlueZ] no Bluetooth adapter; Bluetooth through BlueZ once one is added");
}

} // namespace
} // namespace bluez_rfcomm_stack_tests
} // namespace platform::testing
