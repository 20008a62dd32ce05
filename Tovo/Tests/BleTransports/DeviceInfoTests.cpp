#include "Platform/BleStack/BlePeripheral.hpp"
#include "Tovo/Peers/Ble/BleSerialPeer.hpp"
#include "Tovo/Sources/BleDeviceInfo.hpp"
#include "Tovo/Sources/DeviceInfoOptionsSource.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Sources/Transports/BLETransport.hpp"
#include "Tovo/Tests/BleTransports/BleTestFixture.hpp"

namespace tovo::testing {
namespace {

using platform::BleUuid;
using platform::Data;
using platform::Value;
using peers::BleSerialPeer;

// The two characteristics are not the ones a transport in the family table asks for. That suits
// tests which stop before the transport connects or which expect it to fail there.
BleSerialPeer::Layout layoutFor(const char* service, std::vector<platform::SimulatedService> extra = {}) {
    BleSerialPeer::Layout layout;
    layout.service = *BleUuid::fromString(service);
    // The transports look for their own characteristics; the layout names
    // each family's below.
    layout.notifyCharacteristic = BleUuid::from16(0xFFF1);
    layout.writeCharacteristic = BleUuid::from16(0xFFF2);
    layout.extraServices = std::move(extra);
    return layout;
}

// One family of devices: the service offered, the characteristics for receiving and sending, and
// the class expected. A null send means that the peer has no characteristic to write to. The class
// name also becomes the test's name, so it must be unique among the cases.
struct FamilyCase {
    const char* service;
    const char* receive;
    const char* send;
    const char* transport;
};

class DeviceInfoTest : public BleTestFixture {
protected:
    std::shared_ptr<BleDeviceInfo> recordOf(const platform::SimulatedDevice& device,
                                            DeviceType type = DeviceType::unknown) {
        auto found = central->retrieveCBPeripherals({device.identifier()});
        EXPECT_EQ(found.size(), 1u);
        // "Found" is the name under which the options tests store a recent record, and also the
        // display name until stored options replace it.
        return BleDeviceInfo::create(found.front(), type, "Found", "Found", "");
    }

