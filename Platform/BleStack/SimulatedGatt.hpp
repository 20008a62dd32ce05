#pragma once

#include "Platform/BleStack/BleTypes.hpp"
#include "Platform/BleStack/BleUuid.hpp"
#include "Platform/Core/Data.hpp"
#include "Platform/Core/Value.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The GATT table and advertisement of a simulated device. Handles are
// assigned by the device when it joins a world; whatever is set here is
// overwritten.

struct SimulatedDescriptor {
    BleUuid uuid;
    // As the stack decodes it (see BleDescriptor::value).
    Value value;
    uint64_t handle = 0;
};

struct SimulatedCharacteristic {
    BleUuid uuid;
    BleCharacteristicProperties properties = BleProperty::read;
    Data value;
    std::vector<SimulatedDescriptor> descriptors;
    uint64_t handle = 0;
};

struct SimulatedService {
    BleUuid uuid;
    std::vector<SimulatedCharacteristic> characteristics;
    std::vector<SimulatedService> includedServices;
    bool primary = true;
    uint64_t handle = 0;
};

struct SimulatedDeviceSpec {
    // Random when absent.
    std::optional<BleUuid> identifier;
    std::optional<std::string> name;
    int rssi = -60;
    bool advertising = true;
    // Put into the advertisement under the service-UUIDs key and used by
    // scans that filter by service.
    std::vector<BleUuid> advertisedServices;
    // Further advertisement entries, passed on unchanged.
    Value::Dictionary advertisementData;
    std::vector<SimulatedService> services;
    size_t maximumWriteLengthWithResponse = 512;
    size_t maximumWriteLengthWithoutResponse = 20;
};

} // namespace platform
