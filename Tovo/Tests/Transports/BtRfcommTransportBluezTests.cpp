/*
 * Runs the RFCOMM transport against the BlueZ stack over a private D-Bus, where a simulated peer
 * plays the Bluetooth service and the scanner. The fixture builds the chain from the bus outward:
 * peer, client connection, current RFCOMM stack, then the transport that looks its device up
 * there. Tests act from both ends, calling the transport on one side and the peer device on the
 * other, and compare what each saw. Completions are awaited by running the main queue, so a test
 * has to keep that queue turning until its result is in.
 */
#include "Platform/Bluez/BluezBus.hpp"
#include "Platform/Bluez/BluezRfcommStack.hpp"
#include "Platform/Bluez/Testing/BluezPeer.hpp"
#include "Platform/Bluez/Testing/BluezPeerDevice.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/Testing/PrivateBus.hpp"
#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/BtRfcommTransport.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace tovo::testing {
namespace bt_rfcomm_transport_bluez_tests {
namespace {

namespace dt = platform::testing;

// Lower case here, while the peer registers the same address in upper case, so each successful
// connect also shows that the spelling does not matter.
constexpr auto scannerAddress = "00:1c:97:12:34:56";

class BtRfcommTransportBluezTest : public ::testing::Test {
protected:
    // The order matters: the peer has to be on the bus before the client asks whether the service
    // is running, and the stack has to be current before a test connects.
    void SetUp() override {
        auto address = bus.address();
        ASSERT_TRUE(address.has_value()) << "dbus-daemon did not start";
        peer = std::make_unique<dt::BluezPeer>(*address);
        ASSERT_TRUE(peer->isReady());
        platform::SimulatedDeviceSpec spec;
        spec.name = "Pexor-b 7";
        spec.advertising = false;
        scanner = peer->addDevice(std::move(spec), {"00:1C:97:12:34:56", true});
        client = platform::BluezBus::open(*address);
        ASSERT_TRUE(client && client->isServiceRunning());
        platform::RfcommStack::setCurrent(platform::BluezRfcommStack::create(client));
        transport = BtRfcommTransport::create(scannerAddress);
    }
    // Takes things down from the user to the used: the transport goes first, and the main queue is
    // drained while the client and the peer still exist for blocks left on it.
    void TearDown() override {
        transport.reset();
        platform::RfcommStack::setCurrent(nullptr);
        DeviceManagerDelegate::setShared(nullptr);
        dt::drainMainQueue();
        client.reset();
        peer.reset();
    }

    // Turns the asynchronous connect into a plain result. Completions are collected in a vector
    // rather than a single slot, so a second one seen by then fails the size check instead of
    // overwriting the first. With no completion within 5 seconds it fails the test and returns a
    // default error, so callers need no separate check.
    platform::Result<void> connect() {
        std::vector<platform::Result<void>> results;
        transport->connect([&](platform::Result<void> r) { results.push_back(r); });
        dt::BluezPeer::pump(*client);
        EXPECT_TRUE(dt::runMainQueueUntil([&] { return !results.empty(); }, 5.0));
        EXPECT_EQ(results.size(), 1u);
        return results.empty() ? std::unexpected(platform::Error()) : results.front();
    }

    dt::PrivateBus bus;
    std::unique_ptr<dt::BluezPeer> peer;
    std::shared_ptr<dt::BluezPeerDevice> scanner;
    std::shared_ptr<platform::BluezBus> client;
    std::shared_ptr<BtRfcommTransport> transport;
};

TEST_F(BtRfcommTransportBluezTest, connectsThroughConnectProfileAndMovesBytesBothWaysInChunks) {
    auto result = connect();
    ASSERT_TRUE(result.has_value()) << result.error().description();
    EXPECT_EQ(transport->state(), ConnectionState::connected);
    EXPECT_TRUE(scanner->hasSerialLink());

    // Longer than the channel's MTU: the request goes out in two writes.
    platform::Data command(std::vector<uint8_t>(1500, 0x41));
    std::optional<platform::Result<platform::Data>> sent;
    transport->send(command, nullptr, [&](platform::Result<platform::Data> r) { sent = r; });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return sent.has_value(); }, 5.0));
    ASSERT_TRUE(sent->has_value());
    EXPECT_EQ(scanner->serialReceived(), command);

    // Two arrivals of 7 bytes each, with no request waiting for an answer: both go to the received
    // data, joined in order. The wait is for all 14 bytes, since the first part may be there alone
    // for a while.
    scanner->sendSerial(platform::Data::fromString("0123456"));
    scanner->sendSerial(platform::Data::fromString("789012\r"));
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return transport->receivedData().size() >= 14; }, 5.0));
    EXPECT_EQ(transport->receivedData(), platform::Data::fromString("0123456789012\r"));
}

