#pragma once

#include "Platform/BleStack/BleStack.hpp"
#include "Platform/BleStack/BleTypes.hpp"
#include "Platform/BleStack/SimulatedGatt.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace platform {

class SimulatedCentralManager;
class SimulatedDevice;

// An in-process Bluetooth LE world: the local radio and the devices around
// it. Every answer travels through the dispatch layer, so tests drive time
// with a manual clock. Main queue only.
class SimulatedBleWorld final : public BleStack, public std::enable_shared_from_this<SimulatedBleWorld> {
public:
    // `initial` unknown: centrals hear of no state until setState() says so.
    static std::shared_ptr<SimulatedBleWorld> create(BleManagerState initial = BleManagerState::poweredOn);

    std::shared_ptr<BleCentralManager> makeCentralManager(std::weak_ptr<BleCentralManagerDelegate> delegate,
                                                          std::shared_ptr<DispatchQueue> queue,
                                                          const std::optional<std::string>& restoreIdentifier) override;

    BleManagerState state() const { return state_; }
    // Every central hears of the new state. Leaving poweredOn ends scans and
    // drops every link and pending connect without a disconnection event.
    void setState(BleManagerState state);
    void powerOn() { setState(BleManagerState::poweredOn); }
    void powerOff() { setState(BleManagerState::poweredOff); }

    std::shared_ptr<SimulatedDevice> addDevice(SimulatedDeviceSpec spec);
    void removeDevice(const BleUuid& identifier);
    std::shared_ptr<SimulatedDevice> device(const BleUuid& identifier) const;
    const std::vector<std::shared_ptr<SimulatedDevice>>& devices() const { return devices_; }

    std::vector<std::shared_ptr<SimulatedCentralManager>> managers() const;

    // Runs the block on the queue, after `delay` seconds on the dispatch
    // clock, or as the next turn when the delay is zero.
    static void deliver(const std::shared_ptr<DispatchQueue>& queue, double delay, std::function<void()> block);

private:
    explicit SimulatedBleWorld(BleManagerState initial) : state_(initial) {}

    BleManagerState state_;
    std::vector<std::shared_ptr<SimulatedDevice>> devices_;
    std::vector<std::weak_ptr<SimulatedCentralManager>> managers_;
};

} // namespace platform
