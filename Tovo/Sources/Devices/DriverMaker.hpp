#pragma once

#include "Tovo/Sources/DeviceFactory.hpp"
#include "Tovo/Sources/DeviceInfo.hpp"
#include "Tovo/Sources/Devices/Device.hpp"

namespace tovo {

// The maker of a driver that takes the record's names and the link as they
// are, which is what most families need.
template <class D>
DeviceFactory::Maker driverMaker() {
    return [](const std::shared_ptr<DeviceInfo>& info, const std::shared_ptr<Transport>& transport) {
        return std::static_pointer_cast<Device>(Device::make<D>(info->deviceName, info->displayName, transport));
    };
}

}  // namespace tovo
