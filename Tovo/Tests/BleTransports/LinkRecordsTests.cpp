/*
 * Checks that serial, RFCOMM, MFi and Dunlin device records each turn into an open transport of
 * the matching class, and that a record whose target is absent yields an error with a known text
 * or code. A test hands its record to open(), which pumps the main queue until the outcome arrives
 * and keeps a successful transport in the fixture; TearDown() closes it later. The RFCOMM and MFi
 * tests first install a simulated stack as the current one, since the records are not given a
 * stack.
 */
#include "Platform/AccessoryStack/SimulatedAccessoryStack.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/RfcommStack/SimulatedRfcommDevice.hpp"
#include "Platform/RfcommStack/SimulatedRfcommStack.hpp"
#include "Tovo/Peers/Serial/SerialScannerPeer.hpp"
#include "Tovo/Peers/Wifi/WifiModulePeer.hpp"
#include "Tovo/Sources/BtRfcommDeviceInfo.hpp"
#include "Tovo/Sources/DunlinDeviceInfo.hpp"
#include "Tovo/Sources/MfiDeviceInfo.hpp"
#include "Tovo/Sources/SerialDeviceInfo.hpp"
#include "Tovo/Sources/Transports/BtRfcommTransport.hpp"
#include "Tovo/Sources/Transports/DunlinTransport.hpp"
#include "Tovo/Sources/Transports/MFiTransport.hpp"
#include "Tovo/Sources/Transports/SerialPortTransport.hpp"

#include <gtest/gtest.h>

namespace tovo::testing {
namespace {

namespace dt = platform::testing;
using Result = DeviceInfo::TransportResult;

// Opens the record's transport and closes it again after the test.
class LinkRecordTest : public ::testing::Test {
protected:
    // Some tests also call this by hand while their stack or peer still exists. Resetting the
    // pointer makes the automatic call after the test body skip the disconnect and only drain the
    // queue.
    void TearDown() override {
        if (transport) {
            bool closed = false;
            transport->disconnect([&](platform::Result<void>) { closed = true; });
            dt::runMainQueueUntil([&] { return closed; });
            transport.reset();
        }
        dt::drainMainQueue();
    }

    // The outcome lives in a shared_ptr because the callback may still fire after the wait has
    // given up, when a local would be gone. A failed outcome leaves the transport of an earlier
    // open() in place, so TearDown() still closes that one.
    Result open(DeviceInfo& record) {
        auto result = std::make_shared<std::optional<Result>>();
        record.makeTransport([result](Result outcome) { *result = std::move(outcome); });
        EXPECT_TRUE(dt::runMainQueueUntil([&] { return result->has_value(); }));
        if (!result->has_value()) {
            // Gives callers an ordinary error to test when no outcome came, so they need not deal
            // with an empty optional.
            return std::unexpected(platform::Error("none", 0));
        }
        if (result->value()) {
            transport = *result->value();
        }
        return **result;
    }

