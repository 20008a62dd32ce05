/*
 * Checks how the device list finds, connects and loses devices over paired Bluetooth Classic
 * links, accessories and serial ports, and how it acts on sleep and wake. A test fills the
 * simulated stacks, the ports and the recent devices, builds the list with makeList() and starts a
 * reading or an attach event. The outcome largely arrives through the main queue, which is run or
 * drained before the checks that depend on it. The stacks, the declared protocols and the log
 * observer are process-wide, so SetUp() installs them and TearDown() takes them away.
 */
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Platform/AccessoryStack/SimulatedAccessoryStack.hpp"
#include "Platform/RfcommStack/SimulatedRfcommDevice.hpp"
#include "Platform/RfcommStack/SimulatedRfcommStack.hpp"
#include "Tovo/Peers/Serial/SerialScannerPeer.hpp"
#include "Tovo/Sources/BtRfcommDeviceInfo.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/MfiDeviceInfo.hpp"
#include "Tovo/Sources/SerialDeviceInfo.hpp"
#include "Tovo/Tests/DeviceList/DeviceListFixture.hpp"
#include "Tovo/Tests/DeviceList/PrivateBus.hpp"

#include <fstream>
#include <sstream>

namespace tovo::testing {
namespace {

namespace dt = platform::testing;
using platform::SimulatedRfcommDevice;

// Written in lower case, while the rfcomm bindings in the tests below use upper case. A binding to
// 00:1A:7D:DA:71:13 still has to match readerA, so letter case must not count.
constexpr auto readerA = "00:1a:7d:da:71:13";
constexpr auto readerB = "00:1a:7d:da:71:14";

// The paired devices of a simulated Bluetooth Classic stack, and the
// accessories of a simulated accessory stack, installed for the test.
class LinkDiscoveryTest : public DeviceListFixture {
protected:
    // The stacks must be in place before a test calls makeList(). A test that needs another state,
    // such as no backend, changes it after this and before makeList().
    void SetUp() override {
        DeviceListFixture::SetUp();
        platform::RfcommStack::setCurrent(rfcomm);
        platform::AccessoryStack::setCurrent(accessories);
        platform::AccessoryStack::setDeclaredProtocols(std::vector<std::string>{"com.carrowin.test"});
        configuration.followSleep = false;
        // The observer holds a pointer to this fixture, so it must be removed before the fixture
        // is destroyed. It copies the line, as the view may not outlive the call, and takes the
        // lock in case a line comes from another thread.
        setLogObserver([this](std::string_view line) {
            std::lock_guard lock(linesMutex);
            lines.emplace_back(line);
        });
    }
    void TearDown() override {
        if (manager) {
            // The manager makes its logger the process's, which must not
            // outlive the test.
            manager->setLogger(nullptr);
        }
        // The base teardown goes first, so anything it still logs or asks of a stack finds the
        // observer and the simulated stacks in place.
        DeviceListFixture::TearDown();
        setLogObserver(nullptr);
        platform::RfcommStack::setCurrent(nullptr);
        platform::AccessoryStack::setCurrent(nullptr);
        platform::AccessoryStack::setDeclaredProtocols(std::nullopt);
    }

    // Each call makes a new device, so pairing one address twice hands the stack two devices with
    // that address. An absent name and an empty one are different cases, and serialProfile = false
    // gives a device without a serial port record.
    std::shared_ptr<SimulatedRfcommDevice> pair(const std::string& address, std::optional<std::string> name,
                                                bool serialProfile = true) {
        auto device = SimulatedRfcommDevice::create(
            {.address = address, .name = std::move(name), .hasSerialPortRecord = serialProfile});
        rfcomm->addDevice(device);
        return device;
    }

