#pragma once

#include "Platform/BleStack/BleTypes.hpp"
#include "Platform/BleStack/BleUuid.hpp"
#include "Platform/Core/Value.hpp"

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {

class BlePeripheral;

// Keys of the advertisement dictionary and of the scan options.
namespace BleAdvertisementKey {
inline constexpr std::string_view localName = "kCBAdvDataLocalName";
inline constexpr std::string_view serviceUuids = "kCBAdvDataServiceUUIDs";
inline constexpr std::string_view manufacturerData = "kCBAdvDataManufacturerData";
inline constexpr std::string_view txPowerLevel = "kCBAdvDataTxPowerLevel";
inline constexpr std::string_view isConnectable = "kCBAdvDataIsConnectable";
} // namespace BleAdvertisementKey
namespace BleScanOption {
inline constexpr std::string_view allowDuplicates = "kCBScanOptionAllowDuplicates";
} // namespace BleScanOption

// The central role of the local adapter. One object per user; it reports to
// its delegate (held weakly) on the queue it was made with.
class BleCentralManager {
public:
    virtual ~BleCentralManager() = default;
    BleCentralManager(const BleCentralManager&) = delete;
    BleCentralManager& operator=(const BleCentralManager&) = delete;

    // unknown until the first state report has reached the delegate.
    virtual BleManagerState state() const = 0;
    virtual bool isScanning() const = 0;

    // Absent services: every peripheral. Options pass through unchanged.
    virtual void scanForPeripherals(const std::optional<std::vector<BleUuid>>& services,
                                    const std::optional<Value::Dictionary>& options) = 0;
    virtual void stopScan() = 0;
    virtual void connect(const std::shared_ptr<BlePeripheral>& peripheral) = 0;
    // Ends a connection or a pending connect; the delegate hears of it as a
    // disconnection.
    virtual void cancelPeripheralConnection(const std::shared_ptr<BlePeripheral>& peripheral) = 0;
    // The known peripherals among the identifiers, in their order.
    virtual std::vector<std::shared_ptr<BlePeripheral>> retrievePeripherals(const std::vector<BleUuid>& identifiers) = 0;
    // Peripherals connected to this machine that offer any of the services.
    virtual std::vector<std::shared_ptr<BlePeripheral>> retrieveConnectedPeripherals(
        const std::vector<BleUuid>& services) = 0;

protected:
    BleCentralManager() = default;
};

} // namespace platform
