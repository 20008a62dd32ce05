#pragma once

#include "Platform/RfcommStack/RfcommStack.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

class SimulatedDeviceSelector;
class SimulatedRfcommDevice;

// An in-process pairing list whose devices are scripted by the tests and the
// peers.
class SimulatedRfcommStack : public RfcommStack {
public:
    std::vector<std::shared_ptr<RfcommDevice>> pairedDevices() const override;

    void addDevice(std::shared_ptr<SimulatedRfcommDevice> device);
    void removeDevice(const std::string& address);
    void removeAll();

    // The panel the next createDeviceSelector() hands out; none by default,
    // as on a machine without a selector.
    void setDeviceSelector(std::shared_ptr<SimulatedDeviceSelector> selector);
    std::shared_ptr<DeviceSelector> createDeviceSelector() const override;

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<SimulatedRfcommDevice>> devices_;
    std::shared_ptr<SimulatedDeviceSelector> selector_;
};

} // namespace platform