    size_t linesStartingWith(std::string_view prefix) {
        std::lock_guard lock(linesMutex);
        return static_cast<size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const auto& line) { return line.starts_with(prefix); }));
    }

    // Reads what the list holds now, in the list's order, and keeps the entries whose info is of
    // the wanted type. The observer's found() keeps past reports instead: once a device connects,
    // this is empty while the observer still has its one report.
    template <class Info>
    std::vector<std::shared_ptr<Info>> found() const {
        std::vector<std::shared_ptr<Info>> infos;
        for (const auto& entry : list->foundDevices()) {
            if (auto info = std::dynamic_pointer_cast<Info>(entry.info)) {
                infos.push_back(info);
            }
        }
        return infos;
    }

    std::shared_ptr<platform::SimulatedRfcommStack> rfcomm = std::make_shared<platform::SimulatedRfcommStack>();
    std::shared_ptr<platform::SimulatedAccessoryStack> accessories =
        std::make_shared<platform::SimulatedAccessoryStack>();
    std::mutex linesMutex;
    std::vector<std::string> lines;
};

// MARK: paired serial-profile devices

TEST_F(LinkDiscoveryTest, aRecentPairedDeviceAppearsConnectsAndItsReadingReachesObservers) {
    // The recent entry makes the started list connect the reader by itself. For a paired device
    // the entry is the address, the same text that the info carries as its deviceName.
    auto reader = pair(readerA, "Reader-A");
    recent->add(readerA);
    makeList();
    list->setStarted(true);
    list->startScanning();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return list->connected().size() == 1; }));

    ASSERT_EQ(observer->found().size(), 1u);
    auto info = std::dynamic_pointer_cast<BtRfcommDeviceInfo>(observer->found()[0]);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->identifier(), DeviceIdentifier::rfcomm(readerA));
    EXPECT_EQ(info->deviceName, readerA);
    EXPECT_EQ(info->displayName, "Reader-A");
    EXPECT_EQ(info->deviceType, DeviceType::bluetoothRfcomm);
    EXPECT_TRUE(found<BtRfcommDeviceInfo>().empty()) << "a connected device leaves the found list";
    EXPECT_EQ(list->connected()[0]->bluetoothAddress, std::optional<std::string>(readerA));

    // The carriage return ends the reading and is not part of the scan: 14 characters go in, 13
    // digits reach the observer.
    reader->sendToHost(platform::Data::fromString("0123456789012\r"));
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return !observer->scans().empty(); }));
    EXPECT_EQ(observer->scans(), std::vector<std::string>{"0123456789012"});

    // Read again while it is connected: it is not listed a second time.
    list->readPairedRfcommDevices();
    // A check that nothing happened counts only after the queue has run, otherwise a late report
    // would be missed.
    dt::drainMainQueue();
    EXPECT_TRUE(found<BtRfcommDeviceInfo>().empty());
    EXPECT_EQ(observer->found().size(), 1u);
}

TEST_F(LinkDiscoveryTest, onlyNamedAddressedSerialProfileDevicesOfAllowedTypesAreListedOnce) {
    // Seven pairings leave two entries. The repeated address counts once; the device without a
    // name, the one without an address and the headset without a serial port record drop out; and
    // "Pexor-a 3" is of a type outside the allowed set.
    pair(readerA, "Pexor-p 12");
    pair(readerA, "Pexor-p 12");
    pair(readerB, "Pexor-j 7");
    pair("00:1a:7d:da:71:15", std::nullopt);
    pair("", "No address");
    pair("00:1a:7d:da:71:16", "Headset", false);
    pair("00:1a:7d:da:71:17", "Pexor-a 3");
    makeList();
    manager->setAllowedDeviceTypes(std::set<DeviceType>{DeviceType::pexorQZ8, DeviceType::pexorT71});
    list->readPairedRfcommDevices();
    dt::drainMainQueue();

    auto listed = found<BtRfcommDeviceInfo>();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]->bluetoothAddress, readerA);
    EXPECT_EQ(listed[0]->deviceType, DeviceType::pexorQZ8);
    EXPECT_EQ(listed[1]->bluetoothAddress, readerB);
    EXPECT_EQ(listed[1]->deviceType, DeviceType::pexorT71);
    EXPECT_EQ(observer->found().size(), 2u);
    EXPECT_EQ(linesStartingWith("[tovo] [DL] rfcomms: \"Pexor-p 12 00:1a:7d:da:71:13\", \"Pexor-j 7 00:1a:7d:da:71:14\""),
              1u);
}

