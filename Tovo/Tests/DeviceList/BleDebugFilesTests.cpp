/*
 * Checks the text files that the device list writes into the logger's folder to help with
 * debugging. One test lets a scan period run out and reads what was written by itself; the other
 * calls saveDebugFiles directly, first without and then with a logger. The logger decides whether
 * anything is written, so each test attaches it at the point where files should begin to appear.
 */
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Tests/DeviceList/BleDiscoveryFixture.hpp"

#include <fstream>
#include <sstream>

namespace tovo::testing {
namespace {

namespace dt = platform::testing;

// A file that cannot be opened gives nullopt and an empty one gives "", so a test can tell "not
// written" from "written with nothing in it".
std::optional<std::string> contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class DebugFilesTest : public BleDiscoveryFixture {
protected:
    // The guard matters because GoogleTest runs TearDown even after a fatal failure in SetUp. The
    // logger is taken off before the base fixture tears down.
    void TearDown() override {
        if (manager) {
            manager->setLogger(nullptr);
        }
        BleDiscoveryFixture::TearDown();
    }

    void SetUp() override {
        BleDiscoveryFixture::SetUp();
        logs = folder / "Logs";
    }

    void attachLogger() {
        std::filesystem::create_directories(logs);
        manager->setLogger(std::make_shared<kx::SimpleLogger>(logs));
    }

    std::filesystem::path logs;
};

TEST_F(DebugFilesTest, everyScanPeriodEndsByWritingThePeripheralsItSaw) {
    attachLogger();
    auto device = world->addDevice(namedPeripheral("KT1-4711"));
    start();
    ASSERT_TRUE(dt::runMainQueueUntil([&] { return observer->found().size() == 1; }));
    const auto file = logs / "last_found_ble_devices.txt";
    // Removing any earlier copy proves that the text read below was written when the period ended.
    std::filesystem::remove(file);
    clock.advance(DeviceListImpl::scanningTimeout);
    dt::drainMainQueue();
    const auto text = contents(file);
    ASSERT_TRUE(text.has_value());
    // rfind with position 0 can match at the very start alone, so this is a "starts with" check.
    EXPECT_EQ(text->rfind("PERIPHERAL: <BlePeripheral: " + device->identifier().fullString() + ", name = KT1-4711", 0),
              0u)
        << *text;
    EXPECT_NE(text->find("\n\tADV DATA: "), std::string::npos);
    EXPECT_NE(text->find(")\n\tLAST TIME: "), std::string::npos) << *text;
}

TEST_F(DebugFilesTest, connectedDevicesAndAccessoriesAreWrittenOnlyWithALogger) {
    auto peer = recentReader();
    start();
    ASSERT_TRUE(advanceUntil([&] { return list->connected().size() == 1; }));
    list->saveDebugFiles();
    // Without a logger not even the folder is created.
    EXPECT_FALSE(std::filesystem::exists(logs));

    attachLogger();
    list->saveDebugFiles();
    EXPECT_EQ(contents(logs / "connected_devices.txt"), list->connected()[0]->description());
    // With no accessory found the file is still written, but empty.
    EXPECT_EQ(contents(logs / "last_found_mfi_devices.txt"), "");
    EXPECT_TRUE(contents(logs / "last_found_ble_devices.txt").has_value());
}

}  // namespace
}  // namespace tovo::testing
