#include "Platform/NotificationCenter/NotificationCenter.hpp"
#include "Tovo/Peers/Serial/SerialScannerPeer.hpp"
#include "Tovo/Peers/Wifi/WifiModulePeer.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/DunlinDeviceInfo.hpp"
#include "Tovo/Sources/SerialDeviceInfo.hpp"
#include "Tovo/Tests/DeviceList/DeviceListFixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace tovo::testing {
namespace {

namespace dt = platform::testing;

// A module's announcement, sent from a UDP socket bound to the module's TCP
// port: the listener takes the module's address and port from the sender.
void announce(uint16_t listenerPort, uint16_t fromPort, const std::string& deviceId) {
    std::vector<uint8_t> beacon(95, 0);
    const std::string version = "Dunlin Ver 4.41 N6, 04-10-2019";
    std::copy_n(version.begin(), std::min<size_t>(version.size(), 28), beacon.begin() + 32);
    std::copy_n(deviceId.begin(), std::min<size_t>(deviceId.size(), 32), beacon.begin() + 60);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_port = htons(fromPort);
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)), 0);
    sockaddr_in to = from;
    to.sin_port = htons(listenerPort);
    ASSERT_EQ(::sendto(fd, beacon.data(), beacon.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
              static_cast<ssize_t>(beacon.size()));
    ::close(fd);
}

// A free UDP port on loopback that is not `other`.
uint16_t freeUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

class WifiDiscoveryTest : public DeviceListFixture {
protected:
    uint16_t startListening() {
        makeList();
        list->setStarted(true);
        list->startScanning();
        auto port = list->dunlinListeningPort();
        EXPECT_TRUE(port.has_value());
        return port.value_or(0);
    }

    std::string moduleName(uint16_t port) { return "Dunlin-1234 (127.0.0.1:" + std::to_string(port) + ")"; }

    peers::WifiModulePeer module;
};

TEST_F(WifiDiscoveryTest, aRecentModuleConnectsByItselfAndItsReadingsReachObservers) {
    const uint16_t tcpPort = static_cast<uint16_t>(module.port());
    recent->add(moduleName(tcpPort));
    const uint16_t listener = startListening();
    announce(listener, tcpPort, "Dunlin0123456789ABCDEF1234");
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return list->connected().size() == 1; }));
    ASSERT_EQ(observer->found().size(), 1u);
    auto found = std::dynamic_pointer_cast<DunlinDeviceInfo>(observer->found()[0]);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->deviceName, moduleName(tcpPort));
    EXPECT_EQ(found->version, "4.41 N6");

    ASSERT_TRUE(module.waitForClient());
    module.sendToHost(platform::Data::fromString("4711\r"));
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return !observer->scans().empty(); }));
    EXPECT_EQ(observer->scans(), std::vector<std::string>{"4711"});

    module.hangUp();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return observer->count(Event::Kind::disconnected) >= 1; }));
    EXPECT_TRUE(list->connected().empty());
    // An orderly end of the link is no failure.
    EXPECT_EQ(observer->count(Event::Kind::failure), 0u);
}

// A module that resets its socket once the link is up failed: observers hear
// of the failure once, then of the disconnection.
TEST_F(WifiDiscoveryTest, aModuleThatResetsItsLinkGivesOneFailureThenTheDisconnection) {
    const uint16_t tcpPort = static_cast<uint16_t>(module.port());
    recent->add(moduleName(tcpPort));
    const uint16_t listener = startListening();
    announce(listener, tcpPort, "Dunlin0123456789ABCDEF1234");
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return list->connected().size() == 1; }));
    const auto device = list->connected()[0];
    ASSERT_TRUE(module.waitForClient());

    module.resetConnection();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return observer->count(Event::Kind::disconnected) == 1; }));
    dt::drainMainQueue();
    EXPECT_EQ(observer->count(Event::Kind::failure), 1u);
    const auto& events = observer->events;
    const auto failure = std::find_if(events.begin(), events.end(),
                                      [](const Event& event) { return event.kind == Event::Kind::failure; });
    const auto disconnected = std::find_if(events.begin(), events.end(),
                                           [](const Event& event) { return event.kind == Event::Kind::disconnected; });
    ASSERT_NE(failure, events.end());
    EXPECT_LT(failure - events.begin(), disconnected - events.begin());
    EXPECT_EQ(failure->device, device);
    EXPECT_TRUE(failure->error.has_value());
    EXPECT_TRUE(list->connected().empty());
}

