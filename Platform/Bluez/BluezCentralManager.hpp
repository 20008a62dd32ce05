#pragma once

#include "Platform/BleStack/BleCentralManager.hpp"
#include "Platform/BleStack/BleCentralManagerDelegate.hpp"
#include "Platform/Bluez/BluezBus.hpp"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace platform {

class DispatchQueue;
class BluezPeripheral;
class TimerSource;

// The central role over BlueZ's adapter and device objects. Link and scan
// time-outs stay with the callers, on the dispatch clock.
class BluezCentralManager final : public BleCentralManager, public std::enable_shared_from_this<BluezCentralManager> {
public:
    // The platform's code for a link the peripheral ended.
    static constexpr int64_t peripheralDisconnectedCode = 7;
    static constexpr std::string_view linkErrorDomain = "CBErrorDomain";
    // BlueZ tells of a device only when a value changes, where a scan that
    // allows duplicates hears every advertisement: devices heard and still
    // listed as in range are reported again this often, well within the
    // callers' age limits.
    static constexpr double steadyReportInterval = 1.0;

    static std::shared_ptr<BluezCentralManager> create(std::shared_ptr<BluezBus> bus,
                                                       std::weak_ptr<BleCentralManagerDelegate> delegate,
                                                       std::shared_ptr<DispatchQueue> queue);
    ~BluezCentralManager() override;

    BleManagerState state() const override { return reportedState_; }
    bool isScanning() const override { return scanning_; }
    void scanForPeripherals(const std::optional<std::vector<BleUuid>>& services,
                            const std::optional<Value::Dictionary>& options) override;
    void stopScan() override;
    void connect(const std::shared_ptr<BlePeripheral>& peripheral) override;
    void cancelPeripheralConnection(const std::shared_ptr<BlePeripheral>& peripheral) override;
    std::vector<std::shared_ptr<BlePeripheral>> retrievePeripherals(const std::vector<BleUuid>& identifiers) override;
    std::vector<std::shared_ptr<BlePeripheral>>
    retrieveConnectedPeripherals(const std::vector<BleUuid>& services) override;

    BluezBus& bus() const { return *bus_; }
    // Runs the block on the manager's queue on a later turn, unless the
    // manager is gone by then.
    void deliver(std::function<void(BluezCentralManager&)> block);
    std::shared_ptr<BleCentralManagerDelegate> delegate() const { return delegate_.lock(); }
    // A link that BlueZ still holds but that is of no more use: it is told
    // as the peripheral's drop, so that callers connect again, and BlueZ is
    // asked to end it.
    void endLink(const std::shared_ptr<BluezPeripheral>& peripheral);

    // The identifier of a device: stable across runs and backend instances
    // for one adapter and device address.
    static BleUuid identifierFor(std::string_view adapterAddress, std::string_view deviceAddress);

private:
    BluezCentralManager(std::shared_ptr<BluezBus> bus, std::weak_ptr<BleCentralManagerDelegate> delegate,
                        std::shared_ptr<DispatchQueue> queue);
    void start();
    void changed(const BluezBus::Change& change);
    void updateState();
    BleManagerState currentState() const;
    void deviceChanged(const std::string& path, const Value::Dictionary& changed, bool added);
    void advertised(const std::string& path);
    void reportHeard();
    void stopSteadyReports();
    void linkLost(const std::shared_ptr<BluezPeripheral>& peripheral);
    void finishConnect(const std::shared_ptr<BluezPeripheral>& peripheral);
    std::shared_ptr<BluezPeripheral> peripheralFor(const std::string& devicePath);
    std::shared_ptr<BluezPeripheral> existingPeripheral(std::string_view devicePath) const;
    std::optional<BleUuid> identifierOf(const std::string& devicePath) const;
    bool offersAny(const std::string& devicePath, const std::vector<BleUuid>& services) const;
    Value::Dictionary advertisementOf(const std::string& devicePath) const;

    std::shared_ptr<BluezBus> bus_;
    std::weak_ptr<BleCentralManagerDelegate> delegate_;
    std::shared_ptr<DispatchQueue> queue_;
    uint64_t listener_ = 0;
    BleManagerState knownState_ = BleManagerState::unknown;
    BleManagerState reportedState_ = BleManagerState::unknown;
    bool scanning_ = false;
    std::optional<std::vector<BleUuid>> scanServices_;
    bool duplicates_ = false;
    // Devices heard advertising, until BlueZ no longer lists them with a
    // signal strength.
    std::set<std::string, std::less<>> heard_;
    std::shared_ptr<TimerSource> steadyReports_;
    std::map<std::string, std::shared_ptr<BluezPeripheral>, std::less<>> peripherals_;
};

} // namespace platform
