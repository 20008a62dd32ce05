/*
 * Runs the simulated radio: it owns the devices, keeps weak references to the centrals, and passes
 * state changes and advertisements between them. A new central first hears the radio's state, and
 * a new device that advertises is announced to the centrals. Callbacks to centrals go through
 * deliver(), so they run as later queue turns and not inside the call that caused them.
 */
#include "Platform/BleStack/SimulatedBleWorld.hpp"

#include "Platform/BleStack/SimulatedCentralManager.hpp"
#include "Platform/BleStack/SimulatedDevice.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"

#include <algorithm>

namespace platform {

std::shared_ptr<SimulatedBleWorld> SimulatedBleWorld::create(BleManagerState initial) {
    return std::shared_ptr<SimulatedBleWorld>(new SimulatedBleWorld(initial));
}

void SimulatedBleWorld::deliver(const std::shared_ptr<DispatchQueue>& queue, double delay,
                                std::function<void()> block) {
    if (delay > 0) {
        queue->asyncAfter(delay, std::move(block));
    } else {
        queue->async(std::move(block));
    }
}

std::shared_ptr<BleCentralManager> SimulatedBleWorld::makeCentralManager(
    std::weak_ptr<BleCentralManagerDelegate> delegate, std::shared_ptr<DispatchQueue> queue,
    const std::optional<std::string>& /*restoreIdentifier*/) {
    auto manager = std::make_shared<SimulatedCentralManager>(shared_from_this(), std::move(delegate),
                                                             queue ? std::move(queue) : DispatchQueue::main());
    // The world does not own its centrals, so dead entries are cleared here before the list grows.
    std::erase_if(managers_, [](const auto& weak) { return weak.expired(); });
    managers_.push_back(manager);
    if (state_ != BleManagerState::unknown) {
        manager->worldStateChanged(state_);
    }
    return manager;
}

void SimulatedBleWorld::setState(BleManagerState state) {
    state_ = state;
    for (const auto& manager : managers()) {
        manager->worldStateChanged(state);
    }
}

std::shared_ptr<SimulatedDevice> SimulatedBleWorld::addDevice(SimulatedDeviceSpec spec) {
    auto device = std::shared_ptr<SimulatedDevice>(new SimulatedDevice(shared_from_this(), std::move(spec)));
    devices_.push_back(device);
    // advertise() needs shared_from_this(), so it can run only once a shared_ptr owns the device.
    if (device->isAdvertising()) {
        device->advertise();
    }
    return device;
}

void SimulatedBleWorld::removeDevice(const BleUuid& identifier) {
    if (auto found = device(identifier)) {
        // The links end before the device leaves the list, and the local pointer keeps it alive
        // until both steps are done.
        found->dropConnection();
        std::erase(devices_, found);
    }
}

std::shared_ptr<SimulatedDevice> SimulatedBleWorld::device(const BleUuid& identifier) const {
    auto found = std::find_if(devices_.begin(), devices_.end(),
                              [&](const auto& device) { return device->identifier() == identifier; });
    return found == devices_.end() ? nullptr : *found;
}

// Returns strong pointers, so the centrals stay alive while a caller loops over them.
std::vector<std::shared_ptr<SimulatedCentralManager>> SimulatedBleWorld::managers() const {
    std::vector<std::shared_ptr<SimulatedCentralManager>> live;
    for (const auto& weak : managers_) {
        if (auto manager = weak.lock()) {
            live.push_back(std::move(manager));
        }
    }
    return live;
}

} // namespace platform
