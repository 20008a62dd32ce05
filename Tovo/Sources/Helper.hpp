#pragma once

#include "Tovo/Sources/DeviceType.hpp"
#include "Tovo/Sources/Scans/ScanDataFormat.hpp"
#include "Tovo/Sources/Scans/ScanDataType.hpp"
#include "Tovo/Sources/Scans/TagType.hpp"

#include <cstdint>
#include <string>

namespace tovo {

// Display texts of the framework's enumerations for clients.
class Helper {
public:
    static std::string string(TagType type) { return std::string(description(type)); }
    static std::string string(DeviceType type) { return std::string(description(type)); }
    static std::string string(ScanDataType type) { return description(type); }
    static std::string string(ScanDataFormat format) { return std::string(description(format)); }
    // A Bluetooth LE manager state (0 unknown ... 5 powered on).
    static std::string stringWithCbState(int64_t state);
    // The state's own text, as the Bluetooth layer spells it.
    static std::string cbStateToString(int64_t state);
};

}  // namespace tovo
