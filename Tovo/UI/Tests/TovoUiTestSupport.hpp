/*
 * Lets the window tests run without a radio, a real device list or real waiting. The stub list
 * holds what a test puts into it and counts what the window asks of it; the manager is built
 * around that stub, and the fixture adds a simulated radio, a manual clock and an alert recorder.
 * The stub announces nothing itself, so a test that changes its vectors while the window is
 * showing also sends the matching event through the manager. Setup puts the radio in place before
 * the controller is made, and teardown goes the other way.
 */
#pragma once

#include "Kx/CarrowinFoundation/DispatchHelpers.hpp"
#include "Kx/UI/Tests/QtTestMain.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"
#include "Platform/Keychain/MemoryKeychain.hpp"

#include <gtest/gtest.h>
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Tovo/Sources/CarrowinDeviceManager.hpp"
#include "Tovo/Sources/DeviceInfo.hpp"
#include "Tovo/Sources/DeviceInfoOptionsSource.hpp"
#include "Tovo/Sources/DeviceManagerDelegate.hpp"
#include "Tovo/Sources/DeviceList.hpp"
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Transports/BLETransportHooks.hpp"
#include "Tovo/UI/TovoUserInterface.hpp"

#include <memory>
#include <string>
#include <vector>

namespace tovo::ui_testing {

// Discovery as the window sees it: the test declares the found and connected
// devices and reads what the window asked for.
class StubDeviceList : public DeviceList {
public:
    bool isStarted() const override { return started; }
    void setStarted(bool value) override { started = value; }
    void clearDisconnectedDevices() override { ++clearedDisconnected; }
    // The request is counted at once, the start only when the clock has moved 0.7 seconds: right
    // after a first call scanningRequests is 1 and scanningStarts still 0. The lambda holds a
    // plain this, so the list must outlive the queued work.
    void startScanningAfterDelay() override {
        // Discovery begins after its delay, on the dispatch clock.
        carrowin::after(platform::DispatchQueue::main(), 0.7, [this] { ++scanningStarts; });
        ++scanningRequests;
    }
    void connectToRecentDevices() override { ++recentConnections; }
    // A start already queued by startScanningAfterDelay is not cancelled here, so scanningStarts
    // may still rise after a stop.
    void stop() override {
        started = false;
        ++stops;
    }
    // The records are built anew from the info objects on each call, so a name or type changed on
    // an info shows in the next result.
    std::vector<FoundDevice> foundDevices() const override {
        std::vector<FoundDevice> result;
        for (const auto& info : found) {
            result.push_back({info, info->deviceName, info->displayName, info->serialNumber, info->deviceType});
        }
        return result;
    }
    std::vector<std::shared_ptr<Device>> connected() const override { return devices; }
    // Erases by pointer, not by identifier: a second info for the same identifier would stay. The
    // removal is recorded even if the list did not hold the info.
    void removeFoundDevice(const std::shared_ptr<DeviceInfo>& info) override {
        std::erase(found, info);
        removedFound.push_back(info);
    }
    // Leaves the attempt open: the info counts as connecting and the completion waits in
    // pendingConnects until the test calls it. Nothing here clears isConnecting, so the test does
    // that itself.
    void connect(const std::shared_ptr<DeviceInfo>& info, int, ConnectCompletion complete) override {
        connectRequests.push_back(info);
        info->isConnecting = true;
        pendingConnects.push_back(std::move(complete));
    }
    void disconnectAll(const std::set<DeviceTransportType>&) override {}
    void onDisconnected(const std::shared_ptr<Device>&) override {}
    void addDisconnectedDevice(const DeviceIdentifier& identifier) override { disconnected.push_back(identifier); }
    void resetFoundDevices() override { ++resets; }
    void allowedDeviceTypesChanged() override { ++allowedTypesChanges; }
    void discoverNewBtSppDevice(std::weak_ptr<void> viewController) override { pickerHandles.push_back(viewController); }


    bool started = false;
    int clearedDisconnected = 0;
    int scanningRequests = 0;
    int scanningStarts = 0;
    int recentConnections = 0;
    int stops = 0;
    int resets = 0;
    int allowedTypesChanges = 0;
    std::vector<std::shared_ptr<DeviceInfo>> found;
    std::vector<std::shared_ptr<Device>> devices;
    std::vector<std::shared_ptr<DeviceInfo>> removedFound;
    std::vector<std::shared_ptr<DeviceInfo>> connectRequests;
    std::vector<ConnectCompletion> pendingConnects;
    std::vector<DeviceIdentifier> disconnected;
    std::vector<std::weak_ptr<void>> pickerHandles;
};

// A found device of any link, by the identifier the test picks.
class StubDeviceInfo : public DeviceInfo {
public:
    StubDeviceInfo(DeviceIdentifier identifier, DeviceType type, std::string name)
        : DeviceInfo(std::move(identifier), type, name, name, "") {}
    // Completes with ENODEV before returning, so a stub info never yields a transport.
    void makeTransport(TransportCompletion complete) override {
        complete(std::unexpected(platform::Error::posix(ENODEV)));
    }
};

struct ManagerWithStubList {
    ManagerWithStubList() {
        // Comes first because Qt needs its application object before any widget is built.
        testApplication();
        defaults = platform::UserDefaults::makeVolatile();
        // The standard defaults are swapped before the manager exists, so the manager and code
        // that reads the standard ones share one store.
        platform::UserDefaults::setStandard(defaults);
        CarrowinDeviceManager::Dependencies dependencies;
        dependencies.userDefaults = defaults;
        dependencies.keychain = std::make_shared<platform::MemoryKeychain>();
        dependencies.deviceList = list;
        manager = CarrowinDeviceManager::create(std::move(dependencies));
        // Devices reach their manager only through the registered one: they
        // store their options and queue their scans there, as with the
        // application's manager.
        manager->install();
        TovoUserInterface::registerScenes(manager);
    }
    // The three shared registrations are process-wide; clearing them keeps the next test from
    // starting with those of this one.
    ~ManagerWithStubList() {
        DeviceManagerDelegate::setShared(nullptr);
        DeviceInfoOptionsSource::setShared(nullptr);
        BLETransportHooks::setShared(nullptr);
    }
    // A copy would clear the shared registrations in its destructor while the original still
    // relies on them.
    ManagerWithStubList(const ManagerWithStubList&) = delete;
    ManagerWithStubList& operator=(const ManagerWithStubList&) = delete;

