/*
 * Covers how the manager drives the device list, reports to its logger and acts as the shared
 * delegate of the device model. Requests are checked through the text the fake list records, and
 * installed pointers are cleared again because they are process-wide.
 */
#include "Tovo/Tests/Manager/ManagerFixture.hpp"

#include "Kx/SimpleLogger/SimpleLogger.hpp"

namespace tovo::testing {
namespace {

using Type = DeviceTransportType;
using ManagerLifecycleTest = ManagerFixture;

TEST_F(ManagerLifecycleTest, StartingScanningAsksTheListInOrder) {
    manager->startDeviceScanning();
    // The whole sequence is compared, so an added, missing or reordered request fails the test.
    EXPECT_EQ(deviceList->calls, (std::vector<std::string>{"setStarted(true)", "clearDisconnectedDevices",
                                                           "startScanningAfterDelay", "connectToRecentDevices"}));
    // The manager keeps no scanning flag that could disagree here: the answer follows the list's
    // own started state.
    EXPECT_TRUE(manager->isDeviceScanningStarted());
    manager->stopDeviceScanning();
    EXPECT_FALSE(manager->isDeviceScanningStarted());
}

TEST_F(ManagerLifecycleTest, DisconnectAllSelectsLinkKinds) {
    const struct {
        // The fields follow the argument order of disconnectAll, which takes plain booleans, so a
        // swapped pair would compile unnoticed. An empty expected list means that no request is
        // made at all, rather than one with an empty set.
        bool mfi, ble, dunlin, serial, unknown;
        std::vector<std::set<Type>> expected;
    } cases[] = {
        {false, false, false, true, false, {{Type::serial}}},
        {false, false, false, false, false, {}},
        {true, true, true, true, true, {{Type::unknown, Type::dunlin, Type::mfi, Type::ble, Type::serial}}},
    };
    for (const auto& step : cases) {
        deviceList->disconnectedTypes.clear();
        manager->disconnectAll(step.mfi, step.ble, step.dunlin, step.serial, step.unknown);
        EXPECT_EQ(deviceList->disconnectedTypes, step.expected);
    }
    deviceList->disconnectedTypes.clear();
    manager->disconnectAll();
    ASSERT_EQ(deviceList->disconnectedTypes.size(), 1u);
    // The call without arguments covers six link kinds, one more than the five flags can name.
    EXPECT_EQ(deviceList->disconnectedTypes[0].size(), 6u);
}

TEST_F(ManagerLifecycleTest, ConnectMakesOneAttemptAndPassesTheOutcome) {
    std::optional<platform::Result<void>> outcome;
    deviceList->connectResult = std::unexpected(platform::Error("d", 3, "busy"));
    manager->connect(nullptr, [&](platform::Result<void> result) { outcome = result; });
    // The number is the attempt count passed to the list, so a failure is reported after one try.
    EXPECT_EQ(deviceList->calls, std::vector<std::string>{"connect 1"});
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(*outcome);
    // Leaving out the completion must be accepted as well.
    manager->connect(nullptr);
}

TEST_F(ManagerLifecycleTest, EveryLoggerAssignmentLogsTheVersion) {
    auto logger = std::make_shared<kx::SimpleLogger>(folder / "Logs");
    manager->setLogger(logger);
    // The same logger is assigned again on purpose: the version line is written for each
    // assignment, not just when the logger changes.
    manager->setLogger(logger);
    const std::string line = "[tovo] *** CarrowinDeviceManager framework version " + CarrowinDeviceManager::version();
    EXPECT_EQ(std::count(logLines.begin(), logLines.end(), line), 2);
    EXPECT_EQ(manager->logger(), logger);
    manager->setLogger(nullptr);
    EXPECT_EQ(manager->logger(), nullptr);
    EXPECT_EQ(CarrowinDeviceManager::version(), "2.0(0)");
}

TEST_F(ManagerLifecycleTest, InstalledManagerReceivesTheDeviceModelsReports) {
    manager->install();
    EXPECT_EQ(DeviceManagerDelegate::shared(), manager);
    auto observer = std::make_shared<RecordingObserver>();
    manager->addEventObserver(observer);
    auto device = makeDevice();
    // Marking the device dirty reaches the observer only through the installed delegate, as the
    // test makes no emitter call itself.
    device->setDirty(true);
    EXPECT_EQ(observer->kinds(), std::vector<Event::Kind>{Event::Kind::deviceOptionsUpdate});
    DeviceManagerDelegate::shared()->deviceDidDisconnect(device);
    EXPECT_EQ(deviceList->calls, std::vector<std::string>{"onDisconnected"});
    // The shared pointer would otherwise keep this manager reachable after the fixture is gone.
    DeviceManagerDelegate::setShared(nullptr);
}

TEST_F(ManagerLifecycleTest, ReleasedManagerLeavesNoReset) {
    manager->setStopSendingScans(true);
    // The ten-second reset is still pending when the manager is released. Moving the clock to
    // eleven seconds lets it come due, and it must cope with the manager being gone.
    manager.reset();
    clock.advance(11);
    platform::testing::drainMainQueue();
    // There is no value left to compare; reaching this point without a crash is the result.
    SUCCEED();
}

}  // namespace
}  // namespace tovo::testing
