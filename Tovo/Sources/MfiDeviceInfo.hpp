/*
 * Describes an accessory by its connection id, which stays fixed for the object's life and is
 * looked up when a transport is made.
 */
#pragma once

#include "Tovo/Sources/DeviceInfo.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tovo {

// A found accessory session, by its connection id.
class MfiDeviceInfo : public DeviceInfo {
public:
    template <class... Args>
    static std::shared_ptr<MfiDeviceInfo> create(Args&&... args) {
        return std::make_shared<MfiDeviceInfo>(std::forward<Args>(args)...);
    }
    MfiDeviceInfo(DeviceType deviceType, std::string deviceName, std::string displayName, std::string serialNumber, int64_t connectionId);

    const int64_t connectionId;
    // Overriding one makeTransport hides the base's other overloads, so the using line keeps them
    // callable.
    void makeTransport(TransportCompletion complete) override;
    using DeviceInfo::makeTransport;
};

}  // namespace tovo
