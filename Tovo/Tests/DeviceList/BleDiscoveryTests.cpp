/*
 * Runs discovery against simulated peripherals, from the first advertisement to a listed record,
 * its later changes and its removal. Tests put devices into the world, start the list and then
 * move the manual clock or drain the main queue, since scanning, reading and reporting advance
 * only that way. Results are read in two places that must agree: the list's found records and the
 * events its observer collected. Several tests compare event counts with a count taken earlier,
 * because events pile up over the whole test.
 */
#include "Platform/BleStack/BleCentralManager.hpp"
#include "Tovo/Sources/Discovery/BleDeviceInformation.hpp"
#include "Tovo/Sources/Discovery/BleRecognition.hpp"
#include "Tovo/Tests/DeviceList/BleDiscoveryFixture.hpp"
#include "Platform/Testing/CaseName.hpp"

namespace tovo::testing {
namespace {

namespace dt = platform::testing;
using platform::BleUuid;

const BleUuid t71Service = BleRecognition::pexorT71Service();
// The text has to parse, as the optional is dereferenced at once during start-up.
const BleUuid zentriService = *BleUuid::fromString("175f8f23-a570-49bd-9627-815a6a27de2a");

class BleDiscoveryTest : public BleDiscoveryFixture {
protected:
    // Narrows the list to KT1 readers. Tests written on BleDiscoveryFixture itself skip this step,
    // which is why unknown peripherals turn up in them.
    void SetUp() override {
        BleDiscoveryFixture::SetUp();
        manager->setAllowedDeviceTypes(std::set<DeviceType>{DeviceType::karvoKT1});
    }
};

TEST_F(BleDiscoveryTest, anAdvertisingReaderIsRecognisedAndListedOnce) {
    world->addDevice(namedPeripheral("KT1-4711"));
    // This one is not recognised as a KT1 and so must not be listed.
    world->addDevice(namedPeripheral("Other"));
    start();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return observer->found().size() == 1; }));
    // Another second of scanning gives a repeated report or a second record the chance to appear
    // before the counts are checked.
    clock.advance(1.0);
    dt::drainMainQueue();
    ASSERT_EQ(list->foundDevices().size(), 1u);
    const auto found = list->foundDevices()[0];
    EXPECT_NE(std::dynamic_pointer_cast<BleDeviceInfo>(found.info), nullptr);
    EXPECT_EQ(found.deviceType, DeviceType::karvoKT1);
    EXPECT_EQ(found.displayName, "karvo® KT1 (4711)");
    EXPECT_EQ(observer->found().size(), 1u);
}

TEST_F(BleDiscoveryTest, recordsDroppedWhenBluetoothGoesOffAreReportedLost) {
    world->addDevice(namedPeripheral("KT1-4711"));
    start();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return observer->found().size() == 1; }));
    world->powerOff();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return observer->lost().size() == 1; }));
    // The lost report carries the same record object as the found report, so an observer can match
    // them by pointer.
    EXPECT_EQ(observer->lost()[0], observer->found()[0]);
    EXPECT_TRUE(list->foundDevices().empty());
}

TEST_F(BleDiscoveryTest, aRecentReaderConnectsByItselfAndItsReadingsReachObservers) {
    auto peer = recentReader();
    start();
    ASSERT_TRUE(advanceUntil([&] { return list->connected().size() == 1; }));
    // The carriage return ends the reading and is not part of what observers receive.
    peer->send(platform::Data::fromString("4711\r"));
    ASSERT_TRUE(advanceUntil([&] { return !observer->scans().empty(); }));
    EXPECT_EQ(observer->scans(), std::vector<std::string>{"4711"});
}

