/*
 * Checks the RFCOMM transport against an in-memory stack, with one simulated device that can
 * refuse, delay or fail each stage of a link. The fixture makes that stack current, and the
 * transport finds the device in it by address when it connects. Tests set up the device's next
 * behaviour first, then call the transport, then run the main queue until the completion arrives.
 * The last two tests need no link: they check the status texts and the test for a usable serial
 * channel directly.
 */
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/RfcommStack/SimulatedRfcommChannel.hpp"
#include "Platform/RfcommStack/SimulatedRfcommDevice.hpp"
#include "Platform/RfcommStack/SimulatedRfcommStack.hpp"
#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/BtRfcommTransport.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Tovo/Tests/SendQueueGate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

using platform::Data;
using platform::SimulatedRfcommDevice;
using namespace tovo;
namespace dt = platform::testing;

namespace {

constexpr auto address = "00:11:22:33:44:55";

// Stack, device and transport are member initializers, so each test gets fresh ones. The transport
// is therefore built before SetUp makes the stack current, and the stack has to be in place only
// by the time of the connect.
class BtRfcommTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        stack->addDevice(device);
        platform::RfcommStack::setCurrent(stack);
    }
    // The transport goes before the stack it uses. The log observer is cleared here too, so that
    // one set by a test does not outlive the locals it refers to, and the final drain runs what is
    // still queued.
    void TearDown() override {
        transport.reset();
        platform::RfcommStack::setCurrent(nullptr);
        DeviceManagerDelegate::setShared(nullptr);
        tovo::setLogObserver(nullptr);
        dt::drainMainQueue();
    }

    // Waits for the first completion, then drains the queue once more, so that a second completion
    // already queued is counted and fails the size check. Without any completion it returns a
    // default error.
    platform::Result<void> connect() {
        std::vector<platform::Result<void>> results;
        transport->connect([&](platform::Result<void> r) { results.push_back(r); });
        EXPECT_TRUE(dt::runMainQueueUntil([&] { return !results.empty(); }));
        dt::drainMainQueue();
        EXPECT_EQ(results.size(), 1u);
        return results.empty() ? std::unexpected(platform::Error()) : results.front();
    }

    std::shared_ptr<platform::SimulatedRfcommStack> stack = std::make_shared<platform::SimulatedRfcommStack>();
    std::shared_ptr<SimulatedRfcommDevice> device =
        SimulatedRfcommDevice::create({.address = address, .name = "Pexor-b 7"});
    std::shared_ptr<BtRfcommTransport> transport = BtRfcommTransport::create(address);
};

// A connect leaves the ready count at 1, and one more queue space report takes it to 2: the first
// report completes the connect, later ones only add to the count.
TEST_F(BtRfcommTransportTest, ConnectsOnTheFirstQueueSpaceWithTheSerialParameters) {
    auto result = connect();
    ASSERT_TRUE(result.has_value()) << result.error().description();
    EXPECT_EQ(transport->state(), ConnectionState::connected);
    EXPECT_EQ(transport->readyToWrite(), 1);
    EXPECT_EQ(device->channel()->baudRate(), 9600u);
    EXPECT_EQ(device->channel()->dataBits(), 8);
    device->reportQueueSpace();
    dt::drainMainQueue();
    EXPECT_EQ(transport->readyToWrite(), 2);
}

// Each case breaks one stage of the connect, in the order the stages are reached: finding the
// device, its serial port record, its channel number, the open call, and the open's later report.
// The last two use the same code 0x04 but differ in text: a refused open call gets a prefix, a
// failed report gives the status text alone.
TEST_F(BtRfcommTransportTest, ConnectFailuresNameWhatIsMissing) {
    struct Case {
        std::function<void()> arrange;
        std::string message;
    };
    std::vector<Case> cases{
        {[&] { transport = BtRfcommTransport::create("66:55:44:33:22:11"); }, "Device 66:55:44:33:22:11 not found"},
        {[&] {
             stack->removeAll();
             stack->addDevice(SimulatedRfcommDevice::create({.address = address, .hasSerialPortRecord = false}));
         },
         "No SPP service in selected device"},
        {[&] {
             stack->removeAll();
             stack->addDevice(SimulatedRfcommDevice::create({.address = address, .rfcommChannelId = std::nullopt}));
         },
         "No RFCOMM channel in selected device"},
        {[&] { device->failNextOpen(0x04); }, "Open sequense failed with error: Connection timeout"},
        {[&] { device->completeNextOpenWith(0x04); }, "Connection timeout"},
    };
    // Puts back the stack, the device and the transport before arranging, since an earlier case
    // may have replaced any of them. The arranging must come after this, or it would be undone.
    for (auto& c : cases) {
        stack->removeAll();
        stack->addDevice(device);
        transport = BtRfcommTransport::create(address);
        c.arrange();
        auto result = connect();
        ASSERT_FALSE(result.has_value()) << c.message;
        EXPECT_EQ(result.error().code(), static_cast<int64_t>(TovoErrorCode::transportError));
        EXPECT_EQ(result.error().message(), c.message);
        EXPECT_EQ(transport->state(), ConnectionState::disconnected) << c.message;
        // A failed connect must not keep a channel behind, whichever stage it failed at.
        EXPECT_FALSE(transport->channel()) << c.message;
    }
}

