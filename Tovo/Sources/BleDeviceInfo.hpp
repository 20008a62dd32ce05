#pragma once

#include "Platform/BleStack/BleUuid.hpp"
#include "Tovo/Sources/DeviceInfo.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kx {
class Peripheral;
}

namespace platform {
class BlePeripheral;
}

namespace tovo {

class BLETransport;

// A found Bluetooth LE device. Opening it connects the peripheral, finds the
// first known service it offers and builds that service's transport.
class BleDeviceInfo : public DeviceInfo {
public:
    using TransportMaker = std::function<std::shared_ptr<BLETransport>(std::shared_ptr<kx::Peripheral>)>;

    // The peripheral connect step of makeTransport().
    static constexpr double connectTimeout = 5.0;

    static std::shared_ptr<BleDeviceInfo> create(std::shared_ptr<platform::BlePeripheral> peripheral,
                                                 DeviceType deviceType, std::string deviceName,
                                                 std::string displayName, std::string serialNumber,
                                                 std::optional<int64_t> rssi = std::nullopt);

    // The services discovery knows, in the order that decides which of
    // several a device is driven by.
    static const std::vector<platform::BleUuid>& knownServiceUUIDs();
    // Driver families whose transports live elsewhere add theirs here; a
    // known service without a maker cannot be opened.
    static void registerTransport(const platform::BleUuid& service, TransportMaker maker);

    const std::shared_ptr<platform::BlePeripheral>& peripheral() const { return peripheral_; }
    // Discovery keeps the object of the latest advertisement.
    void setPeripheral(std::shared_ptr<platform::BlePeripheral> peripheral) { peripheral_ = std::move(peripheral); }
    double lastSeen;
    virtual std::optional<int64_t> rssi() const { return rssi_; }
    virtual void setRssi(std::optional<int64_t> rssi) { rssi_ = rssi; }
    // The options' "directMode", absent when they have none.
    virtual std::optional<bool> directMode() const;

    void makeTransport(TransportCompletion complete) override;
    using DeviceInfo::makeTransport;

    BleDeviceInfo(std::shared_ptr<platform::BlePeripheral> peripheral, DeviceType deviceType, std::string deviceName,
                  std::string displayName, std::string serialNumber, std::optional<int64_t> rssi);

private:
    std::shared_ptr<platform::BlePeripheral> peripheral_;
    std::optional<int64_t> rssi_;
};

}  // namespace tovo
