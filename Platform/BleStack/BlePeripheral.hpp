#pragma once

#include "Platform/BleStack/BlePeripheralDelegate.hpp"
#include "Platform/BleStack/BleTypes.hpp"
#include "Platform/BleStack/BleUuid.hpp"
#include "Platform/Core/Data.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class BleService;
class BleCharacteristic;
class BleDescriptor;

// One remote peripheral as a central manager sees it. The calls only start
// work; answers go to the delegate (held weakly) on the manager's queue.
// Calls made while the peripheral is not connected are dropped unanswered.
class BlePeripheral : public std::enable_shared_from_this<BlePeripheral> {
public:
    virtual ~BlePeripheral() = default;
    BlePeripheral(const BlePeripheral&) = delete;
    BlePeripheral& operator=(const BlePeripheral&) = delete;

    virtual BleUuid identifier() const = 0;
    virtual std::optional<std::string> name() const = 0;
    virtual BlePeripheralState state() const = 0;
    // Absent before the first service discovery.
    virtual std::optional<std::vector<std::shared_ptr<BleService>>> services() const = 0;
    virtual size_t maximumWriteValueLength(BleWriteType type) const = 0;
    // "<BlePeripheral: <identifier>, name = <name>, state = <state>>"
    virtual std::string description() const;

    void setDelegate(std::weak_ptr<BlePeripheralDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<BlePeripheralDelegate> delegate() const { return delegate_.lock(); }

    virtual BleCallId readRSSI() = 0;
    // Absent UUID lists mean "all".
    virtual BleCallId discoverServices(const std::optional<std::vector<BleUuid>>& uuids) = 0;
    virtual BleCallId discoverIncludedServices(const std::optional<std::vector<BleUuid>>& uuids,
                                               const std::shared_ptr<BleService>& service) = 0;
    virtual BleCallId discoverCharacteristics(const std::optional<std::vector<BleUuid>>& uuids,
                                              const std::shared_ptr<BleService>& service) = 0;
    virtual BleCallId discoverDescriptors(const std::shared_ptr<BleCharacteristic>& characteristic) = 0;
    virtual BleCallId readValue(const std::shared_ptr<BleCharacteristic>& characteristic) = 0;
    virtual BleCallId readValue(const std::shared_ptr<BleDescriptor>& descriptor) = 0;
    // A write without response is never answered.
    virtual BleCallId writeValue(const Data& value, const std::shared_ptr<BleCharacteristic>& characteristic,
                                 BleWriteType type) = 0;
    virtual BleCallId writeValue(const Data& value, const std::shared_ptr<BleDescriptor>& descriptor) = 0;
    virtual BleCallId setNotifyValue(bool enabled, const std::shared_ptr<BleCharacteristic>& characteristic) = 0;

protected:
    BlePeripheral() = default;
    BleCallId nextCallId() { return ++lastCallId_; }

private:
    std::weak_ptr<BlePeripheralDelegate> delegate_;
    BleCallId lastCallId_ = unsolicitedCall;
};

std::string toString(BlePeripheralState state);

} // namespace platform
