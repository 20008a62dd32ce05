/*
 * Takes instruments through the whole path from discovery to a delivered scan, using the manager,
 * device list and observer of the discovery fixture. Simulated peers stand in for the hardware:
 * three Bluetooth instruments, a bare Bosch advertisement and one accessory. Scanning begins with
 * start(), so peers, recent names and advertisements have to be in place before it. The accessory
 * test skips discovery and connects from a device info it builds itself. Time is simulated, so
 * each test advances the clock until the awaited state is reached.
 */
#include "Platform/AccessoryStack/SimulatedAccessoryStack.hpp"
#include "Platform/BleStack/BleCentralManager.hpp"
#include "Tovo/Peers/Accessory/SocketMobileScannerPeer.hpp"
#include "Tovo/Peers/Ble/DistoPeer.hpp"
#include "Tovo/Peers/Ble/PosiTector6000Peer.hpp"
#include "Tovo/Peers/Ble/S3ScaleHeadPeer.hpp"
#include "Tovo/Sources/Devices/DistoDevice.hpp"
#include "Tovo/Sources/Devices/PosiTector6000Device.hpp"
#include "Tovo/Sources/Devices/S3ScaleHeadDevice.hpp"
#include "Tovo/Sources/Devices/SocketMobileDevice.hpp"
#include "Tovo/Sources/Discovery/BleRecognition.hpp"
#include "Tovo/Sources/MfiDeviceInfo.hpp"
#include "Tovo/Tests/DeviceList/BleDiscoveryFixture.hpp"