// The battery level the device reports reaches the window through the
// observers, at the latest one poll after it changed.
TEST_F(BleDiscoveryTest, aBatteryChangeReachesTheObserversWithinOneReadPeriod) {
    auto peer = recentReader("KT1-4711", {peers::BleSerialPeer::batteryService(platform::Data{87})});
    start();
    ASSERT_TRUE(advanceUntil([&] { return list->connected().size() == 1; }));
    auto device = list->connected()[0];
    const auto reportedLevel = [&](int64_t level) { return observer->reportedBattery(device, level); };
    // Waiting for the first level shows that the later 15 comes from a fresh read and not from the
    // one made on connecting.
    ASSERT_TRUE(advanceUntil([&] { return reportedLevel(87); }, 0.05, 1.0));

    peer->device()->setValue(BleUuid::from16(0x180F), BleUuid::from16(0x2A19), platform::Data{15});
    // The limit is the poll period itself, so a level picked up later than one poll fails the
    // test.
    EXPECT_TRUE(advanceUntil([&] { return reportedLevel(15); }, 0.5, CarrowinDeviceManager::batteryPollTimeout()));
    EXPECT_EQ(device->batteryPercentage(), 15);
}

TEST_F(BleDiscoveryTest, stopEndsScanning) {
    start();
    dt::drainMainQueue();
    EXPECT_TRUE(list->isScanningForBle());
    list->stop();
    // Nothing is drained between stop() and these checks, so scanning has to end within the call.
    EXPECT_FALSE(list->isScanningForBle());
    EXPECT_FALSE(kx::Central::sharedInstance()->isScanning());
}

// The list is never started here. It still reports both changes of the Bluetooth state, but
// Bluetooth coming on must not begin a scan.
TEST_F(BleDiscoveryTest, aStoppedListScansNoBluetoothEvenWhenBluetoothComesOn) {
    world->addDevice(namedPeripheral("KT1-4711"));
    dt::drainMainQueue();
    const size_t reportsBefore = count(Event::Kind::changedBluetoothState);
    world->powerOff();
    dt::drainMainQueue();
    world->powerOn();
    dt::drainMainQueue();
    EXPECT_FALSE(list->isScanningForBle());
    EXPECT_FALSE(kx::Central::sharedInstance()->isScanning());
    EXPECT_EQ(count(Event::Kind::changedBluetoothState) - reportsBefore, 2u);
    EXPECT_TRUE(list->foundDevices().empty());
}

// Later advertisements of a found scanner of the T71 family may carry a new
// name, which decides its model and serial number afresh.
struct RenameCase {
    std::string firstName;
    std::string newName;
    DeviceType type;
    std::string serial;
    std::string displayName;
    // False means that the record keeps its first name and no update is reported.
    bool updated;
};

class T71Renames : public BleDiscoveryFixture, public ::testing::WithParamInterface<RenameCase> {};

// The service UUID in the advertisement makes the first record a T71 whatever its name is, so the
// later name alone decides what changes.
TEST_P(T71Renames, aNewNameIsTakenOverAndReported) {
    const auto& row = GetParam();
    auto device = world->addDevice(namedPeripheral(row.firstName, {t71Service}));
    start();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return observer->found().size() == 1; }));
    const size_t updatesBefore = count(Event::Kind::updateDevice);
    device->setName(row.newName);
    // setName alone is not enough for the list to notice; the new name travels with the next
    // advertisement.
    device->advertise();
    dt::drainMainQueue();
    auto info = foundBle();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->deviceType, row.type);
    EXPECT_EQ(info->serialNumber, row.serial);
    EXPECT_EQ(info->displayName, row.displayName);
    EXPECT_EQ(info->deviceName, row.updated ? row.newName : row.firstName);
    EXPECT_EQ(count(Event::Kind::updateDevice) - updatesBefore, row.updated ? 1u : 0u);
    EXPECT_EQ(list->foundDevices().size(), 1u);
}

