#pragma once

#include "Platform/BleStack/BleTypes.hpp"
#include "Platform/BleStack/BleUuid.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace platform {
class BlePeripheral;
class BleService;
class BleCharacteristic;
class BleDescriptor;
} // namespace platform

namespace kx {

// Lookups among what a peripheral has discovered so far; none of them talks
// to the device.

std::shared_ptr<platform::BleService> serviceWithUUID(const platform::BlePeripheral& peripheral,
                                                      const platform::BleUuid& uuid);
std::shared_ptr<platform::BleCharacteristic> characteristicWithUUID(const platform::BleService& service,
                                                                    const platform::BleUuid& uuid);
std::shared_ptr<platform::BleDescriptor> descriptorWithUUID(const platform::BleCharacteristic& characteristic,
                                                            const platform::BleUuid& uuid);

template <class A>
struct AttributeLookup {
    std::vector<std::shared_ptr<A>> found;
    std::vector<platform::BleUuid> missing;
};

// Found: every known attribute (in discovery order, duplicates included)
// whose UUID was asked for. Missing: the asked UUIDs that none has, each
// once; all of them, repeats kept, when nothing is known yet.
AttributeLookup<platform::BleService> servicesWithUUIDs(const platform::BlePeripheral& peripheral,
                                                        const std::vector<platform::BleUuid>& uuids);
AttributeLookup<platform::BleService> includedServicesWithUUIDs(const platform::BleService& service,
                                                                const std::vector<platform::BleUuid>& uuids);
AttributeLookup<platform::BleCharacteristic> characteristicsWithUUIDs(const platform::BleService& service,
                                                                      const std::vector<platform::BleUuid>& uuids);
AttributeLookup<platform::BleDescriptor> descriptorsWithUUIDs(const platform::BleCharacteristic& characteristic,
                                                              const std::vector<platform::BleUuid>& uuids);

// Turns notification on when the characteristic notifies or indicates (and
// has a property of `type` when one is given); true when it asked the stack.
bool setNotify(platform::BlePeripheral& peripheral, const std::shared_ptr<platform::BleCharacteristic>& characteristic,
               std::optional<platform::BleCharacteristicProperties> type = std::nullopt);

} // namespace kx