TEST_F(BtRfcommTransportTest, AConnectThatNeverCompletesTimesOutOnce) {
    // Set before the connect, so that the connection's time-out is counted on the manual clock and
    // the test need not wait for it.
    dt::ManualClockScope clock;
    device->leaveNextOpenPending();
    std::vector<platform::Result<void>> results;
    transport->connect([&](platform::Result<void> r) { results.push_back(r); });
    dt::drainMainQueue();
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(transport->state(), ConnectionState::connecting);
    // Exactly the time-out, with nothing to spare: the deadline itself already counts as reached.
    clock.advance(transport->connectionTimeout());
    dt::drainMainQueue();
    // A late open report after the time-out changes nothing.
    device->reportOpenComplete(0);
    device->reportQueueSpace();
    dt::drainMainQueue();
    // Counted only after the late reports, so it covers both a missing completion and a second
    // one.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].error().code(), static_cast<int64_t>(TovoErrorCode::deviceOperationTimeout));
    EXPECT_EQ(transport->state(), ConnectionState::disconnected);
    EXPECT_FALSE(device->isConnected());
}

TEST_F(BtRfcommTransportTest, WritesInChunksOfTheMtuAndEndsOnTheWriteReport) {
    ASSERT_TRUE(connect().has_value());
    Data bytes(std::vector<uint8_t>(2000, 0x41));
    std::optional<platform::Result<Data>> sent;
    transport->send(bytes, nullptr, [&](platform::Result<Data> r) { sent = r; });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return sent.has_value(); }));
    ASSERT_TRUE(sent->has_value());
    // 2000 bytes in chunks of 127 make 15 full writes, 1905 bytes, and a last one of 95.
    std::vector<size_t> expected(15, 127);
    expected.push_back(95);
    EXPECT_EQ(device->writeSizes(), expected);
    EXPECT_EQ(device->writtenData(), bytes);
}

TEST_F(BtRfcommTransportTest, AFailedWriteEndsTheRequestWithTheStatusText) {
    ASSERT_TRUE(connect().has_value());
    // The cast is needed because the code is above the largest positive int32; the transport takes
    // it as the negative number with the same bits.
    device->failNextWrite(static_cast<int32_t>(0xE00002EDu));
    std::optional<platform::Result<Data>> sent;
    transport->send(Data{1, 2}, nullptr, [&](platform::Result<Data> r) { sent = r; });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return sent.has_value(); }));
    ASSERT_FALSE(sent->has_value());
    EXPECT_EQ(sent->error().message(), "device not responding");
}

// Both replies end in a carriage return and would pass the request's check. What decides is
// whether a request is waiting: "OK" comes during one and is taken whole, "1234" comes after it
// and goes to the received data.
TEST_F(BtRfcommTransportTest, AnswersGoToTheCheckingRequestOtherBytesToTheBuffer) {
    ASSERT_TRUE(connect().has_value());
    std::optional<platform::Result<Data>> answered;
    // Replies from within the write, the earliest an answer can come, so the request must already
    // be able to take it by then.
    device->setWriteObserver([&](const Data&) { device->sendToHost(Data::fromString("OK\r")); });
    transport->send(
        Data::fromString("?"), [](const Data& reply) { return reply.hasSuffix("\r"); },
        [&](platform::Result<Data> r) { answered = r; });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return answered.has_value(); }));
    EXPECT_EQ(answered->value(), Data::fromString("OK\r"));
    EXPECT_TRUE(transport->receivedData().empty());
    device->sendToHost(Data::fromString("1234\r"));
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return !transport->receivedData().empty(); }));
    EXPECT_EQ(transport->receivedData(), Data::fromString("1234\r"));
}

