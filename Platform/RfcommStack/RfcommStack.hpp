#pragma once

#include <memory>
#include <vector>

namespace platform {

class DeviceSelector;
class RfcommDevice;

// A Bluetooth Classic backend: the pairing list and RFCOMM channels. The
// process uses one, chosen at run time: an empty simulated stack unless
// another is installed.
class RfcommStack {
public:
    virtual ~RfcommStack() = default;

    virtual std::vector<std::shared_ptr<RfcommDevice>> pairedDevices() const = 0;
    // A new device-selector panel; null when the stack has none to show.
    virtual std::shared_ptr<DeviceSelector> createDeviceSelector() const { return nullptr; }

    static std::shared_ptr<RfcommStack> current();
    // nullptr restores the default.
    static void setCurrent(std::shared_ptr<RfcommStack> stack);
    // False while the process runs on the empty default: no Bluetooth Classic
    // backend was installed.
    static bool hasInstalledBackend();

protected:
    RfcommStack() = default;
};

} // namespace platform