TEST_F(WifiDiscoveryTest, aRecentModuleAnnouncingFromElsewhereIsOnlyListed) {
    const uint16_t tcpPort = static_cast<uint16_t>(module.port());
    recent->add(moduleName(tcpPort));
    const uint16_t listener = startListening();
    const uint16_t elsewhere = freeUdpPort();
    announce(listener, elsewhere, "Dunlin0123456789ABCDEF1234");
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return observer->found().size() == 1; }));
    dt::drainMainQueue();
    EXPECT_TRUE(list->connected().empty());
    EXPECT_EQ(list->foundDevices().size(), 1u);
    EXPECT_EQ(list->foundDevices()[0].deviceName, moduleName(elsewhere));

    // The user connects it by hand.
    std::optional<platform::Result<void>> result;
    manager->connect(list->foundDevices()[0].info, [&](platform::Result<void> r) { result = r; });
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);
}

TEST_F(WifiDiscoveryTest, aRepeatedAnnouncementIsFoundAgainAsTheOneListedRecordAndShortDatagramsAddNothing) {
    const uint16_t listener = startListening();
    const uint16_t from = freeUdpPort();
    announce(listener, from, "Vantle");
    announce(listener, from, "Vantle");
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(listener);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const char shortDatagram[94] = {};
        ::sendto(fd, shortDatagram, sizeof(shortDatagram), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        ::close(fd);
    }
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return observer->found().size() == 2; }));
    dt::drainMainQueue();
    EXPECT_EQ(observer->found().size(), 2u);
    EXPECT_EQ(observer->found()[0], observer->found()[1]);
    ASSERT_EQ(list->foundDevices().size(), 1u);
    EXPECT_EQ(list->foundDevices()[0].info, observer->found()[0]);
}

TEST_F(WifiDiscoveryTest, noListenerWhenNoModuleTypeIsAllowed) {
    makeList();
    manager->setAllowedDeviceTypes(std::set<DeviceType>{DeviceType::serialPort});
    list->setStarted(true);
    list->startScanning();
    EXPECT_FALSE(list->isDunlinListening());
    dt::drainMainQueue();
    EXPECT_EQ(observer->count(Event::Kind::lostDevices), 0u);
}

class WifiListenerCycleTest : public WifiDiscoveryTest {
protected:
    dt::ManualClockScope clock;
};

TEST_F(WifiListenerCycleTest, listenerReopensAfterItsLifetimeAndReportsListedModulesLost) {
    const uint16_t listener = startListening();
    announce(listener, freeUdpPort(), "Vantle");
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return observer->found().size() == 1; }));
    clock.advance(DeviceListImpl::listenerLifetime);
    dt::drainMainQueue();
    EXPECT_FALSE(list->isDunlinListening());
    clock.advance(DeviceListImpl::listenerReopenDelay);
    dt::drainMainQueue();
    EXPECT_TRUE(list->isDunlinListening());
    EXPECT_EQ(observer->lost().size(), 1u);
    EXPECT_TRUE(list->foundDevices().empty());
}

TEST_F(WifiListenerCycleTest, stopCancelsAPendingReopening) {
    startListening();
    clock.advance(DeviceListImpl::listenerLifetime);
    dt::drainMainQueue();
    ASSERT_FALSE(list->isDunlinListening());
    list->stop();
    clock.advance(DeviceListImpl::listenerReopenDelay);
    dt::drainMainQueue();
    EXPECT_FALSE(list->isDunlinListening());
}

class SerialDiscoveryTest : public DeviceListFixture {
protected:
    void plugIn() { ports = {{peer.slavePath(), "ttyScanner"}}; }

    // Something changes in the watched device folder.
    void touchDeviceFolder() { std::ofstream(folder / "dev" / "node") << "x"; }

    peers::SerialScannerPeer peer;
};