namespace tovo::testing {
namespace instrument_discovery_tests {
namespace {

namespace dt = platform::testing;
using platform::Data;

class InstrumentDiscoveryTest : public BleDiscoveryFixture {
protected:
    // Looks the device up by its plain deviceName and casts it to the driver expected. Null means
    // either that no such device is connected or that another driver was built for it, so callers
    // check the result before using it.
    template <class D>
    std::shared_ptr<D> connectedAs(const std::string& name) {
        for (const auto& device : list->connected()) {
            if (device->deviceName == name) {
                return std::dynamic_pointer_cast<D>(device);
            }
        }
        return nullptr;
    }
};

TEST_F(InstrumentDiscoveryTest, GaugeMeterAndScaleAreFoundConnectedAndDeliverTheirMeasurements) {
    peers::PosiTector6000Peer gauge(world, {});
    peers::DistoPeer meter(world, "DISTO 123456");
    peers::S3ScaleHeadPeer scale(world, "S3");
    // No call in this test connects the three; their names are entered as recent devices before
    // discovery starts, and the wait below expects all of them to connect.
    for (const auto* name : {"Tarsel", "DISTO 123456", "S3"}) {
        recent->add(name);
    }
    start();
    ASSERT_TRUE(advanceUntil([&] { return list->connected().size() == 3; }));
    auto gaugeDevice = connectedAs<PosiTector6000Device>("Tarsel");
    ASSERT_NE(gaugeDevice, nullptr);
    // The shown name adds the serial in brackets, while deviceName stays "Tarsel", which is what
    // connectedAs matches.
    EXPECT_EQ(gaugeDevice->name(), "Tarsel (123456)");
    ASSERT_NE(connectedAs<DistoDevice>("DISTO 123456"), nullptr);
    ASSERT_NE(connectedAs<S3ScaleHeadDevice>("S3"), nullptr);

    // Each measurement is awaited before the next is sent, which fixes the order of the scans
    // compared at the end.
    gauge.sendReading(Data::fromHex("000048400100"));
    ASSERT_TRUE(advanceUntil([&] { return observer->scans().size() == 1; }));
    meter.notifyDistance(1.0f);
    ASSERT_TRUE(advanceUntil([&] { return observer->scans().size() == 2; }));
    scale.sendPackets(peers::S3ScaleHeadPeer::packet(1234));
    ASSERT_TRUE(advanceUntil([&] { return observer->scans().size() == 3; }));
    // The meter's 1.0 is posted in feet, its default unit. The scale's 1234 comes out as 61.70, so
    // one count is 0.05 kg.
    EXPECT_EQ(observer->scans(), (std::vector<std::string>{"F 3.1 mils", "3.28084", "61.70kg"}));
}

TEST_F(InstrumentDiscoveryTest, ABoschAdvertisementIsListedAsAMeterWithNameAndSerial) {
    // Same layout as in the parser tests: the ten-character number fills bytes 8 to 17 and the
    // serial the last four, 19 to 22. A shorter record would let the copies run past its end.
    Data record(std::vector<uint8_t>(23, 0x20));
    const std::string number = "3601K72F00";
    const std::string serial = "A1B2";
    std::copy(number.begin(), number.end(), record.begin() + 8);
    std::copy(serial.begin(), serial.end(), record.begin() + 19);
    platform::SimulatedDeviceSpec spec = namedPeripheral("Bosch GLM 120 C", {BleRecognition::laserMeterServices()[0]});
    spec.advertisementData[std::string(platform::BleAdvertisementKey::manufacturerData)] = platform::Value(record);
    world->addDevice(std::move(spec));
    start();
    // Waits for the found list, not the connected one: name, type and serial must all come from
    // the advertisement, before any connection.
    ASSERT_TRUE(advanceUntil([&] { return !list->foundDevices().empty(); }));
    const auto found = list->foundDevices()[0];
    EXPECT_EQ(found.deviceType, DeviceType::boschGLM);
    EXPECT_EQ(found.displayName, "Bosch GLM 120 C (A1B2)");
    EXPECT_EQ(found.serialNumber, "A1B2");
}

TEST_F(InstrumentDiscoveryTest, ASocketMobileAccessoryConnectsAsItsDriverWithItsRevisions) {
    auto accessories = std::make_shared<platform::SimulatedAccessoryStack>();
    // The stack and the declared protocols are set through static calls and outlast the test, so
    // they are put in place before the scanner and the connection, and reset at the end.
    platform::AccessoryStack::setCurrent(accessories);
    platform::AccessoryStack::setDeclaredProtocols(std::vector<std::string>{"com.socketmobile.chs"});
    peers::SocketMobileScannerPeer scanner(accessories, 11);
    auto info = MfiDeviceInfo::create(DeviceType::socketMobile, "Socket CHS", "Socket CHS (SM-11)", "SM-11", 11);
    // The 11 matches the scanner's number above. The revisions go in before connecting, and the
    // driver must show them as its firmware and hardware versions.
    info->additionalInfo["firmware"] = "3.9";
    info->additionalInfo["hardware"] = "2";
    std::optional<platform::Result<void>> connected;
    manager->connect(info, [&](platform::Result<void> result) { connected = result; });
    ASSERT_TRUE(advanceUntil([&] { return connected.has_value(); }));
    // The outer optional tells that the callback ran, the inner result that the connection
    // succeeded.
    ASSERT_TRUE(connected->has_value());
    auto device = connectedAs<SocketMobileDevice>("Socket CHS");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->firmwareVersion, "3.9");
    EXPECT_EQ(device->hardwareVersion, "2");
    scanner.scan("ABC");
    // The clock is moved on by 0.1 in each round, because the scan is delivered by a timer that
    // runs on simulated time.
    ASSERT_TRUE(dt::runMainQueueUntil([&] {
        clock.advance(0.1);
        return !observer->scans().empty();
    }));
    EXPECT_EQ(observer->scans(), std::vector<std::string>{"ABC"});
    // Disconnect and let the list empty while the simulated stack is still current, then take it
    // away.
    list->disconnectAll({DeviceTransportType::mfi});
    dt::runMainQueueUntil([&] { return list->connected().empty(); }, 5.0);
    platform::AccessoryStack::setCurrent(nullptr);
    platform::AccessoryStack::setDeclaredProtocols(std::nullopt);
}

}  // namespace
}  // namespace instrument_discovery_tests
}  // namespace tovo::testing
