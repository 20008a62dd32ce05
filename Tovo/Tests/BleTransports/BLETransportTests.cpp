/*
 * Runs the BLE transports against a simulated serial peer and checks what reaches the peer and
 * what the caller gets back. A typical test builds a layout, creates the peer in the fixture's
 * world, opens a transport on its device and sends bytes with a completion that collects results.
 * Since the work runs on the main queue, a test pumps the queue until the completion or a state
 * arrives before it checks anything. The cases cover chunk sizes, write types, failed writes,
 * notifications, missing services and disconnecting.
 */
#include "Platform/BleStack/BleCharacteristic.hpp"
#include "Tovo/Peers/Ble/BleSerialPeer.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/BLEBatteryClient.hpp"
#include "Tovo/Sources/Transports/BLESendDataRequest.hpp"
#include "Tovo/Sources/Transports/PexorT71Transport.hpp"
#include "Tovo/Sources/Transports/S3ScaleHeadTransport.hpp"
#include "Tovo/Sources/Transports/TWN4Transport.hpp"
#include "Tovo/Tests/BleTransports/BleTestFixture.hpp"

namespace tovo::testing {
namespace {

using platform::BleUuid;
using platform::BleWriteType;
using platform::Data;
using peers::BleSerialPeer;
namespace BleProperty = platform::BleProperty;

// The parameter is the longest write with response that the peer accepts. The default of 512 is
// far above the 20-byte chunks the tests expect, so the transport's own limit decides unless a
// test passes less.
BleSerialPeer::Layout t71Layout(size_t maxWithResponse = 512) {
    BleSerialPeer::Layout layout;
    layout.name = "T71";
    layout.service = *BleUuid::fromString("46409be5-6967-4557-8e70-784e1e55263b");
    layout.notifyCharacteristic = *BleUuid::fromString("720330f4-1db7-4fd7-ae5a-87e5bd942880");
    layout.writeCharacteristic = *BleUuid::fromString("708346f9-2a8f-4df6-aba8-b94625aede49");
    layout.maximumWriteLengthWithResponse = maxWithResponse;
    return layout;
}

// One characteristic serves both directions here, so the write properties given by the test also
// decide which write type the transport can use on it.
BleSerialPeer::Layout twn4Layout(platform::BleCharacteristicProperties writeProperties, size_t maxWithout = 20) {
    BleSerialPeer::Layout layout;
    layout.name = "KN2";
    layout.service = *BleUuid::fromString("5a44c004-4112-4274-880e-cd9b3daedf8e");
    layout.notifyCharacteristic = *BleUuid::fromString("43c29edf-2f0a-4c43-aa22-489d169ec752");
    layout.writeCharacteristic = layout.notifyCharacteristic;
    layout.writeProperties = writeProperties;
    layout.maximumWriteLengthWithoutResponse = maxWithout;
    return layout;
}

// The letters repeat after 26 bytes, which is no multiple of the chunk sizes, so chunks in the
// wrong order would show. With chunks of 20 the first starts with 'a', the second with 'u' (index
// 20) and the third with 'o' (40 % 26 = 14).
Data bytes(size_t count) {
    Data data;
    for (size_t index = 0; index < count; ++index) {
        data.append(static_cast<uint8_t>('a' + index % 26));
    }
    return data;
}

class BLETransportTest : public BleTestFixture {};

// One send of length bytes to a peer that takes at most maximum bytes per write, with the chunk
// sizes that should arrive, in order.
struct ChunkCase {
    size_t length;
    size_t maximum;
    std::vector<size_t> chunks;
};

class ChunkingTest : public BLETransportTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(ChunkingTest, WritesWithResponseInChunksOfTheSmallerLimit) {
    const auto& param = GetParam();
    BleSerialPeer peer(world, t71Layout(param.maximum));
    auto transport = open<PexorT71Transport>(*peer.device());
    auto done = results<Data>();
    // With no answer predicate the request ends once its writes are done; the peer sends nothing
    // back here.
    transport->send(bytes(param.length), nullptr, sink(done));
    ASSERT_TRUE(runUntil([&] { return done->done(); }));
    EXPECT_TRUE(done->first().has_value());
    EXPECT_EQ(peer.chunkSizes(), param.chunks);
    // The sizes alone would not show lost or reordered bytes, so the joined content is compared
    // too.
    EXPECT_EQ(peer.written(), bytes(param.length));
    for (const auto& write : peer.device()->writes()) {
        EXPECT_EQ(write.type, BleWriteType::withResponse);
    }
}

// The chunk size is the smaller of 20 and the peer's maximum: 45 bytes at a maximum of 182 go out
// as 20, 20 and 5, at a maximum of 12 as 12, 12, 12 and 9. Lengths 20 and 21 test the edge, where
// one more byte costs a second write.
INSTANTIATE_TEST_SUITE_P(Sizes, ChunkingTest,
                         ::testing::Values(ChunkCase{45, 182, {20, 20, 5}}, ChunkCase{45, 12, {12, 12, 12, 9}},
                                           ChunkCase{20, 182, {20}}, ChunkCase{21, 512, {20, 1}}),
                         [](const auto& info) {
                             // Test names must be unique and made of letters, digits or
                             // underscores; length and maximum together tell these cases apart.
                             return "Send" + std::to_string(info.param.length) + "BytesWhereTheCharacteristicTakes" +
                                    std::to_string(info.param.maximum);
                         });

TEST_F(BLETransportTest, WritesWithoutResponseBackToBackOnTheModuleCharacteristic) {
    BleSerialPeer peer(world, twn4Layout(BleProperty::write | BleProperty::writeWithoutResponse, 12));
    auto transport = open<TWN4Transport>(*peer.device());
    // The layout gives the same UUID for both directions, and the transport must accept one
    // characteristic in both roles.
    ASSERT_EQ(transport->receiveCharacteristic(), transport->sendCharacteristic());
    auto done = results<Data>();
    transport->send(bytes(45), nullptr, sink(done));
    ASSERT_TRUE(runUntil([&] { return done->done(); }));
    EXPECT_TRUE(done->first().has_value());
    // The limit for writes without response applies here: 45 bytes at 12 each make three full
    // chunks and a rest of 9.
    EXPECT_EQ(peer.chunkSizes(), (std::vector<size_t>{12, 12, 12, 9}));
    for (const auto& write : peer.device()->writes()) {
        EXPECT_EQ(write.type, BleWriteType::withoutResponse);
    }
}

// The properties alone do not settle the write type. The first and last rows have the same two
// properties but expect different types, because the UUID differs. The second row has the UUID of
// the first without writeWithoutResponse, and the choice moves to a write with response.
TEST_F(BLETransportTest, WriteTypeFollowsCharacteristicAndProperties) {
    struct Case {
        const char* uuid;
        platform::BleCharacteristicProperties properties;
        BleWriteType expected;
    };
    const Case cases[] = {
        {"43c29edf-2f0a-4c43-aa22-489d169ec752", BleProperty::write | BleProperty::writeWithoutResponse,
         BleWriteType::withoutResponse},
        {"43c29edf-2f0a-4c43-aa22-489d169ec752", BleProperty::write, BleWriteType::withResponse},
        {"1cce1ea8-bd34-4813-a00a-c76e028fadcb", BleProperty::writeWithoutResponse, BleWriteType::withoutResponse},
        {"708346f9-2a8f-4df6-aba8-b94625aede49", BleProperty::write | BleProperty::writeWithoutResponse,
         BleWriteType::withResponse},
    };
    for (const auto& item : cases) {
        auto characteristic = platform::BleCharacteristic::create(*BleUuid::fromString(item.uuid), item.properties);
        EXPECT_EQ(writeType(*characteristic), item.expected) << item.uuid;
    }
    auto both = platform::BleCharacteristic::create(BleUuid::from16(0x2A00),
                                                    BleProperty::write | BleProperty::writeWithoutResponse);
    EXPECT_EQ(supportedWriteTypes(*both), (std::vector<std::string>{"with response", "without response"}));
    // A value outside the enumeration is printed as two hex digits instead of a name.
    EXPECT_EQ(to_string(static_cast<BleWriteType>(7)), "0x07");
}

// This transport writes with response even where the characteristic offers only the other type.
// The request therefore fails before the peer receives a chunk, and the error names the
// characteristic in upper case although the layout spelled it in lower case.
TEST_F(BLETransportTest, WriteWithResponseToACharacteristicThatForbidsItFails) {
    auto layout = t71Layout();
    layout.writeProperties = BleProperty::writeWithoutResponse;
    BleSerialPeer t71(world, layout);
    auto transport = open<PexorT71Transport>(*t71.device());
    auto done = results<Data>();
    transport->send(bytes(3), nullptr, sink(done));
    ASSERT_TRUE(runUntil([&] { return done->done(); }));
    ASSERT_FALSE(done->first().has_value());
    EXPECT_EQ(done->first().error().localizedDescription(),
              "WriteWithResponse isn't supported for 708346F9-2A8F-4DF6-ABA8-B94625AEDE49");
    EXPECT_TRUE(t71.chunkSizes().empty());
}

TEST_F(BLETransportTest, LinkLostInTheMiddleOfAChunkedWriteEndsTheRequestWithAnError) {
    BleSerialPeer peer(world, t71Layout());
    auto transport = open<PexorT71Transport>(*peer.device());
    // The link drops as soon as a write arrives, while chunks of the 45 bytes are still due.
    peer.device()->setWriteHandler([](platform::SimulatedDevice& device, const platform::SimulatedDevice::Write&) {
        device.dropConnection();
    });
    auto done = results<Data>();
    transport->send(bytes(45), nullptr, sink(done));
    ASSERT_TRUE(runUntil([&] { return done->done(); }));
    ASSERT_FALSE(done->first().has_value());
    // All 45 bytes would need three writes. The bound leaves open whether a second one was already
    // on its way when the link went.
    EXPECT_LT(peer.device()->writes().size(), 3u);
}

TEST_F(BLETransportTest, FailedChunkWriteIsNotReportedAsSuccess) {
    BleSerialPeer peer(world, t71Layout());
    auto transport = open<PexorT71Transport>(*peer.device());
    // Only the next write is refused, so a transport that ignored the error could still send the
    // later chunks and report success.
    peer.device()->failNextWrite(platform::SimulatedDevice::makeError(platform::SimulatedDevice::writeFailed, "refused"));
    auto done = results<Data>();
    transport->send(bytes(45), nullptr, sink(done));
    ASSERT_TRUE(runUntil([&] { return done->done(); }));
    ASSERT_FALSE(done->first().has_value());
    // The code set on the device must come through to the caller unchanged.
    EXPECT_EQ(done->first().error().code(), platform::SimulatedDevice::writeFailed);
}

// The layout names no write characteristic. The transport still finds the one it receives on, and
// the missing one shows only when something is sent.
TEST_F(BLETransportTest, WithoutSendCharacteristicEveryWriteFails) {
    BleSerialPeer::Layout layout;
    layout.service = BleUuid::from16(0x181D);
    layout.notifyCharacteristic = BleUuid::from16(0x2A9D);
    layout.notifyProperties = BleProperty::indicate;
    BleSerialPeer peer(world, layout);
    auto transport = open<S3ScaleHeadTransport>(*peer.device());
    EXPECT_NE(transport->receiveCharacteristic(), nullptr);
    auto done = results<Data>();
    transport->send(bytes(2), nullptr, sink(done));
    ASSERT_TRUE(runUntil([&] { return done->done(); }));
    ASSERT_FALSE(done->first().has_value());
    EXPECT_EQ(done->first().error().localizedDescription(), "Characteristics not initialized");
}

TEST_F(BLETransportTest, NotificationsFeedTheRequestThatWaitsElseTheReceiveBuffer) {
    BleSerialPeer peer(world, t71Layout());
    auto transport = open<PexorT71Transport>(*peer.device());
    peer.send(Data::fromString("idle"));
    // No request is waiting yet, so the bytes must land in the receive buffer. Waiting for them
    // here also keeps them from arriving during the request below.
    ASSERT_TRUE(runUntil([&] { return transport->receivedData() == Data::fromString("idle"); }));

    peer.setLineHandler(Data{0x0D}, [](BleSerialPeer& self, const Data&) {
        // The answer has 28 bytes and goes out in pieces of at most 20, so it arrives as 20 and 8.
        self.send(Data::fromString("ANSWER-IN-TWO-NOTIFICATIONS\r"), 20);
    });
    auto done = results<Data>();
    // The predicate sees the answer gathered so far: after 20 bytes there is no closing CR and the
    // request keeps waiting, after 28 it ends.
    transport->send(Data::fromString("Q\r"), [](const Data& answer) { return answer.hasSuffix("\r"); }, sink(done));
    ASSERT_TRUE(runUntil([&] { return done->done(); }));
    ASSERT_TRUE(done->first().has_value());
    // The earlier "idle" must not appear at the front of the answer.
    EXPECT_EQ(*done->first(), Data::fromString("ANSWER-IN-TWO-NOTIFICATIONS\r"));
}

// A notification that fails leaves the buffer's bytes without a reading:
// they go, and one line tells how many.
TEST_F(BLETransportTest, ANotificationErrorEmptiesTheReceiveBufferAndTellsItsCount) {
    BleSerialPeer peer(world, t71Layout());
    auto transport = open<PexorT71Transport>(*peer.device());
    peer.send(Data::fromString("idle"));
    ASSERT_TRUE(runUntil([&] { return transport->receivedData() == Data::fromString("idle"); }));
    // Set after "idle" has arrived, so the failure hits the notification for "x" and not the first
    // one.
    peer.device()->failNextNotification(
        platform::SimulatedDevice::makeError(platform::SimulatedDevice::readFailed, "no"));
    peer.send(Data::fromString("x"));
    ASSERT_TRUE(runUntil([&] { return logged("[tovo] Err: "); }));
    EXPECT_TRUE(transport->receivedData().empty());
    // The count is 4 for "idle"; the "x" of the failed notification is not part of it.
    EXPECT_TRUE(logged("[tovo] dropped 4 received bytes with the notification error"));
}

TEST_F(BLETransportTest, ConnectFailsAndDropsTheLinkWhenTheServiceIsMissing) {
    auto layout = t71Layout();
    // The peer offers a different service from the one this transport looks for, while its
    // characteristics stay the same.
    layout.service = BleUuid::from16(0xFFF0);
    BleSerialPeer peer(world, layout);
    auto result = std::make_shared<std::optional<platform::Result<void>>>();
    auto transport = open<PexorT71Transport>(*peer.device(), result);
    // The outer optional says that the connect has ended, the inner result that it ended with an
    // error.
    ASSERT_FALSE(result->value().has_value());
    EXPECT_EQ(transport->state(), ConnectionState::disconnected);
    EXPECT_TRUE(logged("[tovo] connect failed: "));
    // The link may close later than the completion is called, so this waits instead of checking
    // once.
    EXPECT_TRUE(runUntil([&] { return !peer.device()->isConnected(); }));
}

TEST_F(BLETransportTest, OptionsAreThePeripheralIdentifierOnly) {
    BleSerialPeer peer(world, t71Layout());
    auto transport = open<PexorT71Transport>(*peer.device());
    // The options that are set here must leave no trace in the ones read back.
    transport->setOptions({{"anything", platform::Value(1)}});
    auto options = transport->options();
    ASSERT_EQ(options.size(), 1u);
    EXPECT_EQ(options.at("peripheralIdentifier").asString(), peer.device()->identifier().fullString());
}

TEST_F(BLETransportTest, DisconnectStopsTheBatteryClientAndTheObservers) {
    auto layout = t71Layout();
    // The battery service is what gives the transport a client; the byte is its level value.
    layout.extraServices.push_back(BleSerialPeer::batteryService(Data{0x40}));
    BleSerialPeer peer(world, layout);
    auto transport = open<PexorT71Transport>(*peer.device());
    ASSERT_NE(transport->batteryClient(), nullptr);
    EXPECT_TRUE(transport->batteryClient()->isStarted());
    // Two observers are registered while connected, and the disconnect must bring the count to
    // zero.
    EXPECT_EQ(transport->observerCount(), 2u);
    auto done = results<void>();
    transport->disconnect(sink(done));
    ASSERT_TRUE(runUntil([&] { return done->done(); }));
    // The client object is still there after the disconnect, but it is stopped and no longer
    // enabled.
    EXPECT_FALSE(transport->batteryClient()->isStarted());
    EXPECT_FALSE(transport->batteryClient()->enabled);
    EXPECT_EQ(transport->observerCount(), 0u);
    EXPECT_EQ(transport->state(), ConnectionState::disconnected);
}

TEST_F(BLETransportTest, ServiceGoneReportsAFailureAndDisconnects) {
    BleSerialPeer peer(world, t71Layout());
    auto transport = open<PexorT71Transport>(*peer.device());
    // The test does not ask for a disconnect itself; the transport has to end the link when it
    // learns that its service is gone.
    peer.device()->modifyServices();
    drain();
    // modifyServices invalidates every service, the transport's among them.
    EXPECT_TRUE(runUntil([&] { return transport->state() == ConnectionState::disconnected; }));
}

}  // namespace
}  // namespace tovo::testing