TEST_F(SerialDiscoveryTest, aRecentPortConnectsOnHotPlugDeliversScansAndUnpluggingIsReported) {
    recent->add(peer.slavePath());
    makeList();
    list->setStarted(true);
    list->startScanning();
    EXPECT_TRUE(list->foundDevices().empty());

    plugIn();
    touchDeviceFolder();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return list->connected().size() == 1; }));
    ASSERT_EQ(observer->found().size(), 1u);
    EXPECT_NE(std::dynamic_pointer_cast<SerialDeviceInfo>(observer->found()[0]), nullptr);

    peer.typeBarcode("0123456789012");
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return !observer->scans().empty(); }));
    EXPECT_EQ(observer->scans(), std::vector<std::string>{"0123456789012"});

    ports.clear();
    peer.unplug();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return observer->count(Event::Kind::disconnected) >= 1; }));
    EXPECT_TRUE(list->connected().empty());
}

// A scanner behind a port name that stays the same while the device node
// behind it comes and goes, as a USB scanner's does; the clock is manual.
class SerialReplugTest : public SerialDiscoveryTest {
protected:
    void SetUp() override {
        SerialDiscoveryTest::SetUp();
        std::filesystem::create_directories(folder / "by-name");
        recent->add(port());
    }

    std::string port() const { return (folder / "by-name" / "ttyUSB0").string(); }

    // The node appears where the enumeration lists it; with `announce` the
    // watched device folder sees it too.
    void plugBackIn(bool announce) {
        peer.plugIn();
        std::filesystem::remove(port());
        std::filesystem::create_symlink(peer.slavePath(), port());
        ports = {{port(), "ttyUSB0"}};
        if (announce) {
            touchDeviceFolder();
        }
    }
    void pullOut() {
        ports.clear();
        peer.unplug();
    }

    void connectFirst() {
        std::filesystem::create_symlink(peer.slavePath(), port());
        ports = {{port(), "ttyUSB0"}};
        makeList();
        list->setStarted(true);
        list->startScanning();
        ASSERT_TRUE(advanceUntil([&] { return list->connected().size() == 1; }));
    }

    // Runs what falls due while the clock moves on in small steps; the pty's
    // bytes take real time, so each step also waits briefly for them.
    bool advanceUntil(const std::function<bool()>& condition, double limit = 30.0) {
        for (double elapsed = 0; elapsed <= limit; elapsed += step) {
            if (dt::runMainQueueUntil(condition, 0.005)) {
                return true;
            }
            clock.advance(step);
        }
        return false;
    }
    void advance(double seconds) {
        for (double elapsed = 0; elapsed < seconds; elapsed += step) {
            clock.advance(step);
            dt::drainMainQueue();
        }
    }

    static constexpr double step = 0.05;
    dt::ManualClockScope clock;
};

TEST_F(SerialReplugTest, aRecentScannerPluggedBackInIsConnectedByTheHotPlugWatchAndDeliversScans) {
    connectFirst();
    const auto identifier = DeviceIdentifier::serial(port());

    pullOut();
    ASSERT_TRUE(advanceUntil([&] { return observer->count(Event::Kind::disconnected) == 1; }));
    EXPECT_FALSE(list->isDisconnectedDevice(identifier)) << "an unplugged scanner is no disconnection by the user";
    advance(DeviceListImpl::serialRereadDelay);
    EXPECT_TRUE(list->connected().empty());
    EXPECT_TRUE(list->foundDevices().empty());

    plugBackIn(true);
    ASSERT_TRUE(advanceUntil([&] { return list->connected().size() == 1; }));
    EXPECT_EQ(list->connected()[0]->identifier(), identifier);
    EXPECT_EQ(observer->count(Event::Kind::connected), 2u);
    peer.typeBarcode("4006381333931");
    ASSERT_TRUE(advanceUntil([&] { return !observer->scans().empty(); }));
    EXPECT_EQ(observer->scans(), std::vector<std::string>{"4006381333931"});
}