class BtRfcommBluezManager : public DeviceManagerDelegate {
public:
    // Atomic, so the count may be raised on another thread than the one polling it.
    std::atomic<int> disconnections = 0;
    void deviceDidDisconnect(const std::shared_ptr<Device>&) override { ++disconnections; }
};

TEST_F(BtRfcommTransportBluezTest, thePeerClosingTheLinkDisconnectsTheDevice) {
    auto manager = std::make_shared<BtRfcommBluezManager>();
    DeviceManagerDelegate::setShared(manager);
    ASSERT_TRUE(connect().has_value());
    // Kept in a local so that the device is still there when its link closes.
    auto owner = Device::make<Device>("Pexor-b 7", std::optional<std::string>("Pexor-b 7"), transport);
    scanner->closeSerial();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return manager->disconnections.load() == 1; }, 5.0));
    EXPECT_EQ(transport->state(), ConnectionState::disconnected);
    dt::BluezPeer::pump(*client);
    // The baseband link goes with the channel.
    EXPECT_EQ(scanner->disconnects(), 1u);
    EXPECT_FALSE(scanner->isConnected());
}

// How long a closing link waits for its queued sends.
constexpr double flushBound = 0.5;

// A long command waits to go out to a device that takes no bytes: the
// disconnect waits for it only so long, says what was not sent, and the
// write that waited ends with the channel.
TEST_F(BtRfcommTransportBluezTest, aDisconnectOnALinkThatTakesNoBytesReturnsWithinItsBound) {
    // In place before the connect, so that time moves only when the test moves it and the wait can
    // be measured exactly.
    dt::ManualClockScope clock;
    ASSERT_TRUE(connect().has_value());
    std::mutex linesMutex;
    std::vector<std::string> lines;
    setLogObserver([&](std::string_view line) {
        std::lock_guard lock(linesMutex);
        lines.emplace_back(line);
    });
    platform::Data command(std::vector<uint8_t>(1024 * 1024, 0x41));
    std::optional<platform::Result<platform::Data>> sent;
    transport->send(command, nullptr, [&](platform::Result<platform::Data> r) { sent = r; });
    // Waits until part of the megabyte has been written. The disconnect then meets a write that is
    // already under way, not one that has yet to start.
    ASSERT_TRUE(dt::runMainQueueUntil(
        [&] {
            auto head = transport->currentRequest();
            return head && head->dataOffset() > 0;
        },
        5.0));

    // Moves the clock on to each deadline that falls within the bound, while
    // the main thread waits in the disconnect.
    const double start = clock.clock().now();
    std::atomic<bool> returned = false;
    // The disconnect blocks this thread, so a second one has to move the clock. With a start of
    // 10.0, deadlines at 10.2 and 10.5 are stepped to in turn, while one at 10.6 is left alone, so
    // no later time-out can end the write instead. The maximum with zero keeps a deadline already
    // passed from turning the clock back.
    std::thread timekeeper([&] {
        while (!returned) {
            const double next = clock.clock().nextDeadline();
            if (next >= 0 && next <= start + flushBound) {
                clock.clock().advance(std::max(0.0, next - clock.clock().now()));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    std::optional<platform::Result<void>> closed;
    transport->disconnect([&](platform::Result<void> r) { closed = r; });
    const double waited = clock.clock().now() - start;
    // The thread is stopped and joined before the first assertion below: a failing ASSERT returns
    // from the test, and destroying a thread that is still joinable ends the whole process.
    returned = true;
    timekeeper.join();
    // The main queue has not been run since the call, so the completion must have come by the time
    // the disconnect returned. Closing counts as a success even with bytes unsent; the failure
    // belongs to the send, checked below.
    ASSERT_TRUE(closed.has_value());
    EXPECT_TRUE(closed->has_value());
    EXPECT_DOUBLE_EQ(waited, flushBound);

    ASSERT_TRUE(dt::runMainQueueUntil([&] { return sent.has_value(); }, 5.0));
    EXPECT_FALSE(sent->has_value());
    // The observer refers to locals of this test, so it is removed before they go.
    setLogObserver(nullptr);
    std::lock_guard lock(linesMutex);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("[tovo] not sent before the link closed: ");
    }));
}

// The D-Bus error has to come out as a platform status text. The first message check ties it to
// the entry for that code, the second pins the text itself, trailing space included.
TEST_F(BtRfcommTransportBluezTest, aRefusedConnectProfileGivesTheTransportsStatusText) {
    scanner->failNextConnectProfile("org.bluez.Error.Failed", "Host is down");
    auto result = connect();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), static_cast<int64_t>(TovoErrorCode::transportError));
    EXPECT_EQ(result.error().message(), BtRfcommTransport::hciErrorText(static_cast<int32_t>(0xE00002D7u)));
    EXPECT_EQ(result.error().message(), "device offline ");
    EXPECT_EQ(transport->state(), ConnectionState::disconnected);
}

} // namespace
} // namespace bt_rfcomm_transport_bluez_tests
} // namespace tovo::testing
