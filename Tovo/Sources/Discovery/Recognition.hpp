#pragma once

#include "Tovo/Sources/DeviceType.hpp"

#include <map>
#include <string>

namespace tovo {

// What the recognition of a found device decided: its family and the names
// the found list shows.
struct Recognition {
    DeviceType deviceType = DeviceType::unknown;
    std::string deviceName;
    std::string displayName;
    std::string serialNumber;
    std::map<std::string, std::string> additionalInfo = {};

    friend bool operator==(const Recognition&, const Recognition&) = default;
};

}  // namespace tovo
