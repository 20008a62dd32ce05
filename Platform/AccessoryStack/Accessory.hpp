#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// An attached accessory as the accessory framework describes it.
struct Accessory {
    uint32_t connectionId = 0;
    std::string name = {};
    std::string manufacturer = {};
    std::string modelNumber = {};
    std::string serialNumber = {};
    std::string firmwareRevision = {};
    std::string hardwareRevision = {};
    std::vector<std::string> protocolStrings = {};

    std::string debugDescription() const;
    friend bool operator==(const Accessory&, const Accessory&) = default;
};

} // namespace platform