TEST_F(LinkDiscoveryTest, anUnpairedDeviceIsReportedLostAndAnUnchangedReadingReportsNothing) {
    pair(readerA, "Reader-A");
    pair(readerB, "Reader-B");
    makeList();
    list->readPairedRfcommDevices();
    // Runs before the queue has been drained. Two reports for two devices, not four, show that the
    // second reading added nothing.
    list->readPairedRfcommDevices();
    dt::drainMainQueue();
    EXPECT_EQ(observer->found().size(), 2u);
    EXPECT_EQ(observer->count(Event::Kind::lostDevices), 0u);

    rfcomm->removeDevice(readerA);
    list->readPairedRfcommDevices();
    dt::drainMainQueue();
    ASSERT_EQ(observer->lost().size(), 1u);
    EXPECT_EQ(observer->lost()[0]->identifier(), DeviceIdentifier::rfcomm(readerA));
    ASSERT_EQ(found<BtRfcommDeviceInfo>().size(), 1u);
    EXPECT_EQ(found<BtRfcommDeviceInfo>()[0]->displayName, "Reader-B");
}

using Ports = std::vector<std::pair<std::string, std::string>>;

struct HideCase {
    const char* label;
    bool hide;
    // Pairs of path and port name. The twin must come first and the list must not be empty, as the
    // test uses front() to tell which port was lost.
    Ports ports;
    std::vector<std::string> serialPathsLeft;
    size_t lostReports;
};

// A paired device's serial port is its twin: named after it (the first
// rows), or, as rfcommN, bound to its address (the last rows).
class SerialTwinOfPairedDevice : public LinkDiscoveryTest, public ::testing::WithParamInterface<HideCase> {};

// The ports are read before the pairing, so the twin is first listed and then taken away by the
// reading of paired devices. That is why hiding it shows as a lost report and not as a port that
// never appeared.
TEST_P(SerialTwinOfPairedDevice, isHiddenOnlyWhileTheSettingIsOn) {
    addRfcommPort("rfcomm0", "00:1A:7D:DA:71:13");
    addRfcommPort("rfcomm1", "00:1A:7D:DA:71:99");
    makeList();
    manager->setHideSerialPortDeviceForBtSpp(GetParam().hide);
    ports = GetParam().ports;
    list->readAvailableSerialPort();
    pair(readerA, "Reader-A");
    list->readPairedRfcommDevices();
    dt::drainMainQueue();

    std::vector<std::string> paths;
    for (const auto& serial : found<SerialDeviceInfo>()) {
        paths.push_back(serial->path);
    }
    EXPECT_EQ(paths, GetParam().serialPathsLeft);
    EXPECT_EQ(observer->count(Event::Kind::lostDevices), GetParam().lostReports);
    if (GetParam().lostReports) {
        ASSERT_EQ(observer->lost().size(), 1u);
        EXPECT_EQ(observer->lost()[0]->deviceName, GetParam().ports.front().first);
    }
    // Reading the ports again while the paired device is listed changes
    // nothing for the twin.
    if (GetParam().ports.front().second.starts_with("rfcomm")) {
        list->readAvailableSerialPort();
        dt::drainMainQueue();
        // A twin that was listed and hidden once more would raise the count from 1 to 2.
        EXPECT_EQ(observer->count(Event::Kind::lostDevices), GetParam().lostReports);
        EXPECT_EQ(found<SerialDeviceInfo>().size(), GetParam().serialPathsLeft.size());
    }
}