// "Pexor-a9876" turns a record found as "Scanner-1234" into a T74 with serial 9876. The same name
// is ignored when the record was found as "Pexor-j1111", which stays a T71 with serial 1111. An
// unchanged name must not be reported as an update.
INSTANTIATE_TEST_SUITE_P(
    Rows, T71Renames,
    ::testing::Values(RenameCase{"Scanner-1234", "Pexor-a9876", DeviceType::pexorT74, "9876", "Pexor® T74 (9876)", true},
                      RenameCase{"Scanner-1234", "QZ8_77", DeviceType::pexorQZ8, "77", "Pexor® QZ8 (77)", true},
                      // Without a known prefix the serial is empty: the
                      // trailing-digits rule of recognition is not used.
                      RenameCase{"Scanner-1234", "Other-5555", DeviceType::pexorT71, "", "Pexor® T71 ()", true},
                      RenameCase{"Pexor-j1111", "Pexor-a9876", DeviceType::pexorT71, "1111", "Pexor® T71 (1111)", false},
                      RenameCase{"Scanner-1234", "Scanner-1234", DeviceType::pexorT71, "1234", "Pexor® T71 (1234)",
                                 false}),
    [](const auto& info) {
        return platform::testing::caseName("from " + info.param.firstName + " to " + info.param.newName);
    });

// The record is not edited in place: a new object with the same identifier takes its position, so
// the list still has one entry and a pointer to the old record no longer matches.
TEST_F(BleDiscoveryFixture, anUnknownRecordIsReplacedOnceAnAdvertisementIdentifiesIt) {
    auto device = world->addDevice(namedPeripheral(std::nullopt));
    start();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return observer->found().size() == 1; }));
    auto unknown = foundBle();
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->deviceType, DeviceType::unknown);
    // With no name advertised, the identifier's description stands in for it.
    EXPECT_EQ(unknown->deviceName, "B:" + device->identifier().fullString());

    device->setName("KT1-4711");
    device->advertise();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return foundBle() && foundBle()->deviceType == DeviceType::karvoKT1; }));
    auto known = foundBle();
    EXPECT_NE(known, unknown);
    EXPECT_EQ(known->identifier(), unknown->identifier());
    EXPECT_EQ(known->displayName, "karvo® KT1 (4711)");
    EXPECT_EQ(list->foundDevices().size(), 1u);
    EXPECT_GE(count(Event::Kind::updateDevice), 1u);
}

TEST_F(BleDiscoveryFixture, anUnknownRecordStaysWhenItsNewTypeIsNotAllowed) {
    // KT1 is left out of the allowed set, so the advertisement that identifies the peripheral must
    // leave the record alone, its old name included.
    manager->setAllowedDeviceTypes(std::set<DeviceType>{DeviceType::unknown});
    auto device = world->addDevice(namedPeripheral("Gadget"));
    start();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return observer->found().size() == 1; }));
    device->setName("KT1-4711");
    device->advertise();
    dt::drainMainQueue();
    ASSERT_NE(foundBle(), nullptr);
    EXPECT_EQ(foundBle()->deviceType, DeviceType::unknown);
    EXPECT_EQ(foundBle()->deviceName, "Gadget");
}

// Builds the standard Device Information service (0x180A) with one readable text characteristic
// for each pair of UUID and text.
platform::SimulatedService deviceInformation(std::vector<std::pair<uint16_t, std::string>> entries) {
    platform::SimulatedService service;
    service.uuid = BleUuid::from16(0x180A);
    for (const auto& [uuid, text] : entries) {
        platform::SimulatedCharacteristic characteristic;
        characteristic.uuid = BleUuid::from16(uuid);
        characteristic.properties = platform::BleProperty::read;
        characteristic.value = platform::Data::fromString(text);
        service.characteristics.push_back(characteristic);
    }
    return service;
}

// Manufacturer (0x2A29) and model (0x2A24) form the display name, while the serial number (0x2A25)
// does not enter it. The advertised name stays in deviceName, and the three values together lead
// to one update, not three.
TEST_F(BleDiscoveryFixture, anUnknownPeripheralIsNamedAfterItsDeviceInformation) {
    auto spec = namedPeripheral("Gadget");
    spec.services.push_back(deviceInformation({{0x2A29, "Acme"}, {0x2A24, "X1"}, {0x2A25, "S-1"}}));
    world->addDevice(spec);
    start();
    ASSERT_TRUE(advanceUntil([&] { return foundBle() && foundBle()->displayName == "Acme X1"; }));
    EXPECT_EQ(foundBle()->deviceType, DeviceType::unknown);
    EXPECT_EQ(foundBle()->deviceName, "Gadget");
    EXPECT_EQ(count(Event::Kind::updateDevice), 1u);
}

