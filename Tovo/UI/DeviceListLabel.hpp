/*
 * Names the device list's groups and turns such a name back into its group.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovo {

// The groups of the device list, in display order.
enum class DeviceListLabel { connectedDevices, foundDevices };

inline std::string_view rawValue(DeviceListLabel label) {
    return label == DeviceListLabel::connectedDevices ? "Connected" : "Found";
}

inline std::string description(DeviceListLabel label) {
    return std::string(rawValue(label));
}

// The match is exact, so "connected" gives none. Both strings must stay equal to those in
// rawValue, or a name no longer leads back to its group.
inline std::optional<DeviceListLabel> deviceListLabel(std::string_view raw) {
    if (raw == "Connected") {
        return DeviceListLabel::connectedDevices;
    }
    if (raw == "Found") {
        return DeviceListLabel::foundDevices;
    }
    return std::nullopt;
}

}  // namespace tovo