// With the setting on, only cu.Reader-A counts as the twin of Reader-A. The tty port of the same
// name and the unrelated ttyUSB0 stay, so three ports become two.
const Ports namedPorts{{"/dev/cu.Reader-A", "cu.Reader-A"}, {"/dev/tty.Reader-A", "tty.Reader-A"}, {"/dev/ttyUSB0", "ttyUSB0"}};
// The test binds rfcomm0 to readerA's address and rfcomm1 to one that is not paired, so here the
// binding decides and not the name.
const Ports rfcommPorts{{"/dev/rfcomm0", "rfcomm0"}, {"/dev/rfcomm1", "rfcomm1"}};

INSTANTIATE_TEST_SUITE_P(
    Rows, SerialTwinOfPairedDevice,
    ::testing::Values(HideCase{"on", true, namedPorts, {"/dev/tty.Reader-A", "/dev/ttyUSB0"}, 1},
                      HideCase{"off", false, namedPorts, {"/dev/cu.Reader-A", "/dev/tty.Reader-A", "/dev/ttyUSB0"}, 0},
                      HideCase{"boundRfcommPortOn", true, rfcommPorts, {"/dev/rfcomm1"}, 1},
                      HideCase{"boundRfcommPortOff", false, rfcommPorts, {"/dev/rfcomm0", "/dev/rfcomm1"}, 0}),
    [](const auto& info) { return std::string(info.param.label); });

// The port's path belongs to the simulated scanner, while its name is rfcomm0. The binding is
// found by that name, so the connected device takes 00:1A:7D:DA:71:14, reported in lower case as
// readerB.
TEST_F(LinkDiscoveryTest, anRfcommPortTakesTheAddressItIsBoundToWhenConnected) {
    peers::SerialScannerPeer scanner;
    addRfcommPort("rfcomm0", "00:1A:7D:DA:71:14");
    ports = {{scanner.slavePath(), "rfcomm0"}};
    recent->add(scanner.slavePath());
    makeList();
    list->setStarted(true);
    list->readAvailableSerialPort();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return list->connected().size() == 1; }));
    EXPECT_EQ(list->connected()[0]->bluetoothAddress, std::optional<std::string>(readerB));
}

// An empty name must not act as a match for ports. The second port reading comes after the paired
// devices were read, when a wrong match could take ttyUSB0 away and report it lost.
TEST_F(LinkDiscoveryTest, aPairedDeviceWithAnEmptyNameIsNotListedAndHidesNoPort) {
    pair(readerA, "");
    makeList();
    ports = {{"/dev/ttyUSB0", "ttyUSB0"}};
    list->readAvailableSerialPort();
    list->readPairedRfcommDevices();
    list->readAvailableSerialPort();
    dt::drainMainQueue();
    EXPECT_TRUE(found<BtRfcommDeviceInfo>().empty());
    EXPECT_EQ(found<SerialDeviceInfo>().size(), 1u);
    EXPECT_EQ(observer->count(Event::Kind::lostDevices), 0u);
}

TEST_F(LinkDiscoveryTest, pairedAddressByNameIsTheFirstPairedDevicesOfThatName) {
    pair(readerA, "Twin");
    pair(readerB, "Twin");
    makeList();
    EXPECT_EQ(list->pairedBluetoothAddress("Twin"), std::optional<std::string>(readerA));
    EXPECT_EQ(list->pairedBluetoothAddress("Nobody"), std::nullopt);
}

// The paired device has no serial port record, so it is not listed itself, yet its name still
// supplies an address. The port is named Scanner-7 like the device, so the connected serial device
// takes readerB.
TEST_F(LinkDiscoveryTest, aSerialPortOfAPairedDeviceTakesItsAddressWhenConnected) {
    peers::SerialScannerPeer scanner;
    pair(readerB, "Scanner-7", false);
    ports = {{scanner.slavePath(), "Scanner-7"}};
    recent->add(scanner.slavePath());
    makeList();
    list->setStarted(true);
    list->readPairedRfcommDevices();
    list->readAvailableSerialPort();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return list->connected().size() == 1; }));
    EXPECT_EQ(list->connected()[0]->bluetoothAddress, std::optional<std::string>(readerB));
}

