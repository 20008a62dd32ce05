/*
 * Keeps the paired devices and one selector panel behind a single mutex, so a test can change them
 * while another thread reads. Callers get copies of the shared pointers, so a device taken from
 * the list outlives its removal.
 */
#include "Platform/RfcommStack/SimulatedRfcommStack.hpp"

#include "Platform/RfcommStack/SimulatedDeviceSelector.hpp"
#include "Platform/RfcommStack/SimulatedRfcommDevice.hpp"

#include <algorithm>

namespace platform {

std::vector<std::shared_ptr<RfcommDevice>> SimulatedRfcommStack::pairedDevices() const {
    std::lock_guard lock(mutex_);
    return {devices_.begin(), devices_.end()};
}

void SimulatedRfcommStack::addDevice(std::shared_ptr<SimulatedRfcommDevice> device) {
    std::lock_guard lock(mutex_);
    devices_.push_back(std::move(device));
}

void SimulatedRfcommStack::removeDevice(const std::string& address) {
    std::lock_guard lock(mutex_);
    // Takes out every entry with this address, duplicates included; an unknown address changes
    // nothing. Each entry is dereferenced, so addDevice needs a non-null device.
    std::erase_if(devices_, [&](const auto& device) { return device->addressString() == address; });
}

void SimulatedRfcommStack::removeAll() {
    std::lock_guard lock(mutex_);
    devices_.clear();
}

void SimulatedRfcommStack::setDeviceSelector(std::shared_ptr<SimulatedDeviceSelector> selector) {
    std::lock_guard lock(mutex_);
    selector_ = std::move(selector);
}

std::shared_ptr<DeviceSelector> SimulatedRfcommStack::createDeviceSelector() const {
    std::lock_guard lock(mutex_);
    return selector_;
}

} // namespace platform
