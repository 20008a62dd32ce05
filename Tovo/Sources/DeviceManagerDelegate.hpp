#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Error.hpp"
#include "Platform/NotificationCenter/Notification.hpp"
#include "Tovo/Sources/Scans/TagType.hpp"

#include <memory>
#include <optional>
#include <string>

namespace tovo {

class Device;
class PostScanQueue;
class Scan;

// What devices and transports need of the device manager. The manager
// implements it and registers itself with setShared(); until then the model
// runs against defaults that deliver nothing, so it can be used on its own.
class DeviceManagerDelegate {
public:
    virtual ~DeviceManagerDelegate() = default;

    // The registered manager, or a default one that does nothing.
    static std::shared_ptr<DeviceManagerDelegate> shared();
    // nullptr goes back to the default.
    static void setShared(std::shared_ptr<DeviceManagerDelegate> delegate);

    // While true no events or notifications go out.
    virtual bool stopSendingScans() const { return false; }
    virtual bool applyDeviceDefaultSettingsOnConnect() const { return true; }
    // The queue every device appends its finished scans to; none: scans are
    // dropped after the post step.
    virtual std::shared_ptr<PostScanQueue> scanQueue() { return nullptr; }

    virtual void saveOptions(const std::shared_ptr<Device>& /*device*/) {}
    // The device went to disconnected (the device list's onDisconnected).
    virtual void deviceDidDisconnect(const std::shared_ptr<Device>& /*device*/) {}

    // Scan delivery: filters, sounds, observers and notifications. Returns
    // after the observers were called.
    virtual void postReceived(const std::shared_ptr<Scan>& /*scan*/, const std::shared_ptr<Device>& /*device*/) {}
    virtual void postNewTransportData(const platform::Data& /*data*/, const std::shared_ptr<Device>& /*device*/) {}
    virtual void postUpdatedBatteryInfo(const std::shared_ptr<Device>& /*device*/) {}

    // The observers' events that devices send themselves; called on the main
    // thread.
    virtual void sendFilteredEvent(const std::shared_ptr<Scan>& /*scan*/, const std::shared_ptr<Device>& /*device*/) {}
    virtual void sendDeviceOptionsUpdateEvent(const std::shared_ptr<Device>& /*device*/) {}
    // A failure event; the device may be none.
    virtual void postFailure(const platform::Error& /*error*/, const std::shared_ptr<Device>& /*device*/) {}
    // A card reader's card arrived (Event.detected) or left (Event.lost).
    virtual void postDetected(TagType /*tag*/, const std::shared_ptr<Device>& /*device*/) {}
    virtual void postLost(TagType /*tag*/, const std::shared_ptr<Device>& /*device*/) {}

    // A progress message for the observers (Event.notify), and its end.
    virtual void postNotify(const std::string& /*message*/, const std::optional<std::string>& /*details*/) {}
    virtual void postNotifyHide() {}

    // Posts a notification when the manager's notifications are on.
    virtual void post(const std::string& /*notification*/, const platform::UserInfo& /*userInfo*/) {}
};

}  // namespace tovo