TEST_F(SerialReplugTest, aScannerBackBeforeThePortIsReadAgainIsConnectedByThatReading) {
    connectFirst();
    pullOut();
    ASSERT_TRUE(advanceUntil([&] { return observer->count(Event::Kind::disconnected) == 1; }));
    // Back at once, and no word from the device folder: only the reading
    // that follows a lost serial device can find it.
    plugBackIn(false);
    ASSERT_TRUE(advanceUntil([&] { return list->connected().size() == 1; }, DeviceListImpl::serialRereadDelay + 2.0));
    peer.typeBarcode("96385074");
    ASSERT_TRUE(advanceUntil([&] { return !observer->scans().empty(); }));
    EXPECT_EQ(observer->scans(), std::vector<std::string>{"96385074"});
}

TEST_F(SerialReplugTest, aScannerTheUserDisconnectedStaysDisconnected) {
    connectFirst();
    manager->disconnect(list->connected()[0]);
    ASSERT_TRUE(advanceUntil([&] { return observer->count(Event::Kind::disconnected) == 1; }));
    EXPECT_TRUE(list->isDisconnectedDevice(DeviceIdentifier::serial(port())));

    // The port is read again, and the device folder reports a change.
    advance(DeviceListImpl::serialRereadDelay);
    touchDeviceFolder();
    advance(DeviceListImpl::hotPlugSettleDelay + 3.0);
    EXPECT_TRUE(list->connected().empty());
    ASSERT_EQ(list->foundDevices().size(), 1u);
    EXPECT_EQ(list->foundDevices()[0].deviceName, port());
    EXPECT_EQ(observer->count(Event::Kind::connected), 1u);
}

TEST_F(SerialDiscoveryTest, aConnectedRecordIsReportedLostBeforeItsDeviceAndQuittingDisconnectsEverything) {
    recent->add(peer.slavePath());
    makeList();
    list->setStarted(true);
    plugIn();
    list->readAvailableSerialPort();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return list->connected().size() == 1; }));
    const auto& events = observer->events;
    const auto lost = std::find_if(events.begin(), events.end(), [&](const Event& event) {
        return event.kind == Event::Kind::lostDevices && event.deviceInfos.size() == 1 &&
               event.deviceInfos[0]->deviceName == peer.slavePath();
    });
    const auto connected = std::find_if(events.begin(), events.end(),
                                        [](const Event& event) { return event.kind == Event::Kind::connected; });
    ASSERT_NE(lost, events.end());
    ASSERT_NE(connected, events.end());
    EXPECT_LT(lost - events.begin(), connected - events.begin());

    manager->setUseNotifications(true);
    std::vector<std::string> posted;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(CarrowinDeviceManager::DisconnectedDevice), nullptr, nullptr,
        [&](const platform::Notification& notification) { posted.push_back(notification.name); });
    manager->setStopSendingScans(true);
    platform::NotificationCenter::defaultCenter().post(std::string(platform::applicationWillTerminateNotification));
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return list->connected().empty() && !posted.empty(); }));
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(observer->count(Event::Kind::disconnected), 1u);
    // The device is no longer the reason to hold scans back.
    EXPECT_FALSE(manager->stopSendingScans());
}

TEST_F(SerialDiscoveryTest, aPassOnAStoppedListReadsThePortsButStartsNoScanCycle) {
    makeList();
    plugIn();
    list->startScanning();
    EXPECT_EQ(list->foundDevices().size(), 1u);
    EXPECT_FALSE(list->isScanningForBle());
    EXPECT_TRUE(list->isDunlinListening());
}

TEST_F(SerialDiscoveryTest, aPortThatVanishesIsReportedLost) {
    makeList();
    list->setStarted(true);
    plugIn();
    list->readAvailableSerialPort();
    list->readAvailableSerialPort();
    ASSERT_EQ(list->foundDevices().size(), 1u);
    EXPECT_TRUE(list->connected().empty());
    ports.clear();
    list->readAvailableSerialPort();
    dt::drainMainQueue();
    ASSERT_EQ(observer->lost().size(), 1u);
    EXPECT_EQ(observer->lost()[0]->deviceName, peer.slavePath());
    EXPECT_EQ(observer->found().size(), 1u);
}

struct PortCase {
    const char* label;
    std::string name;
    std::optional<DeviceType> type;
};

