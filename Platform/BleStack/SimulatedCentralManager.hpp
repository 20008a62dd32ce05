/*
 * Declares the central that a simulated world hands out. Application calls come in through the
 * BleCentralManager overrides, while the world and its devices push events in through
 * worldStateChanged(), deviceAdvertised() and linkLost(). Both sides meet in the scan settings,
 * the reported state and the table of peripherals. The object must be owned by a shared_ptr,
 * because its queued blocks are built from shared_from_this().
 */
#pragma once

#include "Platform/BleStack/BleCentralManager.hpp"
#include "Platform/BleStack/BleCentralManagerDelegate.hpp"

#include <map>
#include <memory>

namespace platform {

class DispatchQueue;
class SimulatedBleWorld;
class SimulatedDevice;
class SimulatedPeripheral;

class SimulatedCentralManager final : public BleCentralManager,
                                      public std::enable_shared_from_this<SimulatedCentralManager> {
public:
    SimulatedCentralManager(std::shared_ptr<SimulatedBleWorld> world, std::weak_ptr<BleCentralManagerDelegate> delegate,
                            std::shared_ptr<DispatchQueue> queue);

    BleManagerState state() const override { return reportedState_; }
    bool isScanning() const override { return scanning_; }
    void scanForPeripherals(const std::optional<std::vector<BleUuid>>& services,
                            const std::optional<Value::Dictionary>& options) override;
    void stopScan() override;
    void connect(const std::shared_ptr<BlePeripheral>& peripheral) override;
    void cancelPeripheralConnection(const std::shared_ptr<BlePeripheral>& peripheral) override;
    std::vector<std::shared_ptr<BlePeripheral>> retrievePeripherals(const std::vector<BleUuid>& identifiers) override;
    std::vector<std::shared_ptr<BlePeripheral>> retrieveConnectedPeripherals(
        const std::vector<BleUuid>& services) override;

    const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }
    std::shared_ptr<BleCentralManagerDelegate> delegate() const { return delegate_.lock(); }
    // This central's object for the device, made on first use.
    std::shared_ptr<SimulatedPeripheral> peripheralFor(const std::shared_ptr<SimulatedDevice>& device);
    // Never creates an object: null means this central has not dealt with the device.
    std::shared_ptr<SimulatedPeripheral> existingPeripheral(const BleUuid& identifier) const;
    const std::optional<Value::Dictionary>& scanOptions() const { return scanOptions_; }

    // Called by the world and its devices.
    void worldStateChanged(BleManagerState state);
    void deviceAdvertised(const std::shared_ptr<SimulatedDevice>& device);
    void linkLost(const std::shared_ptr<SimulatedPeripheral>& peripheral, const Error& error);

private:
    // Weak, so a central does not keep its world alive; lookups then return empty lists.
    std::weak_ptr<SimulatedBleWorld> world_;
    std::weak_ptr<BleCentralManagerDelegate> delegate_;
    std::shared_ptr<DispatchQueue> queue_;
    // Follows the world's state with a delay, since it changes only when the queued notice runs.
    BleManagerState reportedState_ = BleManagerState::unknown;
    bool scanning_ = false;
    std::optional<std::vector<BleUuid>> scanServices_;
    std::optional<Value::Dictionary> scanOptions_;
    // Owning entries, so repeated lookups of one device give the same object.
    std::map<BleUuid, std::shared_ptr<SimulatedPeripheral>> peripherals_;
};

} // namespace platform
