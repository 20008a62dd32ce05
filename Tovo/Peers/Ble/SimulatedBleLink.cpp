/*
 * Sets up and tears down a simulated Bluetooth stack with a central on top. The world must be
 * current before the central is made, and teardown runs in the reverse order.
 */
#include "Tovo/Peers/Ble/SimulatedBleLink.hpp"

#include "Kx/Bluetooth/Central.hpp"
#include "Kx/Bluetooth/Peripheral.hpp"
#include "Platform/BleStack/BleStack.hpp"
#include "Platform/BleStack/SimulatedBleWorld.hpp"
#include "Platform/Dispatch/DispatchTesting.hpp"


namespace tovo::peers {

namespace dt = platform::testing;
using platform::Result;

BleWorld::BleWorld() : world(platform::SimulatedBleWorld::create()) {
    platform::BleStack::setCurrent(world);
    central = kx::Central::setSharedInstanceWith(std::nullopt, nullptr);
}

BleWorld::~BleWorld() {
    central.reset();
    kx::Central::setSharedInstanceWith(std::nullopt, nullptr);
    platform::BleStack::setCurrent(nullptr);
    world.reset();
    dt::settle();
}

std::shared_ptr<kx::Peripheral> BleWorld::connected(const platform::SimulatedDevice& device) {
    auto found = central->retrievePeripherals({device.identifier()});
    if (found.empty()) {
        return nullptr;
    }
    // The callback holds a reference to this flag, so the wait must outlast it. Success and
    // failure both end the wait.
    bool done = false;
    found.front()->connect(5.0, [&](Result<void>) { done = true; });
    dt::runMainQueueUntil([&] { return done; });
    return found.front();
}

}  // namespace tovo::peers