// A send reaches the send queue a step later; a disconnect right behind it
// must not close the channel under it.
TEST_F(BtRfcommTransportTest, ASendMadeJustBeforeADisconnectIsWrittenBeforeTheChannelCloses) {
    ASSERT_TRUE(connect().has_value());
    // Taken before the disconnect, so that the test can still ask this very channel whether it was
    // closed.
    const auto channel = device->channel();
    std::optional<platform::Result<Data>> sent;
    // The send and whatever the disconnect queues behind it.
    tovo::testing::SendQueueGate busy(transport->dispatchQueue(), 2);
    transport->send(Data{0xAB, 0x01}, nullptr, [&](platform::Result<Data> r) { sent = r; });
    transport->disconnect(nullptr);
    busy.open();
    // Read without running the main queue first: the channel must be closed by the time the
    // disconnect has returned and the gate is open.
    EXPECT_FALSE(channel->isOpen());
    EXPECT_EQ(transport->state(), ConnectionState::disconnected);
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return sent.has_value(); }));
    ASSERT_TRUE(dt::settle());
    // A successful send together with the bytes at the device shows that the write came before the
    // close and was not dropped by it.
    EXPECT_TRUE(sent->has_value());
    EXPECT_EQ(device->writtenData(), (Data{0xAB, 0x01}));
}

// Counts disconnect notices. The counter is atomic, so it may be raised on another thread than the
// one polling it.
class RecordingManager : public DeviceManagerDelegate {
public:
    std::atomic<int> disconnections = 0;
    void deviceDidDisconnect(const std::shared_ptr<Device>&) override { ++disconnections; }
};

// One manager counts through both halves: the device dropping the link brings the count to 1, and
// the transport's own disconnect has to leave it there.
TEST_F(BtRfcommTransportTest, AClosedChannelDisconnectsTheDeviceUnlessTheTransportClosedIt) {
    auto manager = std::make_shared<RecordingManager>();
    DeviceManagerDelegate::setShared(manager);
    ASSERT_TRUE(connect().has_value());
    auto owner = Device::make<Device>("Pexor-b 7", std::optional<std::string>("Pexor-b 7"), transport);
    device->dropConnection();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return manager->disconnections.load() == 1; }));
    EXPECT_EQ(transport->state(), ConnectionState::disconnected);

    // Our own disconnect: the closing report does not reach the device.
    auto second = BtRfcommTransport::create(address);
    // The fixture's connect works on this member, so the second transport has to take its place
    // first.
    transport = second;
    ASSERT_TRUE(connect().has_value());
    auto other = Device::make<Device>("Pexor-b 7", std::optional<std::string>("Pexor-b 7"), second);
    second->disconnect(nullptr);
    // Gives a wrongly sent notice the chance to arrive; without the drain the unchanged count
    // would prove nothing.
    dt::drainMainQueue();
    EXPECT_EQ(manager->disconnections.load(), 1);
}

// Small codes and the large platform codes share one lookup. A code without a text comes back as
// lower-case hex, so 0x2B gives "0x2b" and 0x1234 gives "0x1234".
TEST(BtRfcommStatus, TextsOfHciAndPlatformCodes) {
    EXPECT_EQ(BtRfcommTransport::hciErrorText(0x00), "Success");
    EXPECT_EQ(BtRfcommTransport::hciErrorText(0x08), "Connection timeout");
    EXPECT_EQ(BtRfcommTransport::hciErrorText(0x31), "Role switch pending");
    EXPECT_EQ(BtRfcommTransport::hciErrorText(0x2B), "0x2b");
    EXPECT_EQ(BtRfcommTransport::hciErrorText(0x3F), "MAC connection failed");
    EXPECT_EQ(BtRfcommTransport::hciErrorText(static_cast<int32_t>(0xE00002EDu)), "device not responding");
    EXPECT_EQ(BtRfcommTransport::hciErrorText(static_cast<int32_t>(0xE00002C0u)), "no such device ");
    EXPECT_EQ(BtRfcommTransport::hciErrorText(0x1234), "0x1234");
}

// A refused device leaves one log line saying what it lacks, naming the device by its name if it
// has one and by its address otherwise. The accepted device logs nothing, which is why exactly two
// lines are expected.
TEST(BtRfcommChannelTest, OnlyDevicesWithASerialPortRecordAndChannelQualify) {
    std::vector<std::string> lines;
    tovo::setLogObserver([&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_TRUE(BtRfcommTransport::hasRfcommChannel(*SimulatedRfcommDevice::create({.address = address})));
    EXPECT_FALSE(BtRfcommTransport::hasRfcommChannel(
        *SimulatedRfcommDevice::create({.address = address, .name = "Scale", .hasSerialPortRecord = false})));
    EXPECT_FALSE(BtRfcommTransport::hasRfcommChannel(
        *SimulatedRfcommDevice::create({.address = address, .rfcommChannelId = std::nullopt})));
    // This test has no fixture to clear the observer, which refers to the local list of lines.
    tovo::setLogObserver(nullptr);
    EXPECT_EQ(lines, (std::vector<std::string>{"[tovo] No SPP service in selected \"Scale\"",
                                               "[tovo] No RFCOMM channel in selected \"00:11:22:33:44:55\""}));
}

} // namespace
