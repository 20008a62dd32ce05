#pragma once

#include "Tovo/Sources/DeviceInfo.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tovo {

// A paired Bluetooth Classic device with a serial port profile, by its address.
class BtRfcommDeviceInfo : public DeviceInfo {
public:
    template <class... Args>
    static std::shared_ptr<BtRfcommDeviceInfo> create(Args&&... args) {
        return std::make_shared<BtRfcommDeviceInfo>(std::forward<Args>(args)...);
    }
    BtRfcommDeviceInfo(DeviceType deviceType, std::string deviceName, std::string displayName, std::string serialNumber, std::string bluetoothAddress);

    const std::string bluetoothAddress;
    void makeTransport(TransportCompletion complete) override;
    using DeviceInfo::makeTransport;
};

}  // namespace tovo
