/*
 * Declares the delegate that joins callback-style requests to the stack's central manager. Callers
 * enter through the public operations, whose outcome arrives later through the overridden delegate
 * methods or the private timer ticks. Both sides meet in the request members, so a request is
 * pending exactly as long as its member holds it. Objects come from create() and must be owned by
 * a shared pointer, because the operations call shared_from_this().
 */
#pragma once

#include "Kx/Bluetooth/BluetoothError.hpp"
#include "Kx/Bluetooth/CentralTypes.hpp"
#include "Platform/BleStack/BleCentralManagerDelegate.hpp"
#include "Platform/BleStack/BleUuid.hpp"
#include "Platform/NotificationCenter/Notification.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class BleCentralManager;
class BlePeripheral;
class DispatchQueue;
} // namespace platform

namespace kx {

class Peripheral;

// The engine behind Central: the stack's central manager and its delegate,
// the state gate, the one scan, and the connect and disconnect requests with
// their time-outs. Main queue only; no locks.
class CentralProxy : public platform::BleCentralManagerDelegate, public std::enable_shared_from_this<CentralProxy> {
public:
    using Completion = std::function<void(platform::Result<void>)>;

    struct PeripheralScanRequest {
        // Receives the events of this one scan; scanStopped is the last one sent when the request
        // is taken out of its slot.
        std::function<void(PeripheralScanResult)> callback;
        // One Peripheral per identifier, made on its first advertisement and reused for the later
        // ones.
        std::map<platform::BleUuid, std::shared_ptr<Peripheral>> peripherals;
    };
    // Connect and disconnect requests alike: every caller waiting for one
    // peripheral, in arrival order.
    struct PeripheralRequest {
        std::vector<Completion> callbacks;
        // Kept so that a timer tick can find the map entry and, for a connect, cancel the attempt.
        std::shared_ptr<platform::BlePeripheral> peripheral;
        // An absent error reports success. It leaves the list as it is, so it must be called once
        // per request.
        void invokeCallbacks(const std::optional<platform::Error>& error);
    };
    using ConnectPeripheralRequest = PeripheralRequest;
    using DisconnectPeripheralRequest = PeripheralRequest;

    static std::shared_ptr<CentralProxy> create(std::optional<std::string> restoreIdentifier,
                                                std::shared_ptr<platform::DispatchQueue> queue);

    // Valid on any proxy returned by create(), which sets the manager before handing the proxy
    // out.
    platform::BleCentralManager& centralManager() const { return *centralManager_; }

    // Answers through onMain if the state is settled, and otherwise after a later state update.
    void asyncState(std::function<void(AsyncCentralState)> completion);
    void checkAvailability(std::function<void(std::optional<BluetoothError>)> completion);
    void scan(const std::optional<std::vector<platform::BleUuid>>& withServiceUUIDs,
              const std::optional<platform::Value::Dictionary>& options, double timeout,
              std::function<void(PeripheralScanResult)> callback);
    // An absent error marks an ordinary end. Does not wait for the radio's state, unlike scan().
    void stopScan(std::optional<BluetoothError> error);
    void connect(std::shared_ptr<platform::BlePeripheral> peripheral, double timeout, Completion completion);
    void disconnect(std::shared_ptr<platform::BlePeripheral> peripheral, double timeout, Completion completion);

    // The record of found devices, one entry per peripheral identifier.
    const std::map<platform::BleUuid, std::string>& debugFoundBleDevices() const { return debugFoundBleDevices_; }
    // Counts peripherals, not callers: two connects waiting for one identifier count as one.
    size_t pendingConnectCount() const { return connectRequests_.size(); }
    size_t pendingDisconnectCount() const { return disconnectRequests_.size(); }
    size_t stateWaiterCount() const { return asyncStateCallbacks_.size(); }

    void centralManagerDidUpdateState(platform::BleCentralManager& manager) override;
    void centralManagerDidConnect(platform::BleCentralManager&, const std::shared_ptr<platform::BlePeripheral>&) override;
    void centralManagerDidFailToConnect(platform::BleCentralManager&, const std::shared_ptr<platform::BlePeripheral>&,
                                        const std::optional<platform::Error>&) override;
    void centralManagerDidDisconnect(platform::BleCentralManager&, const std::shared_ptr<platform::BlePeripheral>&,
                                     const std::optional<platform::Error>&) override;
    void centralManagerDidDiscover(platform::BleCentralManager&, const std::shared_ptr<platform::BlePeripheral>&,
                                   const platform::Value::Dictionary& advertisement, int rssi) override;
    void centralManagerDidLosePeripheral(platform::BleCentralManager&,
                                         const std::shared_ptr<platform::BlePeripheral>& peripheral) override;

private:
    CentralProxy() = default;

    // The ticks take weak pointers because the request may have ended before its timer fires.
    void onScanTimerTick(const std::weak_ptr<PeripheralScanRequest>& request);
    void onConnectTimerTick(const std::weak_ptr<PeripheralRequest>& request);
    void onDisconnectTimerTick(const std::weak_ptr<PeripheralRequest>& request);
    void post(std::string_view name, platform::UserInfo userInfo);
    void record(const std::shared_ptr<platform::BlePeripheral>& peripheral,
                const platform::Value::Dictionary& advertisement);

    // Filled only while the state is unknown or resetting, and emptied as a whole by the first
    // settled state.
    std::vector<std::function<void(AsyncCentralState)>> asyncStateCallbacks_;
    // Null when no scan runs. Its address also identifies the scan, which is how a late timer
    // tells its own from a newer one.
    std::shared_ptr<PeripheralScanRequest> scanRequest_;
    // At most one request per identifier; further callers are added to its callbacks.
    std::map<platform::BleUuid, std::shared_ptr<PeripheralRequest>> connectRequests_;
    std::map<platform::BleUuid, std::shared_ptr<PeripheralRequest>> disconnectRequests_;
    // Grows by one entry per new identifier and outlives the scans that filled it.
    std::map<platform::BleUuid, std::string> debugFoundBleDevices_;
    std::shared_ptr<platform::BleCentralManager> centralManager_;
};

} // namespace kx