TEST_F(LinkDiscoveryTest, withoutABackendNothingIsListedAndThatIsLoggedOnce) {
    platform::RfcommStack::setCurrent(nullptr);
    makeList();
    list->readPairedRfcommDevices();
    list->readPairedRfcommDevices();
    EXPECT_TRUE(list->foundDevices().empty());
    EXPECT_EQ(linesStartingWith("[tovo] [DL] rfcomm: no Bluetooth Classic backend"), 1u);
}

// MARK: accessories

platform::Accessory accessory(uint32_t id, std::string name, std::vector<std::string> protocols = {"com.carrowin.test"}) {
    return {.connectionId = id,
            .name = std::move(name),
            .manufacturer = "Maker",
            .modelNumber = "M" + std::to_string(id),
            .serialNumber = "S" + std::to_string(id),
            .protocolStrings = std::move(protocols)};
}

TEST_F(LinkDiscoveryTest, anAttachedAccessoryIsListedEvenOfATypeNotAllowedUntilTheNextFullReading) {
    makeList();
    manager->setAllowedDeviceTypes(std::set<DeviceType>{DeviceType::serialPort});
    // The protocol makes this a stick reader, while only serial ports are allowed. The attach
    // event lists it all the same, because the allowed types are applied by a full reading and not
    // by the event.
    accessories->attach(accessory(5, "Stick", {"com.tru-test.scp"}));
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return observer->found().size() == 1; }));
    auto info = std::dynamic_pointer_cast<MfiDeviceInfo>(observer->found()[0]);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->identifier(), DeviceIdentifier::mfi(5));
    EXPECT_EQ(info->deviceType, DeviceType::srs2StickReader);
    EXPECT_EQ(linesStartingWith("[tovo] [DL] EAAccessoryDidConnect: "), 1u);

    // Reported once more by the platform: nothing new.
    accessories->detach(5);
    dt::drainMainQueue();
    accessories->attach(accessory(5, "Stick", {"com.tru-test.scp"}));
    dt::drainMainQueue();
    list->readConnectedMFiDeviceInfo();
    dt::drainMainQueue();
    EXPECT_TRUE(found<MfiDeviceInfo>().empty());
    // The detach gives the first lost report. The second comes from the full reading, which drops
    // the reattached accessory because its type is not allowed.
    EXPECT_EQ(observer->lost().size(), 2u);
}

TEST_F(LinkDiscoveryTest, detachingAListedAccessoryReportsItLostAndLeavesConnectedDevicesAlone) {
    recent->add("Connected");
    accessories->attach(accessory(1, "Connected"));
    makeList();
    list->setStarted(true);
    list->readConnectedMFiDeviceInfo();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return list->connected().size() == 1; }));
    accessories->attach(accessory(2, "Listed"));
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return found<MfiDeviceInfo>().size() == 1; }));

    // Taken as a starting count, so the check does not depend on losses reported on the way to
    // this state.
    const auto lostBefore = observer->lost().size();
    accessories->detach(2);
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return found<MfiDeviceInfo>().empty(); }));
    ASSERT_EQ(observer->lost().size(), lostBefore + 1);
    EXPECT_EQ(observer->lost().back()->identifier(), DeviceIdentifier::mfi(2));
    dt::drainMainQueue();
    EXPECT_EQ(list->connected().size(), 1u);
    EXPECT_EQ(observer->count(Event::Kind::disconnected), 0u);
}

TEST_F(LinkDiscoveryTest, detachingAConnectedAccessoryDisconnectsItsDevice) {
    makeList();
    // For an accessory the recent entry is its name. The attach event is enough to connect it,
    // with no reading asked for.
    recent->add("Reader");
    list->setStarted(true);
    accessories->attach(accessory(3, "Reader"));
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return list->connected().size() == 1; }));
    EXPECT_EQ(list->connected()[0]->identifier(), DeviceIdentifier::mfi(3));

    accessories->detach(3);
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return list->connected().empty(); }));
    EXPECT_EQ(observer->count(Event::Kind::disconnected), 1u);
    EXPECT_EQ(linesStartingWith("[tovo] [DL] EAAccessoryDidDisconnect: "), 1u);
}