    std::shared_ptr<Transport> transport;
};

TEST_F(LinkRecordTest, SerialRecordOpensItsPort) {
    peers::SerialScannerPeer peer;
    auto record = SerialDeviceInfo::create(DeviceType::pexorT71, "ttyS", "ttyS", "", peer.slavePath());
    EXPECT_EQ(record->identifier(), DeviceIdentifier::serial(peer.slavePath()));
    auto result = open(*record);
    ASSERT_TRUE(result.has_value()) << result.error().localizedDescription();
    EXPECT_NE(std::dynamic_pointer_cast<SerialPortTransport>(*result), nullptr);
}

TEST_F(LinkRecordTest, SerialRecordWithoutADeviceNodeFails) {
    auto record = SerialDeviceInfo::create(DeviceType::pexorT71, "none", "none", "", "/nonexistent/ttyBLE9");
    auto result = open(*record);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().localizedDescription(), "Failed to create SerialPort transport");
}

TEST_F(LinkRecordTest, RfcommRecordOpensTheChannelOrPassesTheErrorOn) {
    auto stack = std::make_shared<platform::SimulatedRfcommStack>();
    stack->addDevice(platform::SimulatedRfcommDevice::create({.address = "00:11:22:33:44:55", .name = "Pexor-b 7"}));
    platform::RfcommStack::setCurrent(stack);
    auto record = BtRfcommDeviceInfo::create(DeviceType::pexorT79, "Pexor-b 7", "Pexor-b 7", "", "00:11:22:33:44:55");
    auto result = open(*record);
    ASSERT_TRUE(result.has_value()) << result.error().localizedDescription();
    EXPECT_NE(std::dynamic_pointer_cast<BtRfcommTransport>(*result), nullptr);

    auto missing = BtRfcommDeviceInfo::create(DeviceType::pexorT79, "Gone", "Gone", "", "66:55:44:33:22:11");
    auto failed = open(*missing);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().localizedDescription(), "Device 66:55:44:33:22:11 not found");
    // Closes the first transport, which the failed open() left in the fixture, before the stack it
    // was opened on is taken away.
    TearDown();
    platform::RfcommStack::setCurrent(nullptr);
}

TEST_F(LinkRecordTest, MfiRecordOpensItsAccessoryAndFailsOnceDetached) {
    auto stack = std::make_shared<platform::SimulatedAccessoryStack>();
    stack->attach(platform::Accessory{.connectionId = 42, .name = "Pexor", .protocolStrings = {"com.carrowin.pexor"}});
    platform::AccessoryStack::setCurrent(stack);
    platform::AccessoryStack::setDeclaredProtocols(std::vector<std::string>{"com.carrowin.pexor"});
    // The number 42 is the connectionId attached above, while the 7 used further down belongs to
    // no accessory.
    auto record = MfiDeviceInfo::create(DeviceType::pexorQZ8, "Pexor", "Pexor", "", int64_t{42});
    auto result = open(*record);
    ASSERT_TRUE(result.has_value()) << result.error().localizedDescription();
    EXPECT_NE(std::dynamic_pointer_cast<MFiTransport>(*result), nullptr);

    auto detached = MfiDeviceInfo::create(DeviceType::pexorQZ8, "Pexor", "Pexor", "", int64_t{7});
    auto failed = open(*detached);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().localizedDescription(), "Failed to create MFi transport");
    TearDown();
    platform::AccessoryStack::setCurrent(nullptr);
    platform::AccessoryStack::setDeclaredProtocols(std::nullopt);
}

TEST_F(LinkRecordTest, DunlinRecordConnectsToTheModuleOrPassesTheRefusalOn) {
    // Held by pointer so the test can destroy the module halfway through and then connect to a
    // port where nobody listens.
    auto peer = std::make_unique<peers::WifiModulePeer>();
    auto record = DunlinDeviceInfo::create(DeviceType::dunlinN6, "Dunlin", "Dunlin", "", std::string("127.0.0.1"),
                                           int64_t{peer->port()}, std::string("1.0"));
    // The identifier comes from the address alone; the port is not part of it.
    EXPECT_EQ(record->identifier(), DeviceIdentifier::dunlin("127.0.0.1"));
    auto result = open(*record);
    ASSERT_TRUE(result.has_value()) << result.error().localizedDescription();
    EXPECT_NE(std::dynamic_pointer_cast<DunlinTransport>(*result), nullptr);
    TearDown();

    // Read before the reset, because the port number is still needed once the peer is gone.
    const int port = peer->port();
    peer.reset();
    auto refused = DunlinDeviceInfo::create(DeviceType::dunlinN6, "Dunlin", "Dunlin", "", std::string("127.0.0.1"),
                                            int64_t{port}, std::string("1.0"));
    auto failed = open(*refused);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code(), ECONNREFUSED);
}

}  // namespace
}  // namespace tovo::testing
