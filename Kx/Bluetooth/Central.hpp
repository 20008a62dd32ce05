#pragma once

#include "Kx/Bluetooth/CBUUIDConvertible.hpp"
#include "Kx/Bluetooth/CentralTypes.hpp"
#include "Platform/BleStack/BleTypes.hpp"
#include "Platform/Core/Error.hpp"
#include "Platform/Dispatch/Task.hpp"

#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class BlePeripheral;
class DispatchQueue;
} // namespace platform

namespace kx {

class CentralProxy;
class Peripheral;
class PeripheralScanStream;

// The process-wide Bluetooth LE central: scanning, the radio's state, known
// peripherals, and the connects and disconnects of every Peripheral. A thin
// surface over its CentralProxy. Main queue only, except the operations
// that hop there themselves (connect, disconnect, cancelConnection,
// asyncState).
class Central {
public:
    static constexpr std::string_view CentralStateChange = "CentralStateChange";
    static constexpr std::string_view CentralDidDisconnectPeripheral = "CentralDidDisconnectPeripheral";
    // The stack dropped a discovered, unconnected peripheral from its list of
    // devices around; "uuid": its identifier.
    static constexpr std::string_view CentralDidLosePeripheral = "CentralDidLosePeripheral";
    // Declared for callers; never posted.
    static constexpr std::string_view CentralManagerWillRestoreState = "CentralManagerWillRestoreStateNotification";
    static constexpr double noTimeout = std::numeric_limits<double>::infinity();

    using Completion = std::function<void(platform::Result<void>)>;

    // Made on first use on the current Bluetooth LE stack.
    static std::shared_ptr<Central> sharedInstance();
    // Replaces the shared instance (the earlier one goes with its manager).
    static std::shared_ptr<Central> setSharedInstanceWith(std::optional<std::string> restoreIdentifier,
                                                          std::shared_ptr<platform::DispatchQueue> dispatchQueue);
    // Lets go of the shared instance, at quit while the stack it works on is
    // still there; a later use makes a new one.
    static void releaseSharedInstance();

    ~Central();
    Central(const Central&) = delete;
    Central& operator=(const Central&) = delete;

    CentralProxy& centralProxy() const { return *centralProxy_; }

    // resetting to poweredOn as reported; any other value reads unknown.
    platform::BleManagerState state() const;
    bool isScanning() const;
    void asyncState(std::function<void(AsyncCentralState)> completion);
    platform::Task<AsyncCentralState> asyncState();

    // One scan at a time; a new one ends the running one. Events: scanStarted,
    // scanResult per advertisement, then scanStopped with every peripheral
    // seen and the error that ended the scan (absent for the time-out and
    // stopScan()).
    void scanForPeripherals(const std::optional<CBUUIDConvertibles>& withServiceUUIDs,
                            const std::optional<platform::Value::Dictionary>& options, double timeoutAfter,
                            std::function<void(PeripheralScanResult)> completion);
    // The same as a stream that ends when the scan stops, never with an error.
    std::shared_ptr<PeripheralScanStream> scanForPeripherals(const std::optional<CBUUIDConvertibles>& serviceUUIDs,
                                                             const std::optional<platform::Value::Dictionary>& options,
                                                             double timeout);
    void stopScan();

    // `timeout` noTimeout: the attempt never times out.
    void connect(std::shared_ptr<platform::BlePeripheral> peripheral, double timeout, Completion completion);
    void disconnect(std::shared_ptr<platform::BlePeripheral> peripheral, double timeout, Completion completion);
    platform::Task<void> disconnect(std::shared_ptr<platform::BlePeripheral> peripheral, double timeout);
    void cancelConnection(std::shared_ptr<platform::BlePeripheral> peripheral);

    // Elements that are no full 128-bit UUID are dropped.
    std::vector<std::shared_ptr<platform::BlePeripheral>> retrieveCBPeripherals(const CBUUIDConvertibles& withUUIDs);
    std::vector<std::shared_ptr<Peripheral>> retrievePeripherals(const CBUUIDConvertibles& withUUIDs);
    std::vector<std::shared_ptr<platform::BlePeripheral>> retrieveConnectedCBPeripherals(
        const CBUUIDConvertibles& withServiceUUIDs);
    std::vector<std::shared_ptr<Peripheral>> retrieveConnectedPeripherals(const CBUUIDConvertibles& withServiceUUIDs);

    // Writes the record of found devices atomically; throws platform::Error.
    void saveDebugFoundBleDevices(const std::filesystem::path& at) const;

private:
    Central(std::optional<std::string> restoreIdentifier, std::shared_ptr<platform::DispatchQueue> queue);

    std::shared_ptr<CentralProxy> centralProxy_;
};

} // namespace kx