TEST_F(BleDiscoveryFixture, aDeviceInformationThatCannotBeReadChangesNothing) {
    auto spec = namedPeripheral("Gadget");
    spec.services.push_back(deviceInformation({{0x2A29, "Acme"}}));
    auto device = world->addDevice(spec);
    // Armed before the scan starts, so that the list's own read is the one that fails.
    device->failNextRead(platform::SimulatedDevice::makeError(platform::SimulatedDevice::readFailed, "no"));
    start();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return observer->found().size() == 1; }));
    // Two seconds of clock time, in which a late update would still be counted.
    for (int i = 0; i < 20; ++i) {
        clock.advance(0.1);
        dt::drainMainQueue();
    }
    EXPECT_EQ(foundBle()->displayName, "Gadget");
    EXPECT_EQ(count(Event::Kind::updateDevice), 0u);
}

struct InformationCase {
    // The keys are the characteristics' standard names in words, not their UUIDs.
    BleDeviceInformation::Entries entries;
    std::optional<std::string> name;
};

class InformationNames : public ::testing::TestWithParam<InformationCase> {};

TEST_P(InformationNames, nameFromManufacturerAndModel) {
    EXPECT_EQ(BleDeviceInformation::name(GetParam().entries), GetParam().name);
}

// A model without a manufacturer gives no name, while a manufacturer alone is enough. In the last
// row the model code is translated into a readable name, which then stands without the
// manufacturer.
INSTANTIATE_TEST_SUITE_P(
    Rows, InformationNames,
    ::testing::Values(InformationCase{{}, std::nullopt},
                      InformationCase{{{"Model Number String", "X1"}}, std::nullopt},
                      InformationCase{{{"Manufacturer Name String", "Acme"}}, "Acme"},
                      InformationCase{{{"Manufacturer Name String", "Acme"}, {"Model Number String", "X1"}}, "Acme X1"},
                      InformationCase{{{"Manufacturer Name String", "Apple Inc."}, {"Model Number String", "iPhone10,3"}},
                                      "iPhone X Global"}),
    [](const auto& info) {
        // The words are built from the entries, so rows with different entries get different test
        // names; the row without entries needs wording of its own.
        std::string words = "given";
        for (const auto& [key, value] : info.param.entries) {
            words += " " + key + " " + value;
        }
        return platform::testing::caseName(info.param.entries.empty() ? "given nothing" : words);
    });

TEST_F(BleDiscoveryTest, onlyASignalChangeOfMoreThanEightIsReported) {
    auto device = world->addDevice(namedPeripheral("KT1-4711"));
    start();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return observer->found().size() == 1; }));
    // Holds the running total after each advertisement, so a report shows as a step up from one
    // element to the next. Comparing with the previous advertisement instead of the stored value
    // would miss the third: -69 is just 1 away from -68.
    std::vector<size_t> updates;
    for (int rssi : {-65, -68, -69, -61}) {
        device->setRssi(rssi);
        device->advertise();
        dt::drainMainQueue();
        updates.push_back(count(Event::Kind::updateDevice));
    }
    // Measured against the stored -60: -65 and -68 stay within 8; -69 moves
    // by 9 and is stored; -61 then moves by 8 from it.
    EXPECT_EQ(updates, (std::vector<size_t>{0, 0, 1, 1}));
    EXPECT_EQ(foundBle()->rssi(), -69);
}

