/*
 * Runs a device list on the BlueZ backend over a private bus, where a scripted peer plays
 * bluetoothd and the devices, and checks discovery, connection, readings, loss and recovery. A
 * test usually gives the peer its devices first, then makes and starts the list, and then calls
 * advanceUntil, which by turns pumps the bus and moves the manual clock. Outcomes are read from
 * the list, the manager and the observer that records events. The Bluetooth stacks and the shared
 * central are process-wide, so each test installs them in SetUp and takes them out in TearDown.
 * Two parameterised fixtures reuse this for a radio that goes and returns, and for one that
 * arrives after start.
 */
#include "Kx/Bluetooth/Central.hpp"
#include "Platform/BleStack/BleStack.hpp"
#include "Platform/Bluez/BluezBackends.hpp"
#include "Platform/Bluez/BluezBus.hpp"
#include "Platform/Bluez/Testing/BluezPeer.hpp"
#include "Platform/Bluez/Testing/BluezPeerDevice.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/RfcommStack/RfcommStack.hpp"
#include "Platform/Testing/PrivateBus.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/TovoError.hpp"
#include "Tovo/Tests/DeviceList/DeviceListFixture.hpp"

namespace tovo::testing {
namespace bluez_discovery_tests {
namespace {

namespace dt = platform::testing;

// Selects what SetUp takes away before the client is installed: ready takes nothing, noAdapter
// leaves the peer running without its adapter, noBluetoothd stops the peer altogether.
enum class Bluetooth { ready, noAdapter, noBluetoothd };

// A device list whose Bluetooth goes through BlueZ, chosen as the
// application chooses it, with the scripted bluetoothd playing the devices.
class BluezDiscoveryTest : public DeviceListFixture {
protected:
    // What the machine has when the application starts.
    Bluetooth atStart = Bluetooth::ready;

    // Order matters here: bus, then peer, then client. A failed ASSERT skips the test body but not
    // TearDown, which therefore may meet a null client or peer; resetting those does nothing.
    void SetUp() override {
        DeviceListFixture::SetUp();
        auto address = bus.address();
        ASSERT_TRUE(address.has_value()) << "dbus-daemon did not start";
        peer = std::make_unique<dt::BluezPeer>(*address);
        ASSERT_TRUE(peer->isReady());
        // The peer is first brought up whole and then reduced, before install, so the client's
        // very first look at the bus already shows the state under test.
        switch (atStart) {
        case Bluetooth::ready:
            break;
        case Bluetooth::noAdapter:
            peer->removeAdapter();
            break;
        case Bluetooth::noBluetoothd:
            peer->stop();
            break;
        }
        client = platform::BluezBackends::install(*address);
        ASSERT_TRUE(client);
        kx::Central::setSharedInstanceWith(std::nullopt, platform::DispatchQueue::main());
        // Set before a test body calls makeList, so the lists in these tests run without a
        // hot-plug folder and without following sleep.
        configuration.hotPlugFolder.clear();
        configuration.followSleep = false;
    }
    void TearDown() override {
        // The base fixture is torn down first, while the client and peer still exist. Then the
        // central is replaced and both stacks are unset, and the main queue is drained so that
        // work already queued runs before the client is released. The peer goes last, after the
        // client that talks to it.
        DeviceListFixture::TearDown();
        kx::Central::setSharedInstanceWith(std::nullopt, platform::DispatchQueue::main());
        platform::BleStack::setCurrent(nullptr);
        platform::RfcommStack::setCurrent(nullptr);
        dt::drainMainQueue();
        client.reset();
        peer.reset();
    }