class SerialPortNames : public SerialDiscoveryTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(SerialPortNames, typeFollowsTheScannerPrefix) {
    makeList();
    ports = {{"/dev/ttyTEST0", GetParam().name}};
    list->readAvailableSerialPort();
    const auto found = list->foundDevices();
    if (!GetParam().type) {
        EXPECT_TRUE(found.empty());
        return;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].deviceType, *GetParam().type);
    EXPECT_EQ(found[0].displayName, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Rows, SerialPortNames,
                         ::testing::Values(PortCase{"qz8", "Pexor-p12", DeviceType::pexorQZ8},
                                           PortCase{"qz8Underscore", "QZ8_1", DeviceType::pexorQZ8},
                                           PortCase{"t71", "Pexor-j1", DeviceType::pexorT71},
                                           PortCase{"t74", "Pexor-a1", DeviceType::pexorT74},
                                           PortCase{"generic", "ttyUSB0", DeviceType::serialPort},
                                           PortCase{"incoming", "Bluetooth-Incoming-Port", std::nullopt},
                                           PortCase{"urt", "URT1", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.label); });

// Linux names its ports ttyUSBn and ttyACMn: the scanner's type comes from
// the USB device behind the port.
struct UsbPortCase {
    const char* label;
    std::string product;
    bool belowInterface;
    std::string byIdLink;
    DeviceType type;
};

class UsbSerialPorts : public SerialDiscoveryTest, public ::testing::WithParamInterface<UsbPortCase> {};

TEST_P(UsbSerialPorts, takeTheTypeOfTheirUsbIdentity) {
    const std::string port = GetParam().belowInterface ? "ttyUSB0" : "ttyACM0";
    addUsbPort(port, GetParam().product, GetParam().belowInterface);
    if (!GetParam().byIdLink.empty()) {
        std::filesystem::create_directories(folder / "serial-by-id");
        std::filesystem::create_symlink("../../" + port, folder / "serial-by-id" / GetParam().byIdLink);
    }
    makeList();
    ports = {{"/dev/" + port, port}};
    list->readAvailableSerialPort();
    const auto found = list->foundDevices();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].deviceType, GetParam().type);
    EXPECT_EQ(found[0].displayName, port);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UsbSerialPorts,
    ::testing::Values(
        UsbPortCase{"usbSerialProductNamesAQz8", "Pexor-p12", true, "", DeviceType::pexorQZ8},
        UsbPortCase{"acmProductNamesAT74", "Pexor-a7", false, "", DeviceType::pexorT74},
        UsbPortCase{"byIdLinkNamesAT71WithoutAProductString", "", true, "usb-Carrowin_Pexor-j3_0001-if00-port0",
                    DeviceType::pexorT71},
        UsbPortCase{"byIdLinkWithAnUnderscoredProduct", "", false, "usb-Maker_Inc_QZ8_1_77-if00",
                    DeviceType::pexorQZ8},
        UsbPortCase{"anyOtherAdapterStaysASerialPort", "FT232R USB UART", true,
                    "usb-FTDI_FT232R_USB_UART_A10-if00-port0", DeviceType::serialPort}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SerialDiscoveryTest, recentDevicesWaitWhenAutomaticConnectionIsOff) {
    recent->add(peer.slavePath());
    makeList();
    manager->setConnectToLastRecentDevicesEnabled(false);
    plugIn();
    list->readAvailableSerialPort();
    dt::drainMainQueue();
    EXPECT_EQ(list->foundDevices().size(), 1u);
    EXPECT_TRUE(list->connected().empty());
}

TEST_F(SerialDiscoveryTest, resetReportsEveryFoundDeviceLostInOneReport) {
    makeList();
    list->resetFoundDevices();
    dt::drainMainQueue();
    EXPECT_EQ(observer->count(Event::Kind::lostDevices), 1u);
    plugIn();
    list->readAvailableSerialPort();
    auto info = list->foundDevices().at(0).info;
    list->removeFoundDevice(info);
    dt::drainMainQueue();
    EXPECT_TRUE(list->foundDevices().empty());
    ASSERT_EQ(observer->lost().size(), 1u);
    EXPECT_EQ(observer->lost()[0], info);
}

}  // namespace
}  // namespace tovo::testing
