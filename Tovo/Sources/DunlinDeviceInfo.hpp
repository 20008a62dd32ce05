/*
 * Describes a found module as a shared object with constant address fields, from which a transport
 * can be made. Another address therefore needs a new object.
 */
#pragma once

#include "Tovo/Sources/DeviceInfo.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tovo {

// A found Wi-Fi serial module, by the address it announced from.
class DunlinDeviceInfo : public DeviceInfo {
public:
    // Arguments are forwarded unchanged to the constructor, so they must follow its order; the
    // three adjacent name and serial strings are easy to swap unnoticed.
    template <class... Args>
    static std::shared_ptr<DunlinDeviceInfo> create(Args&&... args) {
        return std::make_shared<DunlinDeviceInfo>(std::forward<Args>(args)...);
    }
    DunlinDeviceInfo(DeviceType deviceType, std::string deviceName, std::string displayName, std::string serialNumber, std::string host, int64_t port, std::string version);

    const std::string host;
    const int64_t port;
    const std::string version;
    void makeTransport(TransportCompletion complete) override;
    using DeviceInfo::makeTransport;
};

}  // namespace tovo