    // Moves the clock on in small steps, letting the bus answer at each,
    // until the condition holds.
    bool advanceUntil(const std::function<bool()>& condition, double step = 0.1, double limit = 60.0) {
        // The bus is pumped and the condition tested before the clock moves, so a condition that
        // already holds costs no time. On failure the clock has gone one step past the limit: step
        // 0.5 and limit 10 give 21 rounds and 10.5 seconds. A condition that is never true thus
        // makes a fixed wait, which several tests use to show that nothing happens.
        for (double elapsed = 0; elapsed <= limit; elapsed += step) {
            dt::BluezPeer::pump(*client);
            if (condition()) {
                return true;
            }
            clock.advance(step);
        }
        return false;
    }

    // A KT1 reader whose reading characteristic notifies lines; stored
    // options make it a recent device, which discovery connects by itself.
    std::shared_ptr<dt::BluezPeerDevice> recentLeReader(std::vector<platform::SimulatedService> extraServices = {}) {
        // The same service is both advertised and present after connecting, and its one
        // characteristic only notifies. Call this before makeList, as the tests do, so that the
        // stored entry and the peer's device are both there when the list starts.
        platform::SimulatedDeviceSpec spec;
        spec.name = "KT1-4711";
        spec.advertisedServices = {platform::BleUuid::from16(0x181D)};
        spec.services = {platform::SimulatedService{
            platform::BleUuid::from16(0x181D),
            {platform::SimulatedCharacteristic{
                platform::BleUuid::from16(0x2A9D), platform::BleProperty::notify, platform::Data{}, {}, 0}},
            {},
            true,
            0}};
        spec.services.insert(spec.services.end(), extraServices.begin(), extraServices.end());
        // The entry is stored under the advertised name, whereas the serial scanner's test stores
        // the address.
        recent->add("KT1-4711");
        return peer->addDevice(std::move(spec), {"C0:FF:EE:47:11:00"});
    }