// Three records cover the cases: one silent, one still advertising, and one silent but connecting.
// Removal happens between periods, so silence alone does not take a record away while a period is
// running.
TEST_F(BleDiscoveryFixture, recordsNotSeenForFourSecondsGoAtTheNextPeriodUnlessConnecting) {
    world->addDevice(namedPeripheral("KT1-1"));
    auto stays = world->addDevice(namedPeripheral("KT1-2"));
    world->addDevice(namedPeripheral("KT1-3"));
    start();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return observer->found().size() == 3; }));
    auto silent = foundBle(0);
    auto connecting = foundBle(2);
    // Records are picked by position, so these checks make sure that the order of discovery is the
    // expected one.
    ASSERT_EQ(silent->deviceName, "KT1-1");
    ASSERT_EQ(connecting->deviceName, "KT1-3");
    connecting->isConnecting = true;
    for (const auto& device : world->devices()) {
        if (device != stays) {
            device->setAdvertising(false);
        }
    }
    // Only one peripheral goes on advertising through the 30 s period.
    for (int step = 0; step < 10; ++step) {
        clock.advance(3.0);
        stays->advertise();
        dt::drainMainQueue();
    }
    // The silent reader has been quiet for about 30 s by now and is still listed, because the
    // clean-up waits for the next period.
    EXPECT_TRUE(observer->lost().empty());
    ASSERT_TRUE(advanceUntil([&] { return !observer->lost().empty(); }, 0.1));
    EXPECT_EQ(observer->lost(), (std::vector<std::shared_ptr<DeviceInfo>>{silent}));
    ASSERT_EQ(list->foundDevices().size(), 2u);
    EXPECT_EQ(list->foundDevices()[0].deviceName, "KT1-2");
    EXPECT_EQ(list->foundDevices()[1].info, connecting);
    connecting->isConnecting = false;
}

struct Kn2Case {
    // Nullopt means that the advertisement has no service list at all, which differs from an empty
    // list.
    std::optional<std::vector<BleUuid>> advertised;
    std::optional<std::string> transport;
};

class Kn2Transports : public BleDiscoveryFixture, public ::testing::WithParamInterface<Kn2Case> {};

TEST_P(Kn2Transports, followTheAdvertisedServices) {
    auto spec = namedPeripheral("KN2-0001");
    auto device = world->addDevice(spec);
    start();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return observer->found().size() == 1; }));
    // A marker value, so that the row without a service list can show that the entry was left
    // untouched and not written again.
    foundBle()->additionalInfo["transport"] = "before";
    if (GetParam().advertised) {
        platform::Value::Array uuids;
        for (const auto& uuid : *GetParam().advertised) {
            uuids.emplace_back(uuid.uuidString());
        }
        // An empty list is still a list: the key is present.
        auto replacement = namedPeripheral("KN2-0001");
        // With the same identifier the list takes the replacement for the peripheral it has
        // already found and updates that record.
        replacement.identifier = device->identifier();
        replacement.advertisementData.emplace(std::string(platform::BleAdvertisementKey::serviceUuids),
                                              platform::Value(std::move(uuids)));
        world->removeDevice(device->identifier());
        device = world->addDevice(replacement);
    }
    device->advertise();
    dt::drainMainQueue();
    EXPECT_EQ(foundBle()->additionalInfo["transport"], GetParam().transport.value_or("before"));
}

// The service decides by its presence anywhere in the list: with it the transport is "Zentri", and
// a list without it, even an empty one, gives "TWN4". With no list advertised, the earlier value
// stays.
INSTANTIATE_TEST_SUITE_P(Rows, Kn2Transports,
                         ::testing::Values(Kn2Case{std::vector<BleUuid>{BleUuid::from16(0x180F), zentriService}, "Zentri"},
                                           Kn2Case{std::vector<BleUuid>{BleUuid::from16(0x180F)}, "TWN4"},
                                           Kn2Case{std::vector<BleUuid>{}, "TWN4"},
                                           Kn2Case{std::nullopt, std::nullopt}),
                         [](const auto& info) {
                             if (!info.param.advertised) {
                                 return std::string("NoServiceListAdvertised");
                             }
                             std::string words = "advertising";
                             for (const auto& uuid : *info.param.advertised) {
                                 words += " " + (uuid == zentriService ? std::string("Zentri") : uuid.uuidString());
                             }
                             return platform::testing::caseName(info.param.advertised->empty() ? "advertising no service"
                                                                                                : words);
                         });

