/*
 * Plays the central role against simulated devices: scanning, connecting, cancelling and looking
 * peripherals up. Requests change local state at once, while the delegate hears the outcome from a
 * block put on the central's queue. Such a block holds the central weakly and checks again, when
 * it runs, that its news still applies. For connection changes that check compares the
 * peripheral's generation() with the one captured when the block was queued. Scans and connection
 * requests count only while the reported state is poweredOn.
 */
#include "Platform/BleStack/SimulatedCentralManager.hpp"

#include "Platform/BleStack/SimulatedBleWorld.hpp"
#include "Platform/BleStack/SimulatedDevice.hpp"
#include "Platform/BleStack/SimulatedPeripheral.hpp"

#include <algorithm>

namespace platform {
namespace {

// Looks at the UUIDs the device advertises, which may differ from the services it really has;
// offersAny() looks at the latter.
bool advertisesAny(const SimulatedDevice& device, const std::vector<BleUuid>& wanted) {
    const auto& offered = device.spec().advertisedServices;
    return std::any_of(wanted.begin(), wanted.end(), [&](const BleUuid& uuid) {
        return std::find(offered.begin(), offered.end(), uuid) != offered.end();
    });
}

// Checks top-level services only, not included ones. An empty list matches nothing, unlike an
// empty scan filter.
bool offersAny(const SimulatedDevice& device, const std::vector<BleUuid>& wanted) {
    return std::any_of(device.spec().services.begin(), device.spec().services.end(), [&](const SimulatedService& s) {
        return std::find(wanted.begin(), wanted.end(), s.uuid) != wanted.end();
    });
}

} // namespace

SimulatedCentralManager::SimulatedCentralManager(std::shared_ptr<SimulatedBleWorld> world,
                                                 std::weak_ptr<BleCentralManagerDelegate> delegate,
                                                 std::shared_ptr<DispatchQueue> queue)
    : world_(world), delegate_(std::move(delegate)), queue_(std::move(queue)) {}

void SimulatedCentralManager::scanForPeripherals(const std::optional<std::vector<BleUuid>>& services,
                                                 const std::optional<Value::Dictionary>& options) {
    // This tests what the delegate has been told, not the world's own state, so a scan asked for
    // before the first state report is ignored.
    if (reportedState_ != BleManagerState::poweredOn) {
        return;
    }
    // Set before the loop, since deviceAdvertised() ignores devices while no scan is on. A
    // repeated call replaces the filter and reports the advertising devices again.
    scanning_ = true;
    scanServices_ = services;
    scanOptions_ = options;
    if (auto world = world_.lock()) {
        for (const auto& device : world->devices()) {
            if (device->isAdvertising()) {
                deviceAdvertised(device);
            }
        }
    }
}

void SimulatedCentralManager::stopScan() {
    scanning_ = false;
}

void SimulatedCentralManager::deviceAdvertised(const std::shared_ptr<SimulatedDevice>& device) {
    // An absent or empty filter lets every device through; otherwise one shared UUID is enough.
    if (!scanning_ || (scanServices_ && !scanServices_->empty() && !advertisesAny(*device, *scanServices_))) {
        return;
    }
    auto peripheral = peripheralFor(device);
    // The advertisement and signal strength are taken now, so the report shows the device as it
    // was when it advertised, even if it changes before the block runs.
    auto advertisement = device->advertisement();
    const int rssi = device->rssi();
    std::weak_ptr<SimulatedCentralManager> weakSelf = shared_from_this();
    SimulatedBleWorld::deliver(queue_, 0, [weakSelf, peripheral, advertisement, rssi] {
        auto self = weakSelf.lock();
        // stopScan() may have run since this was queued, and a stopped scan must report nothing
        // more.
        if (!self || !self->scanning_) {
            return;
        }
        if (auto delegate = self->delegate()) {
            delegate->centralManagerDidDiscover(*self, peripheral, advertisement, rssi);
        }
    });
}

void SimulatedCentralManager::connect(const std::shared_ptr<BlePeripheral>& peripheral) {
    auto simulated = std::dynamic_pointer_cast<SimulatedPeripheral>(peripheral);
    auto device = simulated ? simulated->device() : nullptr;
    if (!device) {
        return;
    }
    // Counted before the state checks, so requests that are then ignored still show in the
    // device's call count.
    device->countCall(SimulatedDevice::Call::connect);
    if (reportedState_ != BleManagerState::poweredOn) {
        return;
    }
    std::weak_ptr<SimulatedCentralManager> weakSelf = shared_from_this();
    // An existing link is simply confirmed again: the state stays connected and the delegate gets
    // another connect callback.
    if (simulated->state() == BlePeripheralState::connected) {
        SimulatedBleWorld::deliver(queue_, device->responseDelay(), [weakSelf, simulated] {
            if (auto self = weakSelf.lock(); self && self->delegate()) {
                self->delegate()->centralManagerDidConnect(*self, simulated);
            }
        });
        return;
    }
    // The attempt under way will answer for this call too.
    if (simulated->state() == BlePeripheralState::connecting) {
        return;
    }
    simulated->setState(BlePeripheralState::connecting);
    // Behaviour and failure are read at the time of the call, so a later setConnectBehaviour()
    // affects only later attempts.
    const auto behaviour = device->connectBehaviour();
    // The peripheral stays connecting with no answer queued, until a cancel, a lost link or a
    // radio state change moves it on.
    if (behaviour == SimulatedDevice::ConnectBehaviour::stayPending) {
        return;
    }
    // Read after setState(), so the block compares against the peripheral as this attempt left it.
    // If the generation differs by then, the block changes no state and calls no delegate.
    const uint64_t generation = simulated->generation();
    auto failure = device->connectFailure();
    SimulatedBleWorld::deliver(queue_, device->responseDelay(), [weakSelf, simulated, generation, behaviour, failure] {
        auto self = weakSelf.lock();
        if (!self || simulated->generation() != generation) {
            return;
        }
        if (behaviour == SimulatedDevice::ConnectBehaviour::fail) {
            simulated->setState(BlePeripheralState::disconnected);
            if (auto delegate = self->delegate()) {
                delegate->centralManagerDidFailToConnect(*self, simulated, failure);
            }
            return;
        }
        // The state changes before the callback, so a delegate that asks the peripheral sees it
        // connected.
        simulated->setState(BlePeripheralState::connected);
        if (auto delegate = self->delegate()) {
            delegate->centralManagerDidConnect(*self, simulated);
        }
    });
}

void SimulatedCentralManager::cancelPeripheralConnection(const std::shared_ptr<BlePeripheral>& peripheral) {
    auto simulated = std::dynamic_pointer_cast<SimulatedPeripheral>(peripheral);
    auto device = simulated ? simulated->device() : nullptr;
    if (!device) {
        return;
    }
    device->countCall(SimulatedDevice::Call::cancelConnection);
    // A pending connect passes this test as well as a live link, so cancelling works on both. With
    // nothing to end, or an end already under way, no callback follows.
    if (reportedState_ != BleManagerState::poweredOn || simulated->state() == BlePeripheralState::disconnected ||
        simulated->state() == BlePeripheralState::disconnecting) {
        return;
    }
    simulated->setState(BlePeripheralState::disconnecting);
    const uint64_t generation = simulated->generation();
    std::weak_ptr<SimulatedCentralManager> weakSelf = shared_from_this();
    SimulatedBleWorld::deliver(queue_, device->responseDelay(), [weakSelf, simulated, generation] {
        auto self = weakSelf.lock();
        if (!self || simulated->generation() != generation) {
            return;
        }
        simulated->setState(BlePeripheralState::disconnected);
        if (auto delegate = self->delegate()) {
            // No error is passed, which sets a requested disconnect apart from the one linkLost()
            // reports.
            delegate->centralManagerDidDisconnect(*self, simulated, std::nullopt);
        }
    });
}

// The peripheral is disconnected at once and only the event waits for the queue. A second call
// finds it disconnected and returns, so one loss gives at most one event.
void SimulatedCentralManager::linkLost(const std::shared_ptr<SimulatedPeripheral>& peripheral, const Error& error) {
    if (peripheral->state() == BlePeripheralState::disconnected) {
        return;
    }
    peripheral->setState(BlePeripheralState::disconnected);
    const uint64_t generation = peripheral->generation();
    std::weak_ptr<SimulatedCentralManager> weakSelf = shared_from_this();
    SimulatedBleWorld::deliver(queue_, 0, [weakSelf, peripheral, generation, error] {
        auto self = weakSelf.lock();
        if (!self || peripheral->generation() != generation) {
            return;
        }
        if (auto delegate = self->delegate()) {
            delegate->centralManagerDidDisconnect(*self, peripheral, error);
        }
    });
}

std::vector<std::shared_ptr<BlePeripheral>> SimulatedCentralManager::retrievePeripherals(
    const std::vector<BleUuid>& identifiers) {
    std::vector<std::shared_ptr<BlePeripheral>> found;
    auto world = world_.lock();
    if (!world) {
        return found;
    }
    // Results follow the order of the identifiers; unknown ones are left out, so the result can be
    // shorter than the request.
    for (const auto& identifier : identifiers) {
        if (auto device = world->device(identifier)) {
            found.push_back(peripheralFor(device));
        }
    }
    return found;
}

std::vector<std::shared_ptr<BlePeripheral>> SimulatedCentralManager::retrieveConnectedPeripherals(
    const std::vector<BleUuid>& services) {
    std::vector<std::shared_ptr<BlePeripheral>> found;
    auto world = world_.lock();
    if (!world) {
        return found;
    }
    for (const auto& device : world->devices()) {
        // A link held by any central counts, so the object returned may be new to this central and
        // not connected through it.
        if (device->isConnected() && offersAny(*device, services)) {
            found.push_back(peripheralFor(device));
        }
    }
    return found;
}

std::shared_ptr<SimulatedPeripheral> SimulatedCentralManager::peripheralFor(
    const std::shared_ptr<SimulatedDevice>& device) {
    auto& slot = peripherals_[device->identifier()];
    // The slot is empty on first use. It may also hold the object of a removed device whose
    // identifier was used again; a fresh object then replaces it, so calls reach the present
    // device.
    if (!slot || slot->device() != device) {
        slot = std::make_shared<SimulatedPeripheral>(device, weak_from_this());
    }
    return slot;
}

std::shared_ptr<SimulatedPeripheral> SimulatedCentralManager::existingPeripheral(const BleUuid& identifier) const {
    auto found = peripherals_.find(identifier);
    return found == peripherals_.end() ? nullptr : found->second;
}

void SimulatedCentralManager::worldStateChanged(BleManagerState state) {
    // Any state but poweredOn ends the scan and the links right away, before the delegate hears of
    // the change.
    if (state != BleManagerState::poweredOn) {
        scanning_ = false;
        for (const auto& [identifier, peripheral] : peripherals_) {
            peripheral->setState(BlePeripheralState::disconnected);
        }
    }
    std::weak_ptr<SimulatedCentralManager> weakSelf = shared_from_this();
    SimulatedBleWorld::deliver(queue_, 0, [weakSelf, state] {
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        // Updated just before the callback, so state() already gives the new value when the
        // delegate asks.
        self->reportedState_ = state;
        if (auto delegate = self->delegate()) {
            delegate->centralManagerDidUpdateState(*self);
        }
    });
}

} // namespace platform