    // Initialised before the constructor body, which passes it to the manager; test and manager
    // thus look at the same object.
    std::shared_ptr<StubDeviceList> list = std::make_shared<StubDeviceList>();
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<CarrowinDeviceManager> manager;
};

}  // namespace tovo::ui_testing

#include "Kx/Bluetooth/Central.hpp"
#include "Kx/UI/Alert.hpp"
#include "Platform/BleStack/BleStack.hpp"
#include "Platform/BleStack/SimulatedBleWorld.hpp"
#include "Tovo/Sources/Transports/Transport.hpp"
#include "Tovo/UI/DeviceListView.hpp"
#include "Tovo/UI/TableListViewDelegate.hpp"
#include "Tovo/UI/TovoMessageViewController.hpp"
#include "Tovo/UI/TovoViewController.hpp"

#include <QTest>

namespace tovo::ui_testing {

// The device-manager window's content over a stub device list, a simulated
// radio and a manual clock; alerts are recorded instead of shown.
class WindowFixture : public ::testing::Test {
protected:
    // The simulated radio is made current before the shared central is replaced, and the queue is
    // drained before the controller is built, so the window starts from a settled state.
    void SetUp() override {
        platform::BleStack::setCurrent(world);
        kx::Central::setSharedInstanceWith(std::nullopt, platform::DispatchQueue::main());
        settle();
        kx::Alert::setPresenter([this](const kx::Alert& alert) { alerts.push_back(alert); });
        controller = std::make_unique<TovoViewController>(env.manager);
        controller->resize(800, 504);
    }
    // The presenter goes first because it captures this. The window follows while manager and list
    // are still alive, and the radio goes last, after the central has been replaced.
    void TearDown() override {
        kx::Alert::setPresenter({});
        controller.reset();
        settle();
        kx::Central::setSharedInstanceWith(std::nullopt, platform::DispatchQueue::main());
        platform::BleStack::setCurrent(nullptr);
        settle();
    }

    void settle() { platform::testing::drainMainQueue(); }
    // The first drain lets work that is already queued set its timers before the clock moves; a
    // timer set afterwards would count from the later time. The second drain runs what has fallen
    // due.
    void advance(double seconds) {
        settle();
        clock.advance(seconds);
        settle();
    }
    void show() {
        controller->show();
        settle();
    }

    // Adds the device to the stub without an event. The name serves as identifier too, so "Reader"
    // is found again as DeviceIdentifier::unknown("Reader").
    std::shared_ptr<Device> connectedDevice(const std::string& name) {
        auto device = Device::make<Device>(name, name, Transport::create());
        env.list->devices.push_back(device);
        return device;
    }
    // withOptions only raises the flag on the info; nothing is stored in the manager. Tests that
    // check stored options also call saveOptions.
    std::shared_ptr<StubDeviceInfo> foundPort(const std::string& path, bool withOptions = false) {
        auto info = std::make_shared<StubDeviceInfo>(DeviceIdentifier::serial(path), DeviceType::serialPort, path);
        info->optionsExists = withOptions;
        env.list->found.push_back(info);
        return info;
    }
    DeviceListView& list() { return *controller->deviceListView(); }
    // A click on the list's row, as the user selects it.
    void clickRow(long row) {
        // The rows are laid out first, since after a change their rectangles may be out of date
        // and the click would miss the row.
        list().doItemsLayout();
        const QPoint at = list().visualRect(list().delegateObject()->index(static_cast<int>(row))).center();
        QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, at);
    }
    // The message sheets over the window, with their texts.
    std::vector<std::string> sheets() {
        std::vector<std::string> texts;
        for (auto* sheet : controller->window()->findChildren<TovoMessageViewController*>()) {
            // A dismissed sheet may still be a child of the window, so only the visible ones
            // count.
            if (sheet->isVisible()) {
                texts.push_back(sheet->label());
            }
        }
        return texts;
    }

    // Members are built in this order and destroyed in reverse, so the manual clock is there
    // before the manager is created and goes after it.
    platform::testing::ManualClockScope clock;
    ManagerWithStubList env;
    std::shared_ptr<platform::SimulatedBleWorld> world = platform::SimulatedBleWorld::create();
    std::vector<kx::Alert> alerts;
    std::unique_ptr<TovoViewController> controller;
};

}  // namespace tovo::ui_testing