// Quitting disconnects every accessory without reading the accessories
// again; one that is detached later is read again, and is no disconnection by
// the user.
TEST_F(LinkDiscoveryTest, disconnectingAllReadsNoAccessoriesAgainButALaterDetachDoes) {
    makeList();
    recent->add("Reader");
    list->setStarted(true);
    accessories->attach(accessory(3, "Reader"));
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return list->connected().size() == 1; }));
    // Taken after the connection is up. From here on delays pass only when the test moves the
    // clock.
    dt::ManualClockScope clock;
    // Moves in steps of 0.05 and drains the queue after each, so that work started by one timer
    // can set the next before time goes on. A span that is no multiple of 0.05 is overshot by less
    // than one step.
    auto advance = [&](double seconds) {
        for (double elapsed = 0; elapsed < seconds; elapsed += 0.05) {
            clock.advance(0.05);
            dt::drainMainQueue();
        }
    };
    const auto readings = linesStartingWith("[tovo] [DL] mfis: ");

    list->disconnectAll({DeviceTransportType::mfi});
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return list->connected().empty(); }));
    advance(DeviceListImpl::serialRereadDelay + 0.5);
    EXPECT_EQ(linesStartingWith("[tovo] [DL] mfis: "), readings);
    // The mark says that the user let this device go. After the reattaching below it turns up in
    // the found list and has to be connected by hand.
    EXPECT_TRUE(list->isDisconnectedDevice(DeviceIdentifier::mfi(3)));

    // The user connects it again by hand, then it is detached.
    accessories->detach(3);
    accessories->attach(accessory(3, "Reader"));
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return found<MfiDeviceInfo>().size() == 1; }));
    std::optional<platform::Result<void>> result;
    manager->connect(found<MfiDeviceInfo>()[0], [&](platform::Result<void> r) { result = r; });
    for (int step = 0; step < 100 && !result; ++step) {
        advance(0.05);
    }
    ASSERT_TRUE(result.has_value() && result->has_value());
    accessories->detach(3);
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return list->connected().empty(); }));
    EXPECT_FALSE(list->isDisconnectedDevice(DeviceIdentifier::mfi(3)));
    advance(DeviceListImpl::serialRereadDelay + 0.05);
    // One reading in the whole time since the starting count: losing the connected accessory
    // causes it, while the earlier detach and attach of the unconnected one cause none.
    EXPECT_EQ(linesStartingWith("[tovo] [DL] mfis: "), readings + 1);
}

// MARK: diagnostic files

std::string fileText(const std::filesystem::path& path) {
    // A file that cannot be opened reads as an empty string. Binary mode keeps line ends as
    // written, so the text can be compared exactly.
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST_F(LinkDiscoveryTest, accessoryReadingWritesEveryAccessorySeenAndTheConnectedDevices) {
    accessories->attach(accessory(1, "Reader"));
    accessories->attach(accessory(2, "Other"));
    recent->add("Reader");
    makeList();
    std::filesystem::create_directories(folder / "Logs");
    manager->setLogger(std::make_shared<kx::SimpleLogger>(folder / "Logs"));
    list->setStarted(true);
    list->readConnectedMFiDeviceInfo();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return list->connected().size() == 1; }));

    const auto all = accessories->connectedAccessories();
    const auto mfiText = fileText(folder / "Logs" / "last_found_mfi_devices.txt");
    const auto first = all[0].debugDescription();
    const auto second = all[1].debugDescription();
    // The order of the accessories in the file is left open. One blank line separates their
    // descriptions, and nothing follows the last.
    EXPECT_TRUE(mfiText == first + "\n\n" + second || mfiText == second + "\n\n" + first) << mfiText;
    EXPECT_EQ(fileText(folder / "Logs" / "connected_devices.txt"), list->connected()[0]->description());
}

