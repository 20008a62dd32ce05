/*
 * Numbers the link kinds and converts them from raw integers and to display text.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tovo {

// The kind of link a device is reached over.
enum class DeviceTransportType : int64_t { unknown = 0, dunlin, mfi, ble, serial, rfcomm };

inline std::optional<DeviceTransportType> deviceTransportType(int64_t rawValue) {
    // The upper bound is the value of the last enumerator, rfcomm: 5 converts, while 6 and -1 give
    // nullopt. A kind added at the end needs this bound raised and the array below extended.
    if (rawValue < 0 || rawValue > 5) {
        return std::nullopt;
    }
    return static_cast<DeviceTransportType>(rawValue);
}

inline std::string_view description(DeviceTransportType type) {
    switch (type) {
    case DeviceTransportType::unknown: return "Unknown";
    case DeviceTransportType::dunlin: return "Dunlin";
    case DeviceTransportType::mfi: return "Apple MFi®";
    case DeviceTransportType::ble: return "Bluetooth® Low Energy";
    case DeviceTransportType::serial: return "Serial Port";
    case DeviceTransportType::rfcomm: return "Bluetooth® RFCOMM";
    }
    // Reached only by a value that matches no enumerator, such as one made by a cast.
    return "Unknown";
}

inline constexpr std::array<DeviceTransportType, 6> allDeviceTransportTypes{
    DeviceTransportType::unknown, DeviceTransportType::dunlin, DeviceTransportType::mfi,
    DeviceTransportType::ble,     DeviceTransportType::serial, DeviceTransportType::rfcomm};

}  // namespace tovo
