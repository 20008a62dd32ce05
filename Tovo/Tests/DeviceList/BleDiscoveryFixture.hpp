#pragma once

#include "Kx/Bluetooth/Central.hpp"
#include "Platform/BleStack/BleStack.hpp"
#include "Platform/BleStack/SimulatedBleWorld.hpp"
#include "Platform/BleStack/SimulatedDevice.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Tovo/Peers/Ble/BleSerialPeer.hpp"
#include "Tovo/Sources/BleDeviceInfo.hpp"
#include "Tovo/Tests/DeviceList/DeviceListFixture.hpp"

#include <functional>
#include <memory>
#include <string>

namespace tovo::testing {

inline platform::SimulatedDeviceSpec namedPeripheral(std::optional<std::string> name,
                                                     std::vector<platform::BleUuid> advertised = {}) {
    platform::SimulatedDeviceSpec spec;
    spec.name = std::move(name);
    spec.advertisedServices = std::move(advertised);
    return spec;
}

// A device list on a simulated radio, with a manual clock.
class BleDiscoveryFixture : public DeviceListFixture {
protected:
    void SetUp() override {
        DeviceListFixture::SetUp();
        platform::BleStack::setCurrent(world);
        kx::Central::setSharedInstanceWith(std::nullopt, platform::DispatchQueue::main());
        configuration.hotPlugFolder.clear();
        makeList();
    }
    void TearDown() override {
        DeviceListFixture::TearDown();
        platform::BleStack::setCurrent(nullptr);
        kx::Central::setSharedInstanceWith(std::nullopt, platform::DispatchQueue::main());
    }

    void start() {
        list->setStarted(true);
        list->startScanning();
    }

    // Moves the clock on in small steps, running what falls due, until the
    // condition holds or `limit` seconds of clock time have gone by.
    bool advanceUntil(const std::function<bool()>& condition, double step = 0.05, double limit = 120.0) {
        for (double elapsed = 0; elapsed <= limit; elapsed += step) {
            platform::testing::drainMainQueue();
            if (condition()) {
                return true;
            }
            clock.advance(step);
        }
        return false;
    }

    // As advanceUntil, but the clock moves on only once every queue is idle:
    // links that write on the thread pool cannot have a reply timed out by a
    // busy machine.
    bool settledUntil(const std::function<bool()>& condition, double step = 0.05, int steps = 2400) {
        for (int index = 0; index < steps; ++index) {
            platform::testing::settle();
            if (condition()) {
                return true;
            }
            clock.advance(step);
        }
        return false;
    }

    std::shared_ptr<BleDeviceInfo> foundBle(size_t index = 0) const {
        const auto found = list->foundDevices();
        return index < found.size() ? std::dynamic_pointer_cast<BleDeviceInfo>(found[index].info) : nullptr;
    }

    size_t count(Event::Kind kind) const { return observer->count(kind); }

    // A KT1 reader whose reading characteristic notifies lines; stored
    // options make it a recent device, which discovery connects by itself.
    std::unique_ptr<peers::BleSerialPeer> recentReader(const std::string& name = "KT1-4711",
                                                       std::vector<platform::SimulatedService> extraServices = {}) {
        peers::BleSerialPeer::Layout layout;
        layout.name = name;
        layout.extraServices = std::move(extraServices);
        layout.service = platform::BleUuid::from16(0x181D);
        layout.notifyCharacteristic = platform::BleUuid::from16(0x2A9D);
        recent->add(name);
        return std::make_unique<peers::BleSerialPeer>(world, layout);
    }

    platform::testing::ManualClockScope clock;
    std::shared_ptr<platform::SimulatedBleWorld> world = platform::SimulatedBleWorld::create();
};

}  // namespace tovo::testing