TEST_F(LinkDiscoveryTest, noLoggerNoFiles) {
    accessories->attach(accessory(1, "Reader"));
    makeList();
    list->readConnectedMFiDeviceInfo();
    EXPECT_FALSE(std::filesystem::exists(folder / "Logs" / "last_found_mfi_devices.txt"));
}

// MARK: sleep and wake

class SleepWakeTest : public LinkDiscoveryTest {
protected:
    // A recent serial scanner and a recent paired reader, both connected,
    // and Bluetooth LE scanning on.
    void connectBoth() {
        ports = {{scanner.slavePath(), "ttyScanner"}};
        recent->add(scanner.slavePath());
        recent->add(readerA);
        pair(readerA, "Reader-A");
        makeList();
        list->setStarted(true);
        list->readAvailableSerialPort();
        list->readPairedRfcommDevices();
        ASSERT_TRUE(dt::runMainQueueUntil([&] { return list->connected().size() == 2; }));
        list->startBleScanning();
        ASSERT_TRUE(list->isScanningForBle());
    }
    std::vector<DeviceIdentifier> connectedIdentifiers() const {
        std::vector<DeviceIdentifier> identifiers;
        for (const auto& device : list->connected()) {
            identifiers.push_back(device->identifier());
        }
        return identifiers;
    }

    peers::SerialScannerPeer scanner;
};

TEST_F(SleepWakeTest, sleepLetsSerialDevicesGoAndStopsBleScanningAndWakeTakesThemUpAgain) {
    connectBoth();
    // Set after connectBoth(), so the connections are made before time is held. The port is then
    // read again only when the test moves the clock.
    dt::ManualClockScope clock;
    list->systemWillSleep();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return list->connected().size() == 1; }));
    EXPECT_EQ(connectedIdentifiers(), std::vector<DeviceIdentifier>{DeviceIdentifier::rfcomm(readerA)});
    EXPECT_FALSE(list->isScanningForBle());

    // The port is read again after the disconnection and listed.
    dt::drainMainQueue();
    EXPECT_TRUE(found<SerialDeviceInfo>().empty());
    clock.advance(DeviceListImpl::serialRereadDelay);
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return found<SerialDeviceInfo>().size() == 1; }));

    // Connecting waits on the link's own short delays.
    list->systemDidWake();
    // Each look at the condition moves the clock by 0.01, because with time held those delays
    // would not end.
    ASSERT_TRUE(dt::runMainQueueUntil([&] {
        clock.advance(0.01);
        return list->connected().size() == 2;
    }));
    EXPECT_TRUE(found<SerialDeviceInfo>().empty());
    scanner.typeBarcode("4006381333931");
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return !observer->scans().empty(); }));
    EXPECT_EQ(observer->scans(), std::vector<std::string>{"4006381333931"});
}

TEST_F(SleepWakeTest, theLoginManagersSignalOnTheBusPutsTheListToSleep) {
    PrivateBus bus;
    if (!bus.address()) {
        GTEST_SKIP() << "no dbus-daemon could be started";
    }
    configuration.followSleep = true;
    configuration.sleepBusAddress = *bus.address();
    connectBoth();
    ASSERT_TRUE(list->isFollowingSleep());
    // Owns the login manager's name on the private bus, so the signal looks as if the real service
    // had sent it.
    SleepSignalSender login(*bus.address(), true);
    ASSERT_TRUE(login.ready());
    ASSERT_TRUE(login.send(true));
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return list->connected().size() == 1; }));
    EXPECT_FALSE(list->isScanningForBle());
}

TEST_F(SleepWakeTest, withoutABusTheListDoesNotFollowSleep) {
    configuration.followSleep = true;
    // Nothing listens at this path in the test's folder, so the connection fails. The list is made
    // all the same and logs the failure once.
    configuration.sleepBusAddress = "unix:path=" + (folder / "no-bus").string();
    makeList();
    EXPECT_FALSE(list->isFollowingSleep());
    EXPECT_EQ(linesStartingWith("[tovo] [DL] sleep/wake: no system bus"), 1u);
}

}  // namespace
}  // namespace tovo::testing