    // Members are destroyed in reverse order, so the bus and the clock outlast the client and the
    // peer even where TearDown has not reset them.
    dt::ManualClockScope clock;
    dt::PrivateBus bus;
    std::unique_ptr<dt::BluezPeer> peer;
    std::shared_ptr<platform::BluezBus> client;
};

// The peer holds the address in capitals, while the stored entry and the connected device use
// lower case; the two must still be matched for the scanner to reconnect.
TEST_F(BluezDiscoveryTest, aRecentPairedSerialScannerReconnectsAndItsReadingIsOneScan) {
    platform::SimulatedDeviceSpec spec;
    // A name no scanner family claims: the plain device cuts its lines.
    spec.name = "Reader 12";
    // Without advertising the scanner cannot be found over the air, so the connection has to come
    // from the stored entry and what BlueZ already knows.
    spec.advertising = false;
    auto scanner = peer->addDevice(std::move(spec), {"00:1A:7D:DA:71:13", true});
    recent->add("00:1a:7d:da:71:13");
    dt::BluezPeer::pump(*client);
    makeList();
    list->setStarted(true);
    list->startScanning();
    ASSERT_TRUE(advanceUntil([&] { return list->connected().size() == 1; }));
    EXPECT_EQ(list->connected()[0]->bluetoothAddress, std::optional<std::string>("00:1a:7d:da:71:13"));
    ASSERT_TRUE(scanner->hasSerialLink());

    // The carriage return ends the line and is not part of the scan: 14 characters go out and 13
    // are reported.
    scanner->sendSerial(platform::Data::fromString("0123456789012\r"));
    ASSERT_TRUE(advanceUntil([&] { return !observer->scans().empty(); }));
    EXPECT_EQ(observer->scans(), std::vector<std::string>{"0123456789012"});
}

TEST_F(BluezDiscoveryTest, aRecentLeSerialScannerConnectsAndItsReadingIsOneScan) {
    auto reader = recentLeReader();
    makeList();
    list->setStarted(true);
    list->startScanning();
    ASSERT_TRUE(advanceUntil([&] { return list->connected().size() == 1; }));
    EXPECT_TRUE(reader->isConnected());

    reader->notify(platform::BleUuid::from16(0x181D), platform::BleUuid::from16(0x2A9D),
                   platform::Data::fromString("0123456789012\r"));
    ASSERT_TRUE(advanceUntil([&] { return !observer->scans().empty(); }));
    EXPECT_EQ(observer->scans(), std::vector<std::string>{"0123456789012"});
}

// The battery characteristic can be read but does not notify, so a change is noticed only when the
// level is read again.
TEST_F(BluezDiscoveryTest, aBatteryChangeReachesTheObserversWithinOneReadPeriod) {
    const auto batteryLevel = platform::BleUuid::from16(0x2A19);
    auto reader = recentLeReader({platform::SimulatedService{
        platform::BleUuid::from16(0x180F),
        {platform::SimulatedCharacteristic{batteryLevel, platform::BleProperty::read, platform::Data{87}, {}, 0}},
        {},
        true,
        0}});
    makeList();
    list->setStarted(true);
    list->startScanning();
    ASSERT_TRUE(advanceUntil([&] { return list->connected().size() == 1; }));
    auto device = list->connected()[0];
    const auto reportedLevel = [&](int64_t level) { return observer->reportedBattery(device, level); };
    // The first level must be reported before the value changes, so that the later 15 can only
    // come from a new read.
    ASSERT_TRUE(advanceUntil([&] { return reportedLevel(87); }, 0.1, 1.0));

    reader->setValue(platform::BleUuid::from16(0x180F), batteryLevel, platform::Data{15});
    // The poll timeout itself is the limit, so a change made just after one read must show up by
    // the next.
    EXPECT_TRUE(advanceUntil([&] { return reportedLevel(15); }, 0.5, CarrowinDeviceManager::batteryPollTimeout()));
    EXPECT_EQ(device->batteryPercentage(), 15);
}

TEST_F(BluezDiscoveryTest, anLeLinkThePeerDroppedReadsAsTurnedOff) {
    auto reader = recentLeReader();
    makeList();
    list->setStarted(true);
    list->startScanning();
    ASSERT_TRUE(advanceUntil([&] { return list->connected().size() == 1; }));
    // Taken while the link is up, because the error is read from this object after the device has
    // disconnected.
    auto device = list->connected()[0];

    reader->dropConnection();
    ASSERT_TRUE(advanceUntil([&] { return observer->count(Event::Kind::disconnected) == 1; }, 0.1, 2.0));
    ASSERT_TRUE(device->lastError().has_value());
    EXPECT_TRUE(TovoError::is(*device->lastError(), TovoErrorCode::deviceWasTurnedOff));
    EXPECT_EQ(device->lastError()->message(), "Device was turned off");
}

// The peer answers the connect request by saying the link already exists. That must count as
// success: no failure is reported, and readings arrive as over any other link.
TEST_F(BluezDiscoveryTest, aRecentLeReaderAnotherProgramConnectedIsConnected) {
    auto reader = recentLeReader();
    reader->setConnectBehaviour(dt::BluezPeerDevice::ConnectBehaviour::answerAlreadyConnected);
    reader->connectElsewhere();
    makeList();
    list->setStarted(true);
    list->startScanning();
    ASSERT_TRUE(advanceUntil([&] { return list->connected().size() == 1; }, 0.1, 20.0));
    EXPECT_EQ(observer->count(Event::Kind::failure), 0u);

    reader->notify(platform::BleUuid::from16(0x181D), platform::BleUuid::from16(0x2A9D),
                   platform::Data::fromString("4711\r"));
    ASSERT_TRUE(advanceUntil([&] { return !observer->scans().empty(); }));
    EXPECT_EQ(observer->scans(), std::vector<std::string>{"4711"});
}

// Its signal and data stay the same, so BlueZ tells of it only once.
TEST_F(BluezDiscoveryTest, aSteadyDeviceBluezKeepsListingStaysFound) {
    platform::SimulatedDeviceSpec spec;
    spec.name = "KT1-0816";
    spec.advertisedServices = {platform::BleUuid::from16(0x181D)};
    peer->addDevice(std::move(spec), {"C0:FF:EE:08:16:00"});
    makeList();
    list->setStarted(true);
    list->startScanning();
    ASSERT_TRUE(advanceUntil([&] { return list->foundDevices().size() == 1; }));

    // Waits out the full minute, 121 rounds of half a second. One found event and no lost event
    // together show that the device did not drop out and return in between.
    advanceUntil([] { return false; }, 0.5, 60.0);
    EXPECT_EQ(list->foundDevices().size(), 1u);
    EXPECT_TRUE(observer->lost().empty());
    EXPECT_EQ(observer->found().size(), 1u);
}

TEST_F(BluezDiscoveryTest, aFoundDeviceBluezForgetsLeavesTheListAtOnce) {
    platform::SimulatedDeviceSpec spec;
    spec.name = "KT1-0817";
    spec.advertisedServices = {platform::BleUuid::from16(0x181D)};
    auto device = peer->addDevice(std::move(spec), {"C0:FF:EE:08:17:00"});
    makeList();
    list->setStarted(true);
    list->startScanning();
    ASSERT_TRUE(advanceUntil([&] { return list->foundDevices().size() == 1; }));

    device->remove();
    // A single pump with no clock step: the removal itself must take the device off the list, not
    // a timeout.
    dt::BluezPeer::pump(*client);
    EXPECT_TRUE(list->foundDevices().empty());
    ASSERT_EQ(observer->lost().size(), 1u);
    EXPECT_EQ(observer->lost()[0]->displayName, observer->found().at(0)->displayName);
}

// Automatic or asked for, attempts that end without a device tell the user
// why: the failure reaches the observers (the activity log among them).
TEST_F(BluezDiscoveryTest, aRecentReaderThatCannotBeConnectedIsReportedAsAFailure) {
    auto reader = recentLeReader();
    reader->setConnectBehaviour(dt::BluezPeerDevice::ConnectBehaviour::fail);
    makeList();
    list->setStarted(true);
    list->startScanning();
    ASSERT_TRUE(advanceUntil([&] { return observer->count(Event::Kind::failure) == 1; }));
    // Three attempts are made, yet the observers get a single failure, for the series and not for
    // each attempt.
    EXPECT_EQ(reader->connectAttempts(), 3u);
    const auto failure = std::find_if(observer->events.begin(), observer->events.end(),
                                      [](const Event& event) { return event.kind == Event::Kind::failure; });
    ASSERT_TRUE(failure->error.has_value());
    EXPECT_TRUE(TovoError::is(*failure->error, TovoErrorCode::otherConnectionError));
    EXPECT_NE(failure->error->localizedDescription().find("Try to power OFF/ON "), std::string::npos);
    EXPECT_TRUE(list->connected().empty());

    // Asked for by the user, once more: one more report, and the caller's.
    ASSERT_EQ(list->foundDevices().size(), 1u);
    // Empty until the callback runs, which keeps "not answered yet" apart from "answered with an
    // error".
    std::optional<platform::Result<void>> outcome;
    manager->connect(list->foundDevices()[0].info, [&](platform::Result<void> result) { outcome = std::move(result); });
    ASSERT_TRUE(advanceUntil([&] { return outcome.has_value(); }));
    EXPECT_FALSE(outcome->has_value());
    EXPECT_EQ(observer->count(Event::Kind::failure), 2u);
}

// The radio is gone with bluetoothd, for as long as it stays away: the link
// ends now, not when it comes back.
TEST_F(BluezDiscoveryTest, bluetoothdLeavingTheBusEndsTheLinkAtOnce) {
    auto reader = recentLeReader();
    makeList();
    list->setStarted(true);
    list->startScanning();
    ASSERT_TRUE(advanceUntil([&] { return list->connected().size() == 1; }));

    peer->stop();
    // The peer is not restarted here, so the disconnect can only come from its leaving the bus.
    EXPECT_TRUE(advanceUntil([&] { return observer->count(Event::Kind::disconnected) == 1; }, 0.1, 1.0));
    EXPECT_TRUE(list->connected().empty());
    EXPECT_EQ(manager->currentBluetoothState(), platform::BleManagerState::poweredOff);
}

// An outage of the radio is not the user's doing: the recent devices it
// disconnected connect again once it is back, without a click; a device the
// user disconnected stays disconnected.
struct OutageCase {
    // Becomes the last part of the test's name, so it must be unique in the suite and hold only
    // letters, digits or underscores.
    const char* name;
    std::function<void(dt::BluezPeer&)> leave;
    std::function<void(dt::BluezPeer&)> back;
};

// GoogleTest finds this by argument lookup and prints the name for a parameter; otherwise it would
// dump the struct's raw bytes.
void PrintTo(const OutageCase& outage, std::ostream* out) { *out << outage.name; }

// Runs each test once per outage. The hook passed to connectThenOutage runs while the device is
// connected, just before the radio goes, which is where a test can make the user disconnect.
class BluezOutageTest : public BluezDiscoveryTest, public ::testing::WithParamInterface<OutageCase> {
protected:
    // Connects the recent reader and lets the radio go and come back.
    void connectThenOutage(const std::function<void(const std::shared_ptr<Device>&)>& beforeOutage) {
        makeList();
        list->setStarted(true);
        list->startScanning();
        ASSERT_TRUE(advanceUntil([&] { return list->connected().size() == 1; }));
        beforeOutage(list->connected()[0]);
        GetParam().leave(*peer);
        // Both conditions are needed: after a disconnect by the user the list is already empty,
        // and only the state shows that the outage has been noticed.
        ASSERT_TRUE(advanceUntil([&] {
            return list->connected().empty() &&
                   manager->currentBluetoothState() != platform::BleManagerState::poweredOn;
        }));
        // One event in either case: from the outage itself, or from the user's earlier disconnect,
        // to which the outage adds none.
        EXPECT_EQ(observer->count(Event::Kind::disconnected), 1u);
        GetParam().back(*peer);
        ASSERT_TRUE(advanceUntil([&] { return manager->currentBluetoothState() == platform::BleManagerState::poweredOn; }));
    }
};

TEST_P(BluezOutageTest, aRecentDeviceThatWasConnectedIsConnectedAgain) {
    auto reader = recentLeReader();
    connectThenOutage([](const std::shared_ptr<Device>&) {});
    ASSERT_TRUE(advanceUntil([&] { return list->connected().size() == 1; }));
    EXPECT_TRUE(reader->isConnected());
    // Two connected events: the first connection and the one after the outage.
    EXPECT_EQ(observer->count(Event::Kind::connected), 2u);
}

TEST_P(BluezOutageTest, aDeviceTheUserDisconnectedStaysDisconnected) {
    auto reader = recentLeReader();
    connectThenOutage([&](const std::shared_ptr<Device>& device) {
        manager->disconnect(device);
        ASSERT_TRUE(advanceUntil([&] { return list->connected().empty(); }));
    });
    // The reader must be found again first; only then does the wait that follows show that it is
    // left alone by choice, not because it is out of reach.
    ASSERT_TRUE(advanceUntil([&] { return list->foundDevices().size() == 1; }));
    advanceUntil([] { return false; }, 0.5, 10.0);
    EXPECT_TRUE(list->connected().empty());
    EXPECT_FALSE(reader->isConnected());
    EXPECT_EQ(observer->count(Event::Kind::connected), 1u);
}

// One case takes the whole service off the bus, the other only switches the adapter's power. The
// last argument turns each case's name into the test's suffix, as in BluetoothdRestarts.
INSTANTIATE_TEST_SUITE_P(
    Radio, BluezOutageTest,
    ::testing::Values(OutageCase{"BluetoothdRestarts", [](dt::BluezPeer& peer) { peer.stop(); },
                                 [](dt::BluezPeer& peer) { peer.restart(); }},
                      OutageCase{"AdapterPoweredOffAndOn", [](dt::BluezPeer& peer) { peer.setPowered(false); },
                                 [](dt::BluezPeer& peer) { peer.setPowered(true); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Bluetooth that comes after start: bluetoothd without an adapter, or an
// adapter whose bluetoothd was not running.
struct LateCase {
    // The before state is checked on the shared central ahead of arrive; the after state is
    // checked on the manager once leave has run.
    const char* name;
    Bluetooth atStart;
    platform::BleManagerState before;
    std::function<void(dt::BluezPeer&)> arrive;
    std::function<void(dt::BluezPeer&)> leave;
    platform::BleManagerState after;
};

void PrintTo(const LateCase& late, std::ostream* out) { *out << late.name; }

class BluezLateBluetoothTest : public BluezDiscoveryTest, public ::testing::WithParamInterface<LateCase> {
protected:
    // Set in the constructor because SetUp reads atStart, and GoogleTest makes the parameter
    // available before the fixture is built.
    BluezLateBluetoothTest() { atStart = GetParam().atStart; }
};

TEST_P(BluezLateBluetoothTest, isTakenUpWithoutARestartAndItsGoingIsTheState) {
    platform::SimulatedDeviceSpec spec;
    spec.name = "KT1-0815";
    spec.advertisedServices = {platform::BleUuid::from16(0x181D)};
    // The device is waiting from the beginning, so the missing adapter or service is the only
    // thing that keeps the list empty.
    peer->addDevice(std::move(spec), {"C0:FF:EE:08:15:00"});
    ASSERT_TRUE(client) << "BlueZ is installed to be watched";
    makeList();
    list->setStarted(true);
    list->startScanning();
    advanceUntil([] { return false; }, 0.1, 2.0);
    EXPECT_EQ(kx::Central::sharedInstance()->state(), GetParam().before);
    EXPECT_TRUE(list->foundDevices().empty());

    GetParam().arrive(*peer);
    ASSERT_TRUE(advanceUntil([&] { return list->foundDevices().size() == 1; }));
    EXPECT_EQ(manager->currentBluetoothState(), platform::BleManagerState::poweredOn);
    EXPECT_TRUE(peer->isDiscovering());

    // Arrival may already have raised state events, so the count is taken here and only a later
    // one ends the wait.
    const auto reports = observer->count(Event::Kind::changedBluetoothState);
    GetParam().leave(*peer);
    ASSERT_TRUE(advanceUntil([&] { return observer->count(Event::Kind::changedBluetoothState) > reports; }));
    EXPECT_EQ(manager->currentBluetoothState(), GetParam().after);
    EXPECT_TRUE(list->foundDevices().empty());
    EXPECT_EQ(observer->lost().size(), 1u);
}

// The two absences read differently: a running bluetoothd without an adapter is unsupported, while
// no bluetoothd at all is poweredOff. In both cases leaving undoes arriving, so the state ends
// where it began.
INSTANTIATE_TEST_SUITE_P(
    Arriving, BluezLateBluetoothTest,
    ::testing::Values(LateCase{"Adapter", Bluetooth::noAdapter, platform::BleManagerState::unsupported,
                               [](dt::BluezPeer& peer) { peer.addAdapter(); },
                               [](dt::BluezPeer& peer) { peer.removeAdapter(); },
                               platform::BleManagerState::unsupported},
                      LateCase{"Bluetoothd", Bluetooth::noBluetoothd, platform::BleManagerState::poweredOff,
                               [](dt::BluezPeer& peer) { peer.restart(); }, [](dt::BluezPeer& peer) { peer.stop(); },
                               platform::BleManagerState::poweredOff}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace bluez_discovery_tests
} // namespace tovo::testing
