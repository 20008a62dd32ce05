#pragma once

#include "Platform/BleStack/BlePeripheral.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace platform {

class SimulatedCentralManager;
class SimulatedDevice;
struct SimulatedService;

// One central's view of a simulated device.
class SimulatedPeripheral final : public BlePeripheral {
public:
    SimulatedPeripheral(std::shared_ptr<SimulatedDevice> device, std::weak_ptr<SimulatedCentralManager> manager);

    BleUuid identifier() const override { return identifier_; }
    std::optional<std::string> name() const override;
    BlePeripheralState state() const override { return state_; }
    std::optional<std::vector<std::shared_ptr<BleService>>> services() const override;
    size_t maximumWriteValueLength(BleWriteType type) const override;

    BleCallId readRSSI() override;
    BleCallId discoverServices(const std::optional<std::vector<BleUuid>>& uuids) override;
    BleCallId discoverIncludedServices(const std::optional<std::vector<BleUuid>>& uuids,
                                       const std::shared_ptr<BleService>& service) override;
    BleCallId discoverCharacteristics(const std::optional<std::vector<BleUuid>>& uuids,
                                      const std::shared_ptr<BleService>& service) override;
    BleCallId discoverDescriptors(const std::shared_ptr<BleCharacteristic>& characteristic) override;
    BleCallId readValue(const std::shared_ptr<BleCharacteristic>& characteristic) override;
    BleCallId readValue(const std::shared_ptr<BleDescriptor>& descriptor) override;
    BleCallId writeValue(const Data& value, const std::shared_ptr<BleCharacteristic>& characteristic,
                         BleWriteType type) override;
    BleCallId writeValue(const Data& value, const std::shared_ptr<BleDescriptor>& descriptor) override;
    BleCallId setNotifyValue(bool enabled, const std::shared_ptr<BleCharacteristic>& characteristic) override;

    std::shared_ptr<SimulatedDevice> device() const { return device_.lock(); }

    // Link bookkeeping, driven by the central manager. Every change of the
    // link starts a new generation; answers of an older one are dropped.
    void setState(BlePeripheralState state);
    uint64_t generation() const { return generation_; }
    // Delivery of device events to this central's delegate.
    // A notification of `value`, or of `error` with the value left as it was.
    void deliverNotification(uint64_t characteristicHandle, const std::optional<Data>& value,
                             const std::optional<Error>& error = std::nullopt);
    void deliverNameUpdate();
    void deliverModifiedServices();

private:
    // Schedules `answer` after the device's response delay unless the device
    // is silent or the link is down; returns the call's id.
    BleCallId answerLater(int call, std::function<void(const std::shared_ptr<BlePeripheralDelegate>&)> answer);
    std::shared_ptr<BleService> serviceObject(const SimulatedService& service);
    std::shared_ptr<BleCharacteristic> characteristicObject(uint64_t handle, const std::shared_ptr<BleService>& service);
    std::shared_ptr<BleDescriptor> descriptorObject(uint64_t handle,
                                                    const std::shared_ptr<BleCharacteristic>& characteristic);

    std::weak_ptr<SimulatedDevice> device_;
    std::weak_ptr<SimulatedCentralManager> manager_;
    BleUuid identifier_;
    BlePeripheralState state_ = BlePeripheralState::disconnected;
    uint64_t generation_ = 0;
    bool servicesDiscovered_ = false;
    std::map<uint64_t, std::shared_ptr<BleService>> primaryServices_;
    std::map<uint64_t, std::shared_ptr<BleService>> serviceObjects_;
    std::map<uint64_t, std::shared_ptr<BleCharacteristic>> characteristicObjects_;
    std::map<uint64_t, std::shared_ptr<BleDescriptor>> descriptorObjects_;
};

} // namespace platform