    // Creates the transport and returns its outcome. When nothing arrives while the queue runs,
    // the clock is moved just past the connect timeout, so an attempt that hangs ends as an error
    // and does not block the test.
    DeviceInfo::TransportResult openRecord(const std::shared_ptr<BleDeviceInfo>& record) {
        auto done = results<std::shared_ptr<Transport>>();
        record->makeTransport(sink(done));
        if (!runUntil([&] { return done->done(); })) {
            advance(BleDeviceInfo::connectTimeout + 0.1);
            runUntil([&] { return done->done(); });
        }
        EXPECT_TRUE(done->done());
        // The placeholder error lets the caller go on after the failed expectation above, where
        // first() would throw.
        return done->done() ? done->first() : std::unexpected(platform::Error("none", 0));
    }
};

class FactoryFamilyTest : public DeviceInfoTest, public ::testing::WithParamInterface<FamilyCase> {};

TEST_P(FactoryFamilyTest, BuildsTheTransportOfTheOfferedService) {
    const auto& param = GetParam();
    BleSerialPeer::Layout layout;
    layout.service = *BleUuid::fromString(param.service);
    layout.notifyCharacteristic = *BleUuid::fromString(param.receive);
    // Families without a write characteristic leave the layout's field as it is.
    if (param.send) {
        layout.writeCharacteristic = *BleUuid::fromString(param.send);
    }
    BleSerialPeer peer(world, layout);
    auto result = openRecord(recordOf(*peer.device()));
    ASSERT_TRUE(result.has_value()) << result.error().localizedDescription();
    // The record hands out the general transport type; the cast shows that it is a BLE transport
    // and gives the checks below its class.
    auto transport = std::dynamic_pointer_cast<BLETransport>(*result);
    ASSERT_NE(transport, nullptr);
    EXPECT_EQ(transport->className(), param.transport);
    EXPECT_EQ(transport->state(), ConnectionState::connected);
    EXPECT_TRUE(logged("[tovo] supported service: "));
}

// The record is given no device type in these cases, so the offered service alone has to lead to
// the class. The TWN4 row uses one characteristic for both directions, and the scale row has none
// for sending.
INSTANTIATE_TEST_SUITE_P(
    Families, FactoryFamilyTest,
    ::testing::Values(
        FamilyCase{"175f8f23-a570-49bd-9627-815a6a27de2a", "cacc07ff-ffff-4c48-8fae-a9ef71b75e26",
                   "1cce1ea8-bd34-4813-a00a-c76e028fadcb", "QemConnTransport"},
        FamilyCase{"5a44c004-4112-4274-880e-cd9b3daedf8e", "43c29edf-2f0a-4c43-aa22-489d169ec752",
                   "43c29edf-2f0a-4c43-aa22-489d169ec752", "TWN4Transport"},
        FamilyCase{"3cc30001-cb91-4947-bd12-80d2f0535a30", "3cc30003-cb91-4947-bd12-80d2f0535a30",
                   "3cc30002-cb91-4947-bd12-80d2f0535a30", "WQ5NfcNordicTransport"},
        FamilyCase{"d7080001-052c-46c4-9978-c0977bebf328", "d7080003-052c-46c4-9978-c0977bebf328",
                   "d7080002-052c-46c4-9978-c0977bebf328", "WQ5UltraNordicTransport"},
        FamilyCase{"c1ff0001-c47e-424d-9495-fb504404b8f5", "c1ff0003-c47e-424d-9495-fb504404b8f5",
                   "c1ff0002-c47e-424d-9495-fb504404b8f5", "WQ5UltraZV7NordicTransport"},
        FamilyCase{"46409be5-6967-4557-8e70-784e1e55263b", "720330f4-1db7-4fd7-ae5a-87e5bd942880",
                   "708346f9-2a8f-4df6-aba8-b94625aede49", "PexorT71Transport"},
        FamilyCase{"181D", "2A9D", nullptr, "S3ScaleHeadTransport"}),
    [](const auto& info) { return std::string(info.param.transport); });

// The peer offers two services that each have a transport. The scale's service is the main one in
// the layout and the TWN4 service an extra, yet TWN4 is chosen, so the preference does not come
// from the peer's own order.
TEST_F(DeviceInfoTest, KnownListOrderDecidesBetweenTwoServices) {
    BleSerialPeer::Layout layout;
    layout.service = BleUuid::from16(0x181D);
    layout.notifyCharacteristic = BleUuid::from16(0x2A9D);
    layout.notifyProperties = platform::BleProperty::indicate;
    const auto twn4 = *BleUuid::fromString("43c29edf-2f0a-4c43-aa22-489d169ec752");
    layout.extraServices.push_back(platform::SimulatedService{
        *BleUuid::fromString("5a44c004-4112-4274-880e-cd9b3daedf8e"),
        {platform::SimulatedCharacteristic{twn4,
                                           platform::BleProperty::notify | platform::BleProperty::write, Data{}, {}, 0}},
        {},
        true,
        0});
    BleSerialPeer peer(world, layout);
    auto result = openRecord(recordOf(*peer.device()));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(std::dynamic_pointer_cast<BLETransport>(*result)->className(), "TWN4Transport");
}

// Both services end without a transport, but with different messages, so callers can tell the two
// cases apart. The link was already up when the service was examined, which is why it must be
// closed again.
TEST_F(DeviceInfoTest, UnknownOrUnrecognizedServiceFailsAndLetsThePeripheralGo) {
    const std::pair<const char*, const char*> cases[] = {
        {"FFF0", "Unknown service UUID"},
        {"02A6C0D0-0451-4000-B000-FB3210111989", "Unrecognized service UUID"},
    };
    for (const auto& [service, message] : cases) {
        // A new peer for each round, so the second case starts with its own device and link.
        BleSerialPeer peer(world, layoutFor(service));
        auto result = openRecord(recordOf(*peer.device()));
        ASSERT_FALSE(result.has_value()) << service;
        EXPECT_EQ(result.error().localizedDescription(), message);
        EXPECT_TRUE(runUntil([&] { return !peer.device()->isConnected(); })) << service;
    }
}

TEST_F(DeviceInfoTest, FailedTransportConnectIsPassedOnAndLogged) {
    // The service is there, its characteristics are not.
    BleSerialPeer peer(world, layoutFor("46409be5-6967-4557-8e70-784e1e55263b"));
    // Here the service is accepted and a transport is made, so the failure comes from a later step
    // than in the test above. The record still has to pass it on and release the peripheral.
    auto result = openRecord(recordOf(*peer.device()));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(logged("[tovo] connect failed: "));
    EXPECT_TRUE(runUntil([&] { return !peer.device()->isConnected(); }));
}

TEST_F(DeviceInfoTest, PeripheralThatNeverConnectsTimesOutAfterFiveSeconds) {
    BleSerialPeer peer(world, layoutFor("46409be5-6967-4557-8e70-784e1e55263b"));
    // The simulated device neither accepts nor refuses, so only the timeout can end the attempt.
    peer.device()->setConnectBehaviour(platform::SimulatedDevice::ConnectBehaviour::stayPending);
    auto record = recordOf(*peer.device());
    auto done = results<std::shared_ptr<Transport>>();
    // Called directly, since openRecord would move the clock by itself and hide the exact moment.
    record->makeTransport(sink(done));
    // Lets the attempt start and set its timeout before the clock moves.
    drain();
    // At 4.9 seconds the attempt must still be open; 0.2 more makes 5.1, just past the limit of
    // five.
    advance(4.9);
    EXPECT_FALSE(done->done());
    advance(0.2);
    ASSERT_TRUE(runUntil([&] { return done->done(); }));
    EXPECT_FALSE(done->first().has_value());
}

// An options source kept in plain maps that a test fills directly. It also notes each request for
// a device's options, so a test can check what the record asked for.
class StoredOptions : public DeviceInfoOptionsSource {
public:
    // Being listed here says nothing about stored options; a type can be listed and still have
    // none, and one test relies on that.
    bool useGlobalOptions(DeviceType type) const override { return globalTypes.contains(type); }
    std::optional<Value::Dictionary> globalOptions(DeviceType type) const override {
        auto found = global.find(type);
        return found == global.end() ? std::nullopt : std::optional(found->second);
    }
    std::optional<Value::Dictionary> getDeviceOptions(const std::string& name,
                                                      const std::optional<std::string>& identifier) const override {
        asked.emplace_back(name, identifier);
        // Looks up by name alone; the identifier is only noted.
        auto found = recent.find(name);
        return found == recent.end() ? std::nullopt : std::optional(found->second);
    }
    Value::Dictionary defaultDeviceSettings() const override { return defaults; }

