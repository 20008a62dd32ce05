#pragma once

#include "Platform/BleStack/BleTypes.hpp"
#include "Platform/Core/Error.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace platform {

class BlePeripheral;
class BleService;
class BleCharacteristic;
class BleDescriptor;

// Answers of one peripheral, delivered on its central manager's queue. Every
// call into BlePeripheral that expects an answer is answered by exactly one
// callback carrying that call's id, unless the link is lost first. A value
// update that no read asked for (a notification or an indication) carries
// unsolicitedCall.
class BlePeripheralDelegate {
public:
    using PeripheralRef = const std::shared_ptr<BlePeripheral>&;
    using ErrorRef = const std::optional<Error>&;

    virtual ~BlePeripheralDelegate() = default;

    virtual void peripheralDidReadRSSI(PeripheralRef, int /*rssi*/, ErrorRef, BleCallId) {}
    virtual void peripheralDidUpdateName(PeripheralRef) {}
    virtual void peripheralDidModifyServices(PeripheralRef, const std::vector<std::shared_ptr<BleService>>&) {}
    virtual void peripheralDidDiscoverServices(PeripheralRef, ErrorRef, BleCallId) {}
    virtual void peripheralDidDiscoverIncludedServices(PeripheralRef, const std::shared_ptr<BleService>&, ErrorRef,
                                                       BleCallId) {}
    virtual void peripheralDidDiscoverCharacteristics(PeripheralRef, const std::shared_ptr<BleService>&, ErrorRef,
                                                      BleCallId) {}
    virtual void peripheralDidDiscoverDescriptors(PeripheralRef, const std::shared_ptr<BleCharacteristic>&, ErrorRef,
                                                  BleCallId) {}
    virtual void peripheralDidUpdateValue(PeripheralRef, const std::shared_ptr<BleCharacteristic>&, ErrorRef,
                                          BleCallId) {}
    virtual void peripheralDidWriteValue(PeripheralRef, const std::shared_ptr<BleCharacteristic>&, ErrorRef,
                                         BleCallId) {}
    virtual void peripheralDidUpdateNotificationState(PeripheralRef, const std::shared_ptr<BleCharacteristic>&,
                                                      ErrorRef, BleCallId) {}
    virtual void peripheralDidUpdateValue(PeripheralRef, const std::shared_ptr<BleDescriptor>&, ErrorRef, BleCallId) {
    }
    virtual void peripheralDidWriteValue(PeripheralRef, const std::shared_ptr<BleDescriptor>&, ErrorRef, BleCallId) {}

protected:
    BlePeripheralDelegate() = default;
};

} // namespace platform
