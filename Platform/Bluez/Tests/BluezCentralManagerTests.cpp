/*
 * Runs BluezCentralManager against the scripted BlueZ peer and checks what its delegates are told.
 * The fixture creates a central whose reports go to a Recorder; a test then sets up a device on
 * the peer, calls the central, pumps, and compares the recorded lines with what the peer counted.
 * Reports arrive only while the bus and the main queue are being run, so a check needs a pump or a
 * wait before it. Tests about messages that arrive together replace the pump with receiveUnhandled
 * and a single process().
 */
#include "Platform/BleStack/BleCharacteristic.hpp"
#include "Platform/BleStack/BlePeripheral.hpp"
#include "Platform/BleStack/BleService.hpp"
#include "Platform/BleStack/SimulatedScenarios.hpp"
#include "Platform/Bluez/BluezCentralManager.hpp"
#include "Platform/Bluez/Testing/BluezPeerDevice.hpp"
#include "Platform/Bluez/Tests/BluezTestBed.hpp"
#include "Platform/Core/LogSink.hpp"
#include "Platform/Testing/CaseName.hpp"

#include <mutex>

namespace platform::testing {
namespace bluez_central_manager_tests {
namespace {

// What a central and its peripherals report, as lines.
class Recorder final : public BleCentralManagerDelegate, public BlePeripheralDelegate {
public:
    // The state is read inside the callback, so the list keeps each state as it was when reported.
    void centralManagerDidUpdateState(BleCentralManager& manager) override { states.push_back(manager.state()); }
    void centralManagerDidConnect(BleCentralManager&, const std::shared_ptr<BlePeripheral>&) override {
        events.push_back("connected");
    }
    void centralManagerDidFailToConnect(BleCentralManager&, const std::shared_ptr<BlePeripheral>&,
                                        const std::optional<Error>&) override {
        events.push_back("failed");
    }
    void centralManagerDidDisconnect(BleCentralManager&, const std::shared_ptr<BlePeripheral>&,
                                     const std::optional<Error>& error) override {
        events.push_back("disconnected");
        // Also entered in `sequence`, which the fixture's helpers do not clear, to show where the
        // drop falls among the values.
        sequence.push_back("disconnected");
        // An empty optional is stored too, so the entry at an index belongs to the disconnect of
        // the same index.
        disconnectErrors.push_back(error);
    }
    void centralManagerDidDiscover(BleCentralManager&, const std::shared_ptr<BlePeripheral>& peripheral,
                                   const Value::Dictionary& advertisement, int rssi) override {
        discovered.push_back(peripheral);
        advertisements.push_back(advertisement);
        rssis.push_back(rssi);
    }
    void centralManagerDidLosePeripheral(BleCentralManager&, const std::shared_ptr<BlePeripheral>& peripheral) override {
        lost.push_back(peripheral);
    }
    void peripheralDidDiscoverServices(PeripheralRef, ErrorRef error, BleCallId) override {
        events.push_back(error ? "services failed" : "services");
    }
    void peripheralDidDiscoverCharacteristics(PeripheralRef, const std::shared_ptr<BleService>&, ErrorRef error,
                                              BleCallId) override {
        events.push_back(error ? "characteristics failed" : "characteristics");
    }
    void peripheralDidUpdateValue(PeripheralRef, const std::shared_ptr<BleCharacteristic>& characteristic,
                                  ErrorRef error, BleCallId id) override {
        // A failure leaves `reads`, `notifications` and `sequence` untouched. Without one, the
        // call id sorts the value: unsolicitedCall marks a notification, any other id the answer
        // to a read. A characteristic without a value is recorded as empty data.
        if (error) {
            events.push_back("read failed");
            return;
        }
        (id == unsolicitedCall ? notifications : reads).push_back(characteristic->value().value_or(Data()));
        if (id == unsolicitedCall) {
            // The layer above takes a notification only of a characteristic
            // that notifies.
            sequence.push_back("value " + characteristic->value().value_or(Data()).hexString() +
                               (characteristic->isNotifying() ? "" : " of a characteristic that no longer notifies"));
        }
    }
    void peripheralDidWriteValue(PeripheralRef, const std::shared_ptr<BleCharacteristic>&, ErrorRef error,
                                 BleCallId) override {
        events.push_back(error ? "write failed" : "written");
    }
    void peripheralDidUpdateNotificationState(PeripheralRef, const std::shared_ptr<BleCharacteristic>&, ErrorRef error,
                                              BleCallId) override {
        events.push_back(error ? "notify failed" : "notifying");
    }