class FastScan : public BleDiscoveryFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(FastScan, asksOnlyForKnownServicesWhenOn) {
    // Set before start(), so that the first scan already uses the choice.
    manager->setFastBleScanForKnownServiceUUID(GetParam());
    world->addDevice(namedPeripheral("KT1-4711"));
    world->addDevice(namedPeripheral("Scanner-1234", {t71Service}));
    start();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return !observer->found().empty(); }));
    // The wait above ends with the first record; draining lets the second peripheral be reported
    // too before the names are compared.
    dt::drainMainQueue();
    std::set<std::string> names;
    for (const auto& found : list->foundDevices()) {
        names.insert(found.deviceName);
    }
    // The KT1 reader advertises no service, so a scan that filters by service cannot hear it.
    if (GetParam()) {
        EXPECT_EQ(names, std::set<std::string>{"Scanner-1234"});
    } else {
        EXPECT_EQ(names, (std::set<std::string>{"KT1-4711", "Scanner-1234"}));
    }
}

INSTANTIATE_TEST_SUITE_P(OnAndOff, FastScan, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "On" : "Off"); });

// A reset reports the records as lost within the call itself. The peripheral must then be reported
// a second time within 2 s, so the new scan may not treat it as already known.
TEST_F(BleDiscoveryFixture, aResetStartsANewScanThatReportsThePeripheralsAgain) {
    world->addDevice(namedPeripheral("KT1-4711"));
    start();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return observer->found().size() == 1; }));
    list->resetFoundDevices();
    EXPECT_EQ(observer->lost().size(), 1u);
    EXPECT_TRUE(list->foundDevices().empty());
    ASSERT_TRUE(advanceUntil([&] { return observer->found().size() == 2; }, 0.05, 2.0));
    EXPECT_EQ(list->foundDevices().size(), 1u);
}

TEST_F(BleDiscoveryFixture, aFoundPeripheralWhoseLinkDropsIsNoLongerConnectingAndReported) {
    auto spec = namedPeripheral("Gadget");
    spec.services.push_back(deviceInformation({{0x2A29, "Acme"}}));
    auto device = world->addDevice(spec);
    start();
    // Reading its Device Information leaves the peripheral connected.
    ASSERT_TRUE(advanceUntil([&] { return foundBle() && foundBle()->displayName == "Acme"; }));
    const size_t updatesBefore = count(Event::Kind::updateDevice);
    // Set by hand to stand for a connection under way; the drop has to clear it, or the record
    // would go on counting as connecting and be kept by the clean-up.
    foundBle()->isConnecting = true;
    device->dropConnection(platform::Error("CBErrorDomain", 7, "gone"));
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return count(Event::Kind::updateDevice) > updatesBefore; }));
    EXPECT_FALSE(foundBle()->isConnecting);
    // The last event must carry the record that is still in the list, not a replacement.
    EXPECT_EQ(observer->events.back().deviceInfo, foundBle());
}

// The clock is moved exactly to the end of the period and then to the end of the pause. Each time
// the main queue is drained so that the due work runs before the scan state is read.
TEST_F(BleDiscoveryFixture, scanPeriodsFollowEachOtherWithAPause) {
    start();
    dt::drainMainQueue();
    ASSERT_TRUE(kx::Central::sharedInstance()->isScanning());
    clock.advance(DeviceListImpl::scanningTimeout);
    dt::drainMainQueue();
    EXPECT_FALSE(kx::Central::sharedInstance()->isScanning());
    clock.advance(DeviceListImpl::scanningDelay);
    dt::drainMainQueue();
    EXPECT_TRUE(kx::Central::sharedInstance()->isScanning());
}

}  // namespace
}  // namespace tovo::testing
