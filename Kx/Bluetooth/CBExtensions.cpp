/*
 * Searches the attributes a peripheral, service or characteristic already holds, and switches
 * notification on. The public lookups differ only in the list they pass on: the singular ones go
 * through first(), the plural ones through split(). An absent list, meaning nothing was discovered
 * yet, counts as no match in both. setNotify() stands apart: it checks the characteristic's
 * properties before it sends a request through the peripheral.
 */
#include "Kx/Bluetooth/CBExtensions.hpp"

#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Platform/BleStack/BleCharacteristic.hpp"
#include "Platform/BleStack/BleDescriptor.hpp"
#include "Platform/BleStack/BlePeripheral.hpp"
#include "Platform/BleStack/BleService.hpp"

#include <algorithm>
#include <set>

namespace kx {
namespace {

// Returns the earliest match when several attributes share the UUID, and null both for an absent
// list and for no match, so a caller can't tell these two apart.
template <class A>
std::shared_ptr<A> first(const std::optional<std::vector<std::shared_ptr<A>>>& list, const platform::BleUuid& uuid) {
    if (!list) {
        return nullptr;
    }
    auto found = std::find_if(list->begin(), list->end(), [&](const auto& attribute) { return attribute->uuid() == uuid; });
    return found == list->end() ? nullptr : *found;
}

// Makes one pass over the known attributes for the hits and one over the asked UUIDs for the gaps,
// which gives each result the order of its own source. With A, B, A known and A, C, C asked, found
// is A, A and missing is C.
template <class A>
AttributeLookup<A> split(const std::optional<std::vector<std::shared_ptr<A>>>& known,
                         const std::vector<platform::BleUuid>& asked) {
    AttributeLookup<A> result;
    if (!known || known->empty()) {
        result.missing = asked;
        return result;
    }
    std::set<platform::BleUuid> knownUuids;
    for (const auto& attribute : *known) {
        knownUuids.insert(attribute->uuid());
    }
    const std::set<platform::BleUuid> askedUuids(asked.begin(), asked.end());
    for (const auto& attribute : *known) {
        if (askedUuids.contains(attribute->uuid())) {
            result.found.push_back(attribute);
        }
    }
    std::set<platform::BleUuid> reported;
    for (const auto& uuid : asked) {
        // insert() reports true only for the first sight of a UUID, which drops repeats while
        // keeping the asked order; the set alone would return them sorted.
        if (!knownUuids.contains(uuid) && reported.insert(uuid).second) {
            result.missing.push_back(uuid);
        }
    }
    return result;
}

} // namespace

std::shared_ptr<platform::BleService> serviceWithUUID(const platform::BlePeripheral& peripheral,
                                                      const platform::BleUuid& uuid) {
    return first(peripheral.services(), uuid);
}

std::shared_ptr<platform::BleCharacteristic> characteristicWithUUID(const platform::BleService& service,
                                                                    const platform::BleUuid& uuid) {
    return first(service.characteristics(), uuid);
}

std::shared_ptr<platform::BleDescriptor> descriptorWithUUID(const platform::BleCharacteristic& characteristic,
                                                            const platform::BleUuid& uuid) {
    return first(characteristic.descriptors(), uuid);
}

AttributeLookup<platform::BleService> servicesWithUUIDs(const platform::BlePeripheral& peripheral,
                                                        const std::vector<platform::BleUuid>& uuids) {
    return split(peripheral.services(), uuids);
}

AttributeLookup<platform::BleService> includedServicesWithUUIDs(const platform::BleService& service,
                                                                const std::vector<platform::BleUuid>& uuids) {
    return split(service.includedServices(), uuids);
}

AttributeLookup<platform::BleCharacteristic> characteristicsWithUUIDs(const platform::BleService& service,
                                                                      const std::vector<platform::BleUuid>& uuids) {
    return split(service.characteristics(), uuids);
}

AttributeLookup<platform::BleDescriptor> descriptorsWithUUIDs(const platform::BleCharacteristic& characteristic,
                                                              const std::vector<platform::BleUuid>& uuids) {
    return split(characteristic.descriptors(), uuids);
}

bool setNotify(platform::BlePeripheral& peripheral, const std::shared_ptr<platform::BleCharacteristic>& characteristic,
               std::optional<platform::BleCharacteristicProperties> type) {
    constexpr std::string_view function = "setNotify(forCharacteristic:type:)";
    const auto properties = characteristic->properties();
    // One shared property is enough: a type of notify and indicate together passes for a
    // characteristic that has just one of them. The characteristic must not be null, as it is read
    // before this check.
    if (type && !(*type & properties)) {
        kxlog("ERR: " + characteristic->uuid().uuidString() + " has no " + platform::describeProperties(*type) +
                  " property",
              __FILE__, function, __LINE__);
        return false;
    }
    // Still needed after the type check, because a type such as read can match a characteristic
    // that neither notifies nor indicates; that one ends in the log line and false.
    if (properties & (platform::BleProperty::notify | platform::BleProperty::indicate)) {
        peripheral.setNotifyValue(true, characteristic);
        return true;
    }
    kxlog("ERR: " + characteristic->uuid().uuidString() + " doesn't have NOTIFY or INDICATE", __FILE__, function,
          __LINE__);
    return false;
}

} // namespace kx