    std::vector<BleManagerState> states;
    std::vector<std::string> events;
    std::vector<std::optional<Error>> disconnectErrors;
    std::vector<std::shared_ptr<BlePeripheral>> discovered;
    std::vector<Value::Dictionary> advertisements;
    std::vector<int> rssis;
    std::vector<std::shared_ptr<BlePeripheral>> lost;
    std::vector<Data> notifications;
    std::vector<Data> reads;
    // Notifications and disconnects, in the order they arrived.
    std::vector<std::string> sequence;
};

// The platform layers' log lines while it lives.
class LogLines {
public:
    LogLines() {
        // The sink keeps a plain pointer to this object, hence no copies and the reset in the
        // destructor. The lock is there because a line may be logged on another thread than the
        // test's.
        setLogSink([this](std::string_view message, std::string_view, std::string_view, uint64_t) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(message);
        });
    }
    // Runs before the members are destroyed, so no line reaches a dead mutex. It leaves no sink at
    // all, not the one that was set before.
    ~LogLines() { setLogSink(nullptr); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    // Returns copies in the order they were logged. Comparing the whole result therefore checks
    // the number of matching lines as well as their text.
    std::vector<std::string> containing(std::string_view text) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> found;
        for (const auto& line : lines_) {
            if (line.find(text) != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

const BleUuid heartRate = BleUuid::from16(0x180D);
const BleUuid measurement = BleUuid::from16(0x2A37);
const BleUuid battery = BleUuid::from16(0x180F);
const BleUuid level = BleUuid::from16(0x2A19);
// fromString returns an optional; the dereference relies on the literal being a well-formed UUID.
const BleUuid bridgeService = *BleUuid::fromString("6E400001-B5A3-F393-E0A9-E50E24DCCA9E");
const BleUuid bridgeRx = *BleUuid::fromString("6E400002-B5A3-F393-E0A9-E50E24DCCA9E");
const BleUuid bridgeTx = *BleUuid::fromString("6E400003-B5A3-F393-E0A9-E50E24DCCA9E");

// Adds a central and its recorder to the test bed's peer and client. The helpers build on each
// other: peripheralOf finds a device by its address, connected() links it and reads its table,
// notifyingLevel() also subscribes. The last two clear `events`, so a test sees only what its own
// steps caused.
class BluezCentralManagerTest : public BluezTestBed {
protected:
    void SetUp() override {
        BluezTestBed::SetUp();
        // A fatal assertion in the base SetUp returns from that function only, so without this
        // check the central would be created on a client that may not exist.
        if (HasFatalFailure()) {
            return;
        }
        recorder = std::make_shared<Recorder>();
        central = BluezCentralManager::create(client, recorder, nullptr);
        // Lets the adapter's first state arrive, so each test starts with one poweredOn already in
        // `states`.
        pump();
    }
    void TearDown() override {
        // The central goes first, while the client it was created on is still there.
        central.reset();
        BluezTestBed::TearDown();
    }

    // With `advertising` false the device is listed but has no signal: a scan does not find it
    // until the test calls advertise().
    std::shared_ptr<BluezPeerDevice> addMonitor(std::string address, bool advertising = true) {
        auto spec = SimulatedScenarios::heartRateMonitor();
        spec.advertising = advertising;
        // The braces fill the options in order, so only the address is given; the device is
        // neither paired nor a serial port one.
        auto device = peer->addDevice(std::move(spec), {std::move(address)});
        pump();
        return device;
    }
    std::shared_ptr<BlePeripheral> peripheralOf(const BluezPeerDevice& device) {
        // The identifier follows from the adapter's and the device's address, so a peripheral can
        // be fetched without scanning for it first.
        auto found = central->retrievePeripherals(
            {BluezCentralManager::identifierFor(peer->adapterAddress(), device.address())});
        // EXPECT does not end the test, so the caller gets null and has to check for it.
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? nullptr : found.front();
    }
    // Connects and discovers every service and characteristic.
    std::shared_ptr<BlePeripheral> connected(const BluezPeerDevice& device) {
        auto peripheral = peripheralOf(device);
        if (!peripheral) {
            return nullptr;
        }
        peripheral->setDelegate(recorder);
        central->connect(peripheral);
        // Each step is pumped before the next because it needs the answer: services are discovered
        // on a live link, and characteristics on the services that were found.
        pump();
        peripheral->discoverServices(std::nullopt);
        pump();
        for (const auto& service : peripheral->services().value_or(std::vector<std::shared_ptr<BleService>>{})) {
            peripheral->discoverCharacteristics(std::nullopt, service);
        }
        pump();
        // Drops the lines of the set-up only. `sequence`, `reads` and the other lists keep what
        // they hold.
        recorder->events.clear();
        return peripheral;
    }
    std::shared_ptr<BleCharacteristic> characteristic(const BlePeripheral& peripheral, const BleUuid& service,
                                                      const BleUuid& uuid) {
        for (const auto& each : peripheral.services().value_or(std::vector<std::shared_ptr<BleService>>{})) {
            if (each->uuid() != service) {
                continue;
            }
            for (const auto& found :
                 each->characteristics().value_or(std::vector<std::shared_ptr<BleCharacteristic>>{})) {
                if (found->uuid() == uuid) {
                    return found;
                }
            }
        }
        // Marks the test as failed but goes on, and the caller receives null.
        ADD_FAILURE() << "no characteristic " << uuid.uuidString();
        return nullptr;
    }

    // The object path BlueZ gives the device's characteristic.
    std::string characteristicPath(const BluezPeerDevice& device, const BleUuid& uuid) const {
        // Looks through the client's own copy of the object tree, so the device's objects must
        // have reached the client by an earlier pump.
        for (const auto& [path, interfaces] : client->objects()) {
            // Null for objects without the characteristic interface, such as the device itself or
            // its services.
            auto* found = client->property(path, BluezBus::characteristicInterface, "UUID");
            // The slash keeps the search to objects below the device. A UUID text that does not
            // parse gives an empty optional, which equals no UUID.
            if (path.starts_with(device.path() + "/") && found &&
                BleUuid::fromString(found->asString().value_or("")) == uuid) {
                return path;
            }
        }
        ADD_FAILURE() << "no characteristic " << uuid.uuidString();
        return {};
    }
    // Connects and subscribes to the battery level.
    std::shared_ptr<BlePeripheral> notifyingLevel(const BluezPeerDevice& device) {
        auto peripheral = connected(device);
        if (!peripheral) {
            return nullptr;
        }
        // The characteristic looked up here exists only because connected() has discovered the
        // whole table.
        peripheral->setNotifyValue(true, characteristic(*peripheral, battery, level));
        pump();
        EXPECT_EQ(recorder->events, std::vector<std::string>{"notifying"});
        recorder->events.clear();
        return peripheral;
    }

    std::shared_ptr<Recorder> recorder;
    std::shared_ptr<BluezCentralManager> central;
};

TEST_F(BluezCentralManagerTest, reportsThePoweredAdapterOnce) {
    // No pump is needed, as SetUp has done it; comparing the whole list also rules out a second
    // report of the same state.
    EXPECT_EQ(recorder->states, std::vector<BleManagerState>{BleManagerState::poweredOn});
    EXPECT_EQ(central->state(), BleManagerState::poweredOn);
}

TEST_F(BluezCentralManagerTest, scanSendsTheLeFilterWithTheWantedServices) {
    central->scanForPeripherals(std::vector<BleUuid>{heartRate},
                                Value::Dictionary{{std::string(BleScanOption::allowDuplicates), Value(true)}});
    pump();
    EXPECT_TRUE(peer->isDiscovering());
    auto filters = peer->discoveryFilters();
    // One scan sends one filter. A second entry would mean that the filter was set again while
    // nothing had changed.
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0]["Transport"].asString(), "le");
    EXPECT_EQ(filters[0]["DuplicateData"].asBool(), true);
    ASSERT_TRUE(filters[0]["UUIDs"].array());
    EXPECT_EQ(filters[0]["UUIDs"].array()->size(), 1u);
    // Parsed before comparing, so the check is on the UUID and not on how its text is spelled.
    EXPECT_EQ(BleUuid::fromString(filters[0]["UUIDs"].array()->at(0).asString().value_or("")), heartRate);

    central->stopScan();
    pump();
    EXPECT_FALSE(peer->isDiscovering());
}

// Each option goes with the type the API gives it, or BlueZ refuses the
// whole filter.
struct FilterCase {
    // `name` also becomes the last part of the test's name, so it has to be unique within the
    // suite and made of letters and digits.
    const char* name;
    Value::Dictionary filter;
    bool accepted;
};

// GoogleTest finds this by its name and prints the case as its short name instead of a dump of the
// structure's bytes.
void PrintTo(const FilterCase& filter, std::ostream* out) { *out << filter.name; }

// Built on the test bed without a central, so the filter in the test is the only one the peer can
// have received.
class BluezDiscoveryFilters : public BluezTestBed, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(BluezDiscoveryFilters, carryTheirOptionsWithTheApisTypes) {
    // An empty `refused` means success only once `answered` is true; before that it just means
    // that no answer has come. Both are captured by reference, so the pump has to run the callback
    // before the test returns.
    std::optional<BluezCallError> refused;
    bool answered = false;
    client->call(
        BluezPeer::adapterPath, BluezBus::adapterInterface, "SetDiscoveryFilter",
        [](sd_bus_message* message) { return BluezBus::appendOptions(message, GetParam().filter); },
        [&](sd_bus_message*, const std::optional<BluezCallError>& error) {
            answered = true;
            refused = error;
        });
    pump();
    ASSERT_TRUE(answered);
    EXPECT_EQ(!refused, GetParam().accepted) << (refused ? refused->name : "accepted");
    if (GetParam().accepted) {
        ASSERT_EQ(peer->discoveryFilters().size(), 1u);
        // The peer's decoded filter must equal the one sent, which holds only if every option
        // survived the trip with its value and kind.
        EXPECT_EQ(peer->discoveryFilters()[0], GetParam().filter);
    }
}

// RSSI travels as a signed 16-bit number, so -70 and -100 fit, while 40000 is above the limit of
// 32767 and must be refused.
INSTANTIATE_TEST_SUITE_P(
    Options, BluezDiscoveryFilters,
    ::testing::Values(
        FilterCase{"NegativeRssi", {{"Transport", Value("le")}, {"RSSI", Value(int64_t{-70})}}, true},
        FilterCase{"RssiAndPathloss", {{"RSSI", Value(int64_t{-100})}, {"Pathloss", Value(int64_t{90})}}, true},
        FilterCase{"RssiOutOfRange", {{"RSSI", Value(int64_t{40000})}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BluezCentralManagerTest, aCachedDeviceIsFoundOnlyOnceItAdvertises) {
    auto cached = addMonitor("C0:FF:EE:00:00:01", false);
    pump();
    central->scanForPeripherals(std::nullopt, std::nullopt);
    pump();
    // Being listed is not enough: without a signal the device stays unreported although the scan
    // is running.
    EXPECT_TRUE(recorder->discovered.empty());

    // Set before advertise(), which sends the strength stored at that moment.
    cached->setRssi(-42);
    cached->advertise();
    pump();
    ASSERT_EQ(recorder->discovered.size(), 1u);
    EXPECT_EQ(recorder->rssis[0], -42);
    EXPECT_EQ(recorder->discovered[0]->identifier(),
              BluezCentralManager::identifierFor(peer->adapterAddress(), "C0:FF:EE:00:00:01"));
    EXPECT_EQ(recorder->advertisements[0][std::string(BleAdvertisementKey::localName)].asString(), "HRM");
}

// BlueZ says nothing of a device whose advertisements do not change; a scan
// that allows duplicates hears it all the same while BlueZ lists it.
class BluezCentralManagerSteadyDevices : public BluezCentralManagerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BluezCentralManagerSteadyDevices, areReportedAgainOnlyWhenDuplicatesAreAllowed) {
    const bool duplicates = GetParam();
    auto steady = addMonitor("C0:FF:EE:00:00:11", false);
    central->scanForPeripherals(std::nullopt,
                                Value::Dictionary{{std::string(BleScanOption::allowDuplicates), Value(duplicates)}});
    pump();
    steady->advertise();
    pump();
    ASSERT_EQ(recorder->discovered.size(), 1u);
    // The test clock moves one second at a time with a pump after each step, so a report that
    // falls due is handled before the next one can.
    for (int second = 0; second < 10; ++second) {
        clock.advance(1.0);
        pump();
    }
    // One report from the advertisement and one for each of the ten seconds make 11. Without
    // duplicates the first stays the only one.
    EXPECT_EQ(recorder->discovered.size(), duplicates ? 11u : 1u);

    // A new scan (the next period) hears it at once.
    central->stopScan();
    central->scanForPeripherals(std::nullopt,
                                Value::Dictionary{{std::string(BleScanOption::allowDuplicates), Value(duplicates)}});
    pump();
    // The new scan adds one report at once, 11 + 1 = 12. Without duplicates a steady device is not
    // told again, even by a new scan.
    EXPECT_EQ(recorder->discovered.size(), duplicates ? 12u : 1u);
    central->stopScan();
    // Five seconds would bring five more reports if the repetition outlived stopScan.
    clock.advance(5.0);
    pump();
    EXPECT_EQ(recorder->discovered.size(), duplicates ? 12u : 1u) << "nothing after the scan";
}

INSTANTIATE_TEST_SUITE_P(Duplicates, BluezCentralManagerSteadyDevices, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Allowed" : "NotAllowed"); });

// BlueZ already lists the device, with the signal it still has, when the
// application starts: nothing changes when the scan starts, and yet the scan
// hears it; a device BlueZ only remembers (no signal) is not heard.
TEST_F(BluezCentralManagerTest, aDeviceListedBeforeStartWithASteadySignalIsFoundAtTheFirstScan) {
    // Set before any scan, because otherwise the start of discovery could itself tell of the
    // device and hide whether the listed signal is used.
    peer->setQuietAtDiscoveryStart(true);
    auto steady = addMonitor("C0:FF:EE:00:00:21");
    // Set before the second client opens, so that -61 is already the listed strength when that
    // client first looks.
    steady->setRssi(-61);
    addMonitor("C0:FF:EE:00:00:22", false);
    // The fixture's own central has watched the devices being added. A second client that opens
    // only now meets them as already listed, as an application started later would.
    auto startedClient = BluezBus::open(busAddress());
    ASSERT_TRUE(startedClient);
    auto startedRecorder = std::make_shared<Recorder>();
    auto started = BluezCentralManager::create(startedClient, startedRecorder, nullptr);
    BluezPeer::pump(*startedClient);

    started->scanForPeripherals(std::nullopt,
                                Value::Dictionary{{std::string(BleScanOption::allowDuplicates), Value(true)}});
    BluezPeer::pump(*startedClient);
    // Exactly one: the device ending in 22 is listed as well, but has no signal.
    ASSERT_EQ(startedRecorder->discovered.size(), 1u);
    EXPECT_EQ(startedRecorder->discovered[0]->identifier(),
              BluezCentralManager::identifierFor(peer->adapterAddress(), "C0:FF:EE:00:00:21"));
    EXPECT_EQ(startedRecorder->rssis[0], -61) << "the signal BlueZ lists";
    started->stopScan();
    BluezPeer::pump(*startedClient);
}

// BlueZ forgets a device it no longer hears: a found one is lost then, and
// not reported again.
TEST_F(BluezCentralManagerTest, aHeardDeviceBluezForgetsIsLostAndReportedNoMore) {
    auto heard = addMonitor("C0:FF:EE:00:00:12");
    auto other = addMonitor("C0:FF:EE:00:00:13", false);
    central->scanForPeripherals(std::nullopt,
                                Value::Dictionary{{std::string(BleScanOption::allowDuplicates), Value(true)}});
    pump();
    // Listed with its signal and heard as the scan starts: a scan that
    // allows duplicates may tell of it twice.
    ASSERT_FALSE(recorder->discovered.empty());
    // The count may be one or two here, so it is kept for comparison instead of being written out.
    const auto found = recorder->discovered.size();

    // This device was never reported as found, so its removal must leave `lost` empty; only the
    // second removal may add an entry.
    other->remove();
    heard->remove();
    pump();
    ASSERT_EQ(recorder->lost.size(), 1u) << "only a device that was found can be lost";
    // Compares pointers: the lost peripheral is the very object that was reported as found.
    EXPECT_EQ(recorder->lost[0], recorder->discovered[0]);
    // While duplicates are allowed a listed device is told again every second, so three seconds
    // would show a device that is still being tracked.
    clock.advance(3.0);
    pump();
    EXPECT_EQ(recorder->discovered.size(), found);
    central->stopScan();
    pump();
}

TEST_F(BluezCentralManagerTest, manufacturerDataStartsWithTheCompanyLittleEndian) {
    auto device = addMonitor("C0:FF:EE:00:00:02", false);
    device->setManufacturerData(0x004C, Data{0x01, 0x02});
    central->scanForPeripherals(std::nullopt, std::nullopt);
    pump();
    device->advertise();
    pump();
    ASSERT_EQ(recorder->advertisements.size(), 1u);
    // The company number 0x004C goes in front with its low byte first, as 4C 00, and the payload
    // 01 02 follows unchanged.
    EXPECT_EQ(recorder->advertisements[0][std::string(BleAdvertisementKey::manufacturerData)].asData(),
              (Data{0x4C, 0x00, 0x01, 0x02}));
}

TEST_F(BluezCentralManagerTest, aScanForOtherServicesPassesTheDeviceBy) {
    auto device = addMonitor("C0:FF:EE:00:00:03", false);
    central->scanForPeripherals(std::vector<BleUuid>{bridgeService}, std::nullopt);
    pump();
    // The device does advertise during the scan, so the empty list below comes from the service
    // filter and not from silence.
    device->advertise();
    pump();
    EXPECT_TRUE(recorder->discovered.empty());
}

TEST_F(BluezCentralManagerTest, connectWaitsForResolvedServicesAndFindsThemInTheTree) {
    auto device = addMonitor("C0:FF:EE:00:00:04");
    auto peripheral = peripheralOf(*device);
    ASSERT_TRUE(peripheral);
    // Set before connecting, as the answers to discoverServices go to the peripheral's delegate,
    // while the connect is reported to the central's.
    peripheral->setDelegate(recorder);
    central->connect(peripheral);
    pump();
    EXPECT_EQ(recorder->events, std::vector<std::string>{"connected"});
    EXPECT_EQ(peripheral->state(), BlePeripheralState::connected);
    peripheral->discoverServices(std::vector<BleUuid>{battery});
    pump();
    auto services = peripheral->services();
    ASSERT_TRUE(services);
    // Only the service asked for may be listed, whatever else the device offers.
    ASSERT_EQ(services->size(), 1u);
    EXPECT_EQ(services->at(0)->uuid(), battery);
}

TEST_F(BluezCentralManagerTest, aFailedConnectIsReportedAsSuch) {
    auto device = addMonitor("C0:FF:EE:00:00:05");
    device->setConnectBehaviour(BluezPeerDevice::ConnectBehaviour::fail);
    auto peripheral = peripheralOf(*device);
    // The peripheral needs no delegate here: the outcome of a connect goes to the central's
    // delegate, which SetUp has given.
    central->connect(peripheral);
    pump();
    EXPECT_EQ(recorder->events, std::vector<std::string>{"failed"});
    EXPECT_EQ(peripheral->state(), BlePeripheralState::disconnected);
}

// A device another program connected is there to use: BlueZ says so with
// AlreadyConnected, and its services are resolved.
TEST_F(BluezCentralManagerTest, aDeviceConnectedElsewhereConnectsAndShowsItsServices) {
    auto device = addMonitor("C0:FF:EE:00:00:15");
    device->setConnectBehaviour(BluezPeerDevice::ConnectBehaviour::answerAlreadyConnected);
    device->connectElsewhere();
    pump();
    auto peripheral = peripheralOf(*device);
    ASSERT_TRUE(peripheral);
    peripheral->setDelegate(recorder);
    central->connect(peripheral);
    pump();
    // The central calls Connect even though the device already reads as connected.
    // connectElsewhere() does not count as an attempt, so the one counted is the central's.
    EXPECT_EQ(device->connectAttempts(), 1u);
    // The AlreadyConnected error must come out as a success, without a "failed" line before it.
    EXPECT_EQ(recorder->events, std::vector<std::string>{"connected"});
    EXPECT_EQ(peripheral->state(), BlePeripheralState::connected);
    peripheral->discoverServices(std::vector<BleUuid>{battery});
    pump();
    ASSERT_TRUE(peripheral->services());
    EXPECT_EQ(peripheral->services()->size(), 1u);
}

TEST_F(BluezCentralManagerTest, cancellingAPendingConnectIsReportedOnceNotAgainByTheFailingConnect) {
    auto device = addMonitor("C0:FF:EE:00:00:06");
    device->setConnectBehaviour(BluezPeerDevice::ConnectBehaviour::stayPending);
    auto peripheral = peripheralOf(*device);
    central->connect(peripheral);
    pump();
    // The peer keeps the Connect call unanswered, so neither success nor failure may be reported
    // yet.
    EXPECT_TRUE(recorder->events.empty());
    central->cancelPeripheralConnection(peripheral);
    pump();
    // Cancelling also ends the waiting Connect call with an error. Comparing the whole list shows
    // that this error adds no "failed" line.
    EXPECT_EQ(recorder->events, std::vector<std::string>{"disconnected"});
    ASSERT_EQ(recorder->disconnectErrors.size(), 1u);
    // The application asked for the end itself, so no error goes with it.
    EXPECT_FALSE(recorder->disconnectErrors[0].has_value());
}

TEST_F(BluezCentralManagerTest, hostDisconnectGivesOneEventWithoutError) {
    auto device = addMonitor("C0:FF:EE:00:00:07");
    auto peripheral = connected(*device);
    ASSERT_TRUE(peripheral);
    central->cancelPeripheralConnection(peripheral);
    pump();
    EXPECT_EQ(recorder->events, std::vector<std::string>{"disconnected"});
    EXPECT_FALSE(recorder->disconnectErrors.at(0).has_value());
    EXPECT_FALSE(device->isConnected());
    // One request reaches the peer; the property changes that follow from it must not cause a
    // second.
    EXPECT_EQ(device->disconnects(), 1u);
}

TEST_F(BluezCentralManagerTest, aDropThePeerCausedCarriesThePeripheralDisconnectedCode) {
    auto device = addMonitor("C0:FF:EE:00:00:08");
    auto peripheral = connected(*device);
    ASSERT_TRUE(peripheral);
    device->dropConnection();
    pump();
    EXPECT_EQ(recorder->events, std::vector<std::string>{"disconnected"});
    ASSERT_TRUE(recorder->disconnectErrors.at(0).has_value());
    EXPECT_EQ(recorder->disconnectErrors[0]->domain(), "CBErrorDomain");
    // 7 is Core Bluetooth's peripheralDisconnected code. Written as a number, it also pins the
    // value of the constant that later tests compare with.
    EXPECT_EQ(recorder->disconnectErrors[0]->code(), 7);
    EXPECT_EQ(peripheral->state(), BlePeripheralState::disconnected);
}

// One way of writing: the type the application passes, the "type" option the peer must receive for
// it, and the lines the recorder must hold afterwards.
struct WriteCase {
    std::string name;
    BleWriteType type;
    std::string sentType;
    std::vector<std::string> answers;
};

class BluezCentralManagerWrites : public BluezCentralManagerTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(BluezCentralManagerWrites, sendTheMatchingTypeAndAnswerOnlyWithResponse) {
    auto device = peer->addDevice(SimulatedScenarios::serialBridge("Bridge", bridgeService, bridgeRx, bridgeTx),
                                  {"C0:FF:EE:00:00:09"});
    pump();
    auto peripheral = connected(*device);
    ASSERT_TRUE(peripheral);
    // Two bytes must arrive as one write; the count below would show a value that was split or
    // sent twice.
    peripheral->writeValue(Data{0x41, 0x42}, characteristic(*peripheral, bridgeService, bridgeRx), GetParam().type);
    pump();
    auto writes = device->writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].value, (Data{0x41, 0x42}));
    EXPECT_EQ(writes[0].type, GetParam().sentType);
    // A write without response expects an empty list: not even its success is told to the
    // delegate.
    EXPECT_EQ(recorder->events, GetParam().answers);
}

INSTANTIATE_TEST_SUITE_P(
    Types, BluezCentralManagerWrites,
    ::testing::Values(WriteCase{"withResponse", BleWriteType::withResponse, "request", {"written"}},
                      WriteCase{"withoutResponse", BleWriteType::withoutResponse, "command", {}}),
    [](const auto& info) { return info.param.name; });

TEST_F(BluezCentralManagerTest, aFailedWriteCarriesBluezText) {
    auto device = peer->addDevice(SimulatedScenarios::serialBridge("Bridge", bridgeService, bridgeRx, bridgeTx),
                                  {"C0:FF:EE:00:00:0A"});
    pump();
    auto peripheral = connected(*device);
    ASSERT_TRUE(peripheral);
    // Armed before the write is sent, since the peer decides on its answer when the request
    // arrives.
    device->failNextWrite("Not permitted here");
    peripheral->writeValue(Data{0x01}, characteristic(*peripheral, bridgeService, bridgeRx),
                           BleWriteType::withResponse);
    pump();
    EXPECT_EQ(recorder->events, std::vector<std::string>{"write failed"});
}

TEST_F(BluezCentralManagerTest, writeLengthWithoutResponseIsTheMtuLessThree) {
    auto spec = SimulatedScenarios::heartRateMonitor();
    // 182 belongs to an MTU of 185, because a write takes one byte for the opcode and two for the
    // attribute handle.
    spec.maximumWriteLengthWithoutResponse = 182;
    auto device = peer->addDevice(std::move(spec), {"C0:FF:EE:00:00:0B"});
    pump();
    auto peripheral = peripheralOf(*device);
    // Asked without connecting first, so the length has to come from what BlueZ lists for the
    // device.
    EXPECT_EQ(peripheral->maximumWriteValueLength(BleWriteType::withoutResponse), 182u);
}

// Notifications come through an acquired socket or, where BlueZ cannot
// hand one out, as Value changes after StartNotify.
class BluezCentralManagerNotifications : public BluezCentralManagerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BluezCentralManagerNotifications, arriveOnceEachAndAReadIsNotEchoed) {
    // Chosen before the device connects and subscribes, so the whole subscription takes the path
    // under test.
    peer->setAcquireNotifySupported(GetParam());
    auto device = addMonitor("C0:FF:EE:00:00:0C");
    auto peripheral = connected(*device);
    ASSERT_TRUE(peripheral);
    auto levelCharacteristic = characteristic(*peripheral, battery, level);
    peripheral->setNotifyValue(true, levelCharacteristic);
    pump();
    EXPECT_EQ(recorder->events, std::vector<std::string>{"notifying"});
    EXPECT_TRUE(levelCharacteristic->isNotifying());
    EXPECT_EQ(device->acquireNotifyAttempts(), GetParam() ? 1u : 0u) << "tried only where BlueZ offers it";

    // Both values are sent before the client handles either, so the check below covers their order
    // and also that neither replaces the other.
    device->notify(battery, level, Data{0x50});
    device->notify(battery, level, Data{0x4F});
    // runMainQueueUntil: an acquired socket's datagrams come through the
    // dispatch layer's descriptor watch, not the bus.
    ASSERT_TRUE(runMainQueueUntil([&] { return recorder->notifications.size() >= 2; }, 5.0));
    pump();
    EXPECT_EQ(recorder->notifications, (std::vector<Data>{Data{0x50}, Data{0x4F}}));

    // Changes the value silently, so 0x30 can reach the client only as a result of the read.
    device->setValue(battery, level, Data{0x30});
    peripheral->readValue(levelCharacteristic);
    pump();
    EXPECT_EQ(recorder->reads, std::vector<Data>{Data{0x30}});
    // BlueZ also announces a value it has read as a change of Value, which looks like a
    // notification on the StartNotify path. The count must stay at two.
    EXPECT_EQ(recorder->notifications.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Paths, BluezCentralManagerNotifications, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "AcquireNotify" : "StartNotify"); });

// A scanner that sends its reading and then ends the link: BlueZ gives the
// last values and the link's end in one read of the bus. The values reach
// the delegate first, with the characteristic still notifying, then the
// drop; whichever way they came.
struct DropCase {
    // One path for the values before a drop: `acquireNotify` chooses between the socket and Value
    // changes.
    const char* name;
    bool acquireNotify;
    // A read of the characteristic waits for an answer, so the Value changes
    // are held to tell the read's echo apart.
    bool readWaiting;
};

// Prints the case by its name in GoogleTest's output, as for the filters above.
void PrintTo(const DropCase& drop, std::ostream* out) { *out << drop.name; }

class BluezCentralManagerDrops : public BluezCentralManagerTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(BluezCentralManagerDrops, deliverTheValuesBluezGaveBeforeTheDropFirst) {
    peer->setAcquireNotifySupported(GetParam().acquireNotify);
    auto device = addMonitor("C0:FF:EE:00:00:31");
    auto peripheral = notifyingLevel(*device);
    ASSERT_TRUE(peripheral);
    EXPECT_EQ(device->acquireNotifyAttempts(), GetParam().acquireNotify ? 1u : 0u);
    if (GetParam().readWaiting) {
        // Silent only now, because connecting and subscribing needed answers. The read sent next
        // stays open over everything that follows.
        device->setSilent(true);
        peripheral->readValue(characteristic(*peripheral, battery, level));
        pump();
    }

