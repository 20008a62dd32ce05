/*
 * Models one remote device: its attribute tree, its advertising, and the failures and handlers set
 * up for it. The tree lives in spec_; the constructor numbers each attribute and fills lookup
 * tables that point into it. Changes reach centrals in two ways: advertisements go to every live
 * central, while name, service and value changes go only to centrals that already have a
 * peripheral object for this device. Both paths go through the world, which is held weakly, so
 * once it is gone they do nothing.
 */
#include "Platform/BleStack/SimulatedDevice.hpp"

#include "Platform/BleStack/BleCentralManager.hpp"
#include "Platform/BleStack/SimulatedBleWorld.hpp"
#include "Platform/BleStack/SimulatedCentralManager.hpp"
#include "Platform/BleStack/SimulatedPeripheral.hpp"

#include <utility>

namespace platform {

Error SimulatedDevice::makeError(ErrorCode code, std::string message) {
    return Error(std::string(errorDomain), code, std::move(message));
}

SimulatedDevice::SimulatedDevice(std::shared_ptr<SimulatedBleWorld> world, SimulatedDeviceSpec spec)
    : world_(world), spec_(std::move(spec)), identifier_(spec_.identifier.value_or(BleUuid::random())) {
    // Stored back so that spec_ names the same identifier, including one picked at random.
    spec_.identifier = identifier_;
    uint64_t next = 1;
    for (auto& service : spec_.services) {
        assignHandles(service, next);
    }
}

// Numbers the tree depth first from one running counter, so a handle is unique across services,
// characteristics and descriptors. A service with one characteristic and one descriptor gets 1, 2
// and 3, and its first included service gets 4.
void SimulatedDevice::assignHandles(SimulatedService& service, uint64_t& next) {
    service.handle = next++;
    // The tables hold raw pointers into the vectors of spec_, so adding or removing elements there
    // later would leave them dangling.
    services_[service.handle] = &service;
    for (auto& characteristic : service.characteristics) {
        characteristic.handle = next++;
        characteristics_[characteristic.handle] = &characteristic;
        serviceOfHandle_[characteristic.handle] = &service;
        for (auto& descriptor : characteristic.descriptors) {
            descriptor.handle = next++;
            descriptors_[descriptor.handle] = &descriptor;
            serviceOfHandle_[descriptor.handle] = &service;
            characteristicOfHandle_[descriptor.handle] = &characteristic;
        }
    }
    // Included services enter the same tables, so they can be found by handle like top-level ones.
    for (auto& included : service.includedServices) {
        assignHandles(included, next);
    }
}

// The tables map to pointers, so an unknown handle comes back as nullptr.
template <class Map>
static auto lookup(const Map& map, uint64_t handle) -> typename Map::mapped_type {
    auto found = map.find(handle);
    return found == map.end() ? nullptr : found->second;
}

SimulatedService* SimulatedDevice::serviceByHandle(uint64_t handle) {
    return lookup(services_, handle);
}

SimulatedCharacteristic* SimulatedDevice::characteristicByHandle(uint64_t handle) {
    return lookup(characteristics_, handle);
}

SimulatedDescriptor* SimulatedDevice::descriptorByHandle(uint64_t handle) {
    return lookup(descriptors_, handle);
}

SimulatedService* SimulatedDevice::serviceOf(uint64_t handle) {
    return lookup(serviceOfHandle_, handle);
}

SimulatedCharacteristic* SimulatedDevice::characteristicOf(uint64_t descriptorHandle) {
    return lookup(characteristicOfHandle_, descriptorHandle);
}

SimulatedCharacteristic* SimulatedDevice::findCharacteristic(const BleUuid& service, const BleUuid& characteristic) {
    for (const auto& [handle, candidate] : characteristics_) {
        // serviceOf() cannot be null here, because assignHandles() fills both tables for each
        // characteristic.
        if (candidate->uuid == characteristic && serviceOf(handle)->uuid == service) {
            return candidate;
        }
    }
    return nullptr;
}

// Visits at most one peripheral per live central and creates none, so a central that never met the
// device is passed over.
void SimulatedDevice::forEachPeripheral(
    const std::function<void(const std::shared_ptr<SimulatedPeripheral>&)>& body) const {
    auto world = world_.lock();
    if (!world) {
        return;
    }
    for (const auto& manager : world->managers()) {
        if (auto peripheral = manager->existingPeripheral(identifier_)) {
            body(peripheral);
        }
    }
}

// True if at least one central holds a link.
bool SimulatedDevice::isConnected() const {
    bool connected = false;
    forEachPeripheral([&](const auto& peripheral) {
        connected = connected || peripheral->state() == BlePeripheralState::connected;
    });
    return connected;
}

size_t SimulatedDevice::callCount(Call call) const {
    auto found = calls_.find(call);
    return found == calls_.end() ? 0 : found->second;
}

void SimulatedDevice::setName(std::optional<std::string> name) {
    spec_.name = std::move(name);
    forEachPeripheral([](const auto& peripheral) { peripheral->deliverNameUpdate(); });
}

void SimulatedDevice::setAdvertising(bool advertising) {
    spec_.advertising = advertising;
    // Turning advertising on announces the device once, right away. Turning it off sends nothing;
    // reports already queued are not withdrawn by it.
    if (advertising) {
        advertise();
    }
}

void SimulatedDevice::advertise() {
    auto world = world_.lock();
    if (!world) {
        return;
    }
    auto self = shared_from_this();
    for (const auto& manager : world->managers()) {
        manager->deviceAdvertised(self);
    }
}

Value::Dictionary SimulatedDevice::advertisement() const {
    Value::Dictionary advertisement = spec_.advertisementData;
    if (spec_.name) {
        advertisement.emplace(std::string(BleAdvertisementKey::localName), Value(*spec_.name));
    }
    if (!spec_.advertisedServices.empty()) {
        Value::Array uuids;
        for (const auto& uuid : spec_.advertisedServices) {
            // Written in the shortest form, such as "180D" for a 16-bit UUID.
            uuids.emplace_back(uuid.uuidString());
        }
        advertisement.emplace(std::string(BleAdvertisementKey::serviceUuids), Value(std::move(uuids)));
    }
    return advertisement;
}

void SimulatedDevice::setConnectBehaviour(ConnectBehaviour behaviour, std::optional<Error> failure) {
    connectBehaviour_ = behaviour;
    connectFailure_ = std::move(failure);
}

void SimulatedDevice::dropConnection(std::optional<Error> error) {
    // Without an error from the caller, the loss is reported as a timeout.
    const Error reason = error.value_or(makeError(connectionLost, "The connection has timed out unexpectedly."));
    forEachPeripheral([&](const std::shared_ptr<SimulatedPeripheral>& peripheral) {
        if (auto world = world_.lock()) {
            for (const auto& manager : world->managers()) {
                // Peripherals do not lead back to their central here, so the owner is found by
                // comparing objects. linkLost() skips those already disconnected, while a pending
                // connect is ended like a live link.
                if (manager->existingPeripheral(identifier_) == peripheral) {
                    manager->linkLost(peripheral, reason);
                }
            }
        }
    });
}

void SimulatedDevice::modifyServices() {
    forEachPeripheral([](const auto& peripheral) { peripheral->deliverModifiedServices(); });
}

void SimulatedDevice::notify(const BleUuid& service, const BleUuid& characteristic, const Data& value) {
    auto* target = findCharacteristic(service, characteristic);
    if (!target) {
        return;
    }
    const uint64_t handle = target->handle;
    // The exchange clears the prepared failure, so it spoils one notification only. The stored
    // value stays as it was, and the value passed in is dropped.
    if (auto failure = std::exchange(nextNotificationFailure_, std::nullopt)) {
        forEachPeripheral([&](const auto& peripheral) { peripheral->deliverNotification(handle, std::nullopt, failure); });
        return;
    }
    // Stored before delivery, so value() already agrees with what the peripherals are told.
    target->value = value;
    forEachPeripheral([&](const auto& peripheral) { peripheral->deliverNotification(handle, value); });
}

// Leaves both the stored value and a failure prepared for notify() untouched.
void SimulatedDevice::notifyError(const BleUuid& service, const BleUuid& characteristic, const Error& error) {
    auto* target = findCharacteristic(service, characteristic);
    if (!target) {
        return;
    }
    const uint64_t handle = target->handle;
    forEachPeripheral([&](const auto& peripheral) { peripheral->deliverNotification(handle, std::nullopt, error); });
}

// Changes the stored value silently; notify() is the call that also tells the peripherals. An
// unknown characteristic is ignored.
void SimulatedDevice::setValue(const BleUuid& service, const BleUuid& characteristic, const Data& value) {
    if (auto* target = findCharacteristic(service, characteristic)) {
        target->value = value;
    }
}

std::optional<Data> SimulatedDevice::value(const BleUuid& service, const BleUuid& characteristic) const {
    // findCharacteristic() is not const because it returns a mutable pointer; this method only
    // reads through it.
    auto* self = const_cast<SimulatedDevice*>(this);
    if (auto* target = self->findCharacteristic(service, characteristic)) {
        return target->value;
    }
    return std::nullopt;
}

void SimulatedDevice::setDescriptorValue(const BleUuid& service, const BleUuid& characteristic,
                                         const BleUuid& descriptor, Value value) {
    if (auto* target = findCharacteristic(service, characteristic)) {
        for (auto& candidate : target->descriptors) {
            // Only the first descriptor with this UUID is changed; without a match nothing
            // happens.
            if (candidate.uuid == descriptor) {
                candidate.value = std::move(value);
                return;
            }
        }
    }
}

// Hands over the prepared failure and clears it, so it applies to one write. takeReadFailure()
// does the same for reads.
std::optional<Error> SimulatedDevice::takeWriteFailure() {
    return std::exchange(nextWriteFailure_, std::nullopt);
}

std::optional<Error> SimulatedDevice::takeReadFailure() {
    return std::exchange(nextReadFailure_, std::nullopt);
}

void SimulatedDevice::received(Write write) {
    // Recorded before the handler runs, so the write is kept whatever the handler does, and also
    // when there is none.
    writes_.push_back(write);
    if (writeHandler_) {
        // The handler may replace itself.
        auto handler = writeHandler_;
        handler(*this, write);
    }
}

} // namespace platform
