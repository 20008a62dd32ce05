/*
 * Carries one happening as a plain value: a kind tag beside a flat set of payload fields, built by
 * one static factory per kind and handed by const reference to
 * EventsObserver::handleSerialDeviceManager. A receiver looks at the kind first and reads only the
 * fields that belong to it, since an empty field elsewhere says nothing. Devices and scans are
 * shared rather than copied, so a handler that keeps the event also keeps them alive.
 */
#pragma once

#include "Platform/BleStack/BleTypes.hpp"
#include "Platform/Core/Data.hpp"
#include "Platform/Core/Error.hpp"
#include "Tovo/Sources/Scans/TagType.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovo {

// Declared only, as the event holds them through shared_ptr; code that looks inside them needs
// their own headers.
class Device;
class DeviceInfo;
class Scan;

// What the device manager tells its observers. One kind per happening; only
// the fields of that kind are set (see the factories).
struct Event {
    enum class Kind {
        changedBluetoothState,
        foundDevice,
        lostDevices,
        updateDevice,
        connecting,
        connected,
        disconnected,
        detected,
        lost,
        recieved,
        filtered,
        newTransportData,
        updatedBatteryInfo,
        notify,
        notifyIndeterminate,
        notifyDeterminate,
        failure,
        deviceOptionsUpdate,
        notifyHide,
        viewControllerClosed,
    };

    // A default-built event is thus a notifyHide, a kind whose factory takes no payload.
    Kind kind = Kind::notifyHide;
    platform::BleManagerState state{};
    // foundDevice, updateDevice.
    std::shared_ptr<DeviceInfo> deviceInfo;
    // lostDevices.
    std::vector<std::shared_ptr<DeviceInfo>> deviceInfos;
    // Null for kinds whose factory takes no device, such as notify or lostDevices.
    std::shared_ptr<Device> device;
    TagType tag = TagType::unknown;
    std::shared_ptr<Scan> scan;
    platform::Data data;
    // The notify factory demands a text; the two progress kinds accept none.
    std::optional<std::string> message;
    std::optional<std::string> details;
    // Only the notifyDeterminate factory takes a value for this.
    float progress = 0;
    std::optional<platform::Error> error;

    static Event changedBluetoothState(platform::BleManagerState state);
    // The parameter is a DeviceInfo despite its name, and belongs in deviceInfo, not in device.
    static Event foundDevice(std::shared_ptr<DeviceInfo> device);
    static Event lostDevices(std::vector<std::shared_ptr<DeviceInfo>> devices);
    static Event updateDevice(std::shared_ptr<DeviceInfo> device);
    static Event connecting(std::shared_ptr<Device> device);
    static Event connected(std::shared_ptr<Device> device);
    static Event disconnected(std::shared_ptr<Device> device);
    static Event detected(TagType tag, std::shared_ptr<Device> device);
    static Event lost(TagType tag, std::shared_ptr<Device> device);
    static Event recieved(std::shared_ptr<Scan> scan, std::shared_ptr<Device> device);
    static Event filtered(std::shared_ptr<Scan> scan, std::shared_ptr<Device> device);
    static Event newTransportData(platform::Data data, std::shared_ptr<Device> device);
    static Event updatedBatteryInfo(std::shared_ptr<Device> device);
    static Event notify(std::string message, std::optional<std::string> details);
    static Event notifyIndeterminate(std::optional<std::string> message, std::optional<std::string> details);
    static Event notifyDeterminate(std::optional<std::string> message, std::optional<std::string> details,
                                   float progress);
    static Event failure(platform::Error error, std::shared_ptr<Device> device);
    static Event deviceOptionsUpdate(std::shared_ptr<Device> device);
    static Event notifyHide();
    static Event viewControllerClosed();

    // The case name, for log lines and test output.
    static std::string_view name(Kind kind);
};

}  // namespace tovo