    device->notify(battery, level, Data{0x31, 0x32});
    device->notify(battery, level, Data{0x33, 0x0D});
    device->dropConnection();
    // A pump here would let the client handle each message as it comes. Holding them back and
    // calling process() once makes it meet the values and the drop together.
    ASSERT_TRUE(BluezPeer::receiveUnhandled(*client));
    client->process();
    // The socket's datagrams come through the main queue and not through process(), so the end is
    // waited for there.
    ASSERT_TRUE(runMainQueueUntil([&] { return !recorder->disconnectErrors.empty(); }, 5.0));
    pump();

    // The values appear as hexadecimal, 31 32 as "3132". The plain lines also show that the
    // characteristic was still notifying at each delivery, or the recorder would have added its
    // remark.
    EXPECT_EQ(recorder->sequence, (std::vector<std::string>{"value 3132", "value 330D", "disconnected"}));
    ASSERT_TRUE(recorder->disconnectErrors[0].has_value());
    EXPECT_EQ(recorder->disconnectErrors[0]->code(), BluezCentralManager::peripheralDisconnectedCode);
    EXPECT_EQ(peripheral->state(), BlePeripheralState::disconnected);
    EXPECT_FALSE(characteristic(*peripheral, battery, level)->isNotifying()) << "once the drop is told";
    // The waiting read must not take one of the notified values as its answer.
    EXPECT_TRUE(recorder->reads.empty());
}

// The waiting read is paired with StartNotify only, as there both a notification and a read's echo
// arrive as Value changes.
INSTANTIATE_TEST_SUITE_P(Paths, BluezCentralManagerDrops,
                         ::testing::Values(DropCase{"StartNotify", false, false},
                                           DropCase{"AcquireNotify", true, false},
                                           DropCase{"StartNotifyWhileAReadWaits", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A reconnect that starts before the values of the dropped link were
// delivered leaves them behind: they belong to the link that went.
TEST_F(BluezCentralManagerTest, valuesOfADroppedLinkAreNotDeliveredOnceTheNextConnectStarted) {
    auto device = addMonitor("C0:FF:EE:00:00:32");
    auto peripheral = notifyingLevel(*device);
    ASSERT_TRUE(peripheral);
    device->notify(battery, level, Data{0x31});
    device->dropConnection();
    ASSERT_TRUE(BluezPeer::receiveUnhandled(*client));
    // Takes the value and the drop off the bus without running the main queue, so their reports
    // have not reached the delegate when the connect follows.
    client->process();
    central->connect(peripheral);
    pump();
    // Neither the value nor "disconnected" may appear: the new connect makes reports of the old
    // link obsolete.
    EXPECT_EQ(recorder->sequence, std::vector<std::string>{}) << "the drop was overtaken by the connect";
    EXPECT_EQ(recorder->events, std::vector<std::string>{"connected"});
    // The subscription belonged to the old link; the application has to subscribe again on the new
    // one.
    EXPECT_FALSE(characteristic(*peripheral, battery, level)->isNotifying());
}

// BlueZ let go of the subscription while the link stays up: nothing would
// arrive any more. The link ends, told as a drop so that the device is
// connected again, behind what the socket brought before its end.
TEST_F(BluezCentralManagerTest, aNotifySocketThatEndsWhileTheLinkStaysUpEndsTheLink) {
    // Created before the device connects, so it catches every line of the test.
    LogLines log;
    auto device = addMonitor("C0:FF:EE:00:00:33");
    auto peripheral = notifyingLevel(*device);
    ASSERT_TRUE(peripheral);
    // The rest of the test needs a socket to close; with a StartNotify subscription
    // closeNotifySocket would do nothing.
    ASSERT_EQ(device->acquireNotifyAttempts(), 1u) << "through a socket";
    // Sent before the close: a datagram already in the socket can still be read after the other
    // end has gone, so it must be delivered ahead of the drop.
    device->notify(battery, level, Data{0x41});
    device->closeNotifySocket(battery, level);
    ASSERT_TRUE(runMainQueueUntil([&] { return !recorder->disconnectErrors.empty(); }, 5.0));
    pump();

    EXPECT_EQ(recorder->sequence, (std::vector<std::string>{"value 41", "disconnected"}));
    ASSERT_TRUE(recorder->disconnectErrors[0].has_value());
    EXPECT_EQ(recorder->disconnectErrors[0]->code(), BluezCentralManager::peripheralDisconnectedCode);
    EXPECT_EQ(peripheral->state(), BlePeripheralState::disconnected);
    EXPECT_FALSE(device->isConnected());
    // The peer did not end the link, so the count of one shows that the central itself asked BlueZ
    // for the disconnect.
    EXPECT_EQ(device->disconnects(), 1u);
    // Comparing the whole list checks the wording and also that the line is logged once.
    EXPECT_EQ(log.containing("notify socket"),
              std::vector<std::string>{"[BlueZ] notify socket of " + characteristicPath(*device, level) +
                                       " (2A19) ended while the link is up; ending the link"});
}

// bluetoothd closes a link's sockets and tells of its end on the bus on
// turns of their own: a socket that ended with the link leaves the drop to
// the bus, told once, without the socket's line or a Disconnect.
TEST_F(BluezCentralManagerTest, aNotifySocketThatEndsWithTheLinkLeavesTheDropToTheBus) {
    LogLines log;
    auto device = addMonitor("C0:FF:EE:00:00:34");
    auto peripheral = notifyingLevel(*device);
    ASSERT_TRUE(peripheral);
    ASSERT_EQ(device->acquireNotifyAttempts(), 1u) << "through a socket";
    device->notify(battery, level, Data{0x41});
    device->closeLinkSockets();
    // Waits for the value and not for a disconnect, since none is due yet. Its arrival shows that
    // the socket has been read.
    ASSERT_TRUE(runMainQueueUntil([&] { return !recorder->notifications.empty(); }, 5.0));
    pump();
    EXPECT_EQ(peripheral->state(), BlePeripheralState::connected) << "until the bus says otherwise";

    // Only this signal may bring the "disconnected" line; the closed socket alone left the state
    // at connected.
    device->announceDrop();
    pump();
    EXPECT_EQ(recorder->sequence, (std::vector<std::string>{"value 41", "disconnected"}));
    // The link was gone already, so the central has nothing to ask of BlueZ, unlike in the test
    // before.
    EXPECT_EQ(device->disconnects(), 0u);
    EXPECT_EQ(log.containing("notify socket"), std::vector<std::string>{});
}

TEST_F(BluezCentralManagerTest, powerOffReportsTheStateFirstAndDropsLinksWithoutEvents) {
    auto device = addMonitor("C0:FF:EE:00:00:0D");
    auto peripheral = connected(*device);
    ASSERT_TRUE(peripheral);
    // A running scan is part of the set-up, so that switching off has to end it too.
    central->scanForPeripherals(std::nullopt, std::nullopt);
    pump();
    peer->setPowered(false);
    pump();
    EXPECT_EQ(recorder->states.back(), BleManagerState::poweredOff);
    // With the radio off the new state stands for all the links: no "disconnected" line comes for
    // the single peripheral.
    EXPECT_TRUE(recorder->events.empty());
    EXPECT_EQ(peripheral->state(), BlePeripheralState::disconnected);
    EXPECT_FALSE(central->isScanning());

    peer->setPowered(true);
    pump();
    EXPECT_EQ(recorder->states.back(), BleManagerState::poweredOn);
}

TEST_F(BluezCentralManagerTest, bluetoothdRestartingReadsAsPoweredOffThenPoweredOn) {
    auto device = addMonitor("C0:FF:EE:00:00:0E");
    auto peripheral = connected(*device);
    ASSERT_TRUE(peripheral);
    peer->stop();
    pump();
    EXPECT_EQ(recorder->states.back(), BleManagerState::poweredOff);
    EXPECT_EQ(peripheral->state(), BlePeripheralState::disconnected);
    // As with power off, the lost link shows in the peripheral's state and not as an event.
    EXPECT_TRUE(recorder->events.empty());

    peer->restart();
    pump();
    // The whole list is compared, so an extra state while the objects are read again would fail
    // the test.
    EXPECT_EQ(recorder->states, (std::vector<BleManagerState>{BleManagerState::poweredOn, BleManagerState::poweredOff,
                                                              BleManagerState::poweredOn}));
    // The objects were read again: the device can be found and used.
    auto again = peripheralOf(*device);
    ASSERT_TRUE(again);
    central->connect(again);
    pump();
    // `events` was still empty before this connect, so the line comes from the new link alone.
    EXPECT_EQ(recorder->events, std::vector<std::string>{"connected"});
}

TEST_F(BluezCentralManagerTest, oneAddressGivesOneIdentifierInTwoBackendInstances) {
    auto device = addMonitor("C0:FF:EE:00:00:0F");
    pump();
    auto secondBus = BluezBus::open(busAddress());
    ASSERT_TRUE(secondBus);
    auto secondRecorder = std::make_shared<Recorder>();
    auto second = BluezCentralManager::create(secondBus, secondRecorder, nullptr);
    auto first = peripheralOf(*device);
    ASSERT_TRUE(first);
    // The second central is asked before any pump of its bus, so it must know the listed devices
    // from its creation on.
    auto others = second->retrievePeripherals({first->identifier()});
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0]->identifier(), first->identifier());
    // A different device address on the same adapter must give a different identifier; without
    // this a constant would pass the test.
    EXPECT_NE(BluezCentralManager::identifierFor(peer->adapterAddress(), "C0:FF:EE:00:00:10"), first->identifier());
    second.reset();
    // Runs what the second central may have left in the main queue while its bus and recorder
    // still exist.
    drainMainQueue();
}

} // namespace
} // namespace bluez_central_manager_tests
} // namespace platform::testing