    std::set<DeviceType> globalTypes;
    std::map<DeviceType, Value::Dictionary> global;
    std::map<std::string, Value::Dictionary> recent;
    Value::Dictionary defaults;
    // Mutable because the lookup that fills it is const.
    mutable std::vector<std::pair<std::string, std::optional<std::string>>> asked;
};

class DeviceInfoOptionsTest : public DeviceInfoTest {
protected:
    void SetUp() override {
        // The base setup comes first, because the peer needs its world. The source is shared
        // before a test can create a record.
        DeviceInfoTest::SetUp();
        source = std::make_shared<StoredOptions>();
        DeviceInfoOptionsSource::setShared(source);
        peer = std::make_unique<BleSerialPeer>(world, layoutFor("46409be5-6967-4557-8e70-784e1e55263b"));
    }
    void TearDown() override {
        // Undone before the base teardown, so the peer is gone while its world still exists.
        DeviceInfoOptionsSource::setShared(nullptr);
        peer.reset();
        DeviceInfoTest::TearDown();
    }
    // Call this after the source has been filled; later changes to the source are not what these
    // tests expect a record to show.
    std::shared_ptr<BleDeviceInfo> record(DeviceType type) { return recordOf(*peer->device(), type); }

    std::shared_ptr<StoredOptions> source;
    std::unique_ptr<BleSerialPeer> peer;
};

// Both places hold options for this record. The global ones are taken whole, and the display name
// stays "Found", which shows that nothing was mixed in from the recent record.
TEST_F(DeviceInfoOptionsTest, GlobalOptionsWinOverTheRecentRecord) {
    source->globalTypes = {DeviceType::pexorT71};
    source->global[DeviceType::pexorT71] = {{"beep", Value(true)}};
    source->recent["Found"] = {{"name", Value("Recent")}};
    auto info = record(DeviceType::pexorT71);
    EXPECT_TRUE(info->optionsExists);
    EXPECT_EQ(info->options, (Value::Dictionary{{"beep", Value(true)}}));
    EXPECT_EQ(info->displayName, "Found");
}

// The type is marked as global but has nothing stored, so the recent record is used. Its entries
// also replace what the record was created with: the name becomes "Recent", the serial number
// "S1", and the type changes from pexorT71 to pexorQZ8.
TEST_F(DeviceInfoOptionsTest, GlobalTypeWithoutStoredOptionsFallsBackToTheRecentRecord) {
    source->globalTypes = {DeviceType::pexorT71};
    source->recent["Found"] = {{"name", Value("Recent")}, {"serialNumber", Value("S1")},
                               {"deviceType", Value(std::string(description(DeviceType::pexorQZ8)))}};
    auto info = record(DeviceType::pexorT71);
    EXPECT_TRUE(info->optionsExists);
    EXPECT_EQ(info->displayName, "Recent");
    EXPECT_EQ(info->serialNumber, "S1");
    EXPECT_EQ(info->deviceType, DeviceType::pexorQZ8);
    // One lookup is enough, and it passes the full identifier along with the name.
    ASSERT_EQ(source->asked.size(), 1u);
    EXPECT_EQ(source->asked[0].second, peer->device()->identifier().fullString());
}

// A stored type is matched by its description; text that matches none must not reset the type
// passed at creation.
TEST_F(DeviceInfoOptionsTest, UnrecognisedStoredTypeKeepsTheGivenOne) {
    source->recent["Found"] = {{"deviceType", Value("No such scanner")}};
    EXPECT_EQ(record(DeviceType::pexorT71)->deviceType, DeviceType::pexorT71);
}

TEST_F(DeviceInfoOptionsTest, WithNothingStoredTheDefaultsOfTheTypeApply) {
    // Defaults are keyed by the description of the type, with that type's options in a dictionary
    // inside.
    source->defaults = {{std::string(description(DeviceType::pexorT71)),
                         Value(Value::Dictionary{{"directMode", Value(true)}})}};
    auto info = record(DeviceType::pexorT71);
    // Defaults fill the options but do not count as stored ones, so this stays false while
    // directMode already has a value.
    EXPECT_FALSE(info->optionsExists);
    EXPECT_EQ(info->directMode(), true);
    auto other = record(DeviceType::pexorQZ8);
    // A type without an entry gets empty options, and directMode then has no value, which is
    // different from false.
    EXPECT_TRUE(other->options.empty());
    EXPECT_FALSE(other->directMode().has_value());
    EXPECT_FALSE(other->optionsExists);
}

// Equality rests on the peripheral's identifier: the two records differ in type and display name
// and still compare equal.
TEST_F(DeviceInfoOptionsTest, RecordsWithOneIdentifierAreEqual) {
    auto first = record(DeviceType::pexorT71);
    auto second = recordOf(*peer->device(), DeviceType::pexorQZ8);
    second->displayName = "Another name";
    EXPECT_TRUE(*first == *second);
    // The first record keeps its own name, since changing the second one does not touch it.
    EXPECT_NE(first->description().find(", name: Found [Found], serial: , options: false, more: "), std::string::npos);
}

}  // namespace
}  // namespace tovo::testing
