/*
 * Declares the device entry for a serial port, which creates its transport on request from the
 * stored path.
 */
#pragma once

#include "Tovo/Sources/DeviceInfo.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tovo {

// A found serial port, by its device path.
class SerialDeviceInfo : public DeviceInfo {
public:
    // Forwards to the constructor, so arguments follow its order and bluetoothAddress may be left
    // out.
    template <class... Args>
    static std::shared_ptr<SerialDeviceInfo> create(Args&&... args) {
        return std::make_shared<SerialDeviceInfo>(std::forward<Args>(args)...);
    }
    SerialDeviceInfo(DeviceType deviceType, std::string deviceName, std::string displayName, std::string serialNumber, std::string path, std::optional<std::string> bluetoothAddress = std::nullopt);

    // Const, so it keeps matching the identifier built from it.
    const std::string path;
    const std::optional<std::string> bluetoothAddress;
    void makeTransport(TransportCompletion complete) override;
    using DeviceInfo::makeTransport;
};

}  // namespace tovo
