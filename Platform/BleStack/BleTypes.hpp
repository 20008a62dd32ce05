#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The radio's state as the stack reports it. The raw values are those the
// central layer's callers know; a stack may report a value outside them,
// which the layer treats as unknown.
enum class BleManagerState : int {
    unknown = 0,
    resetting = 1,
    unsupported = 2,
    unauthorized = 3,
    poweredOff = 4,
    poweredOn = 5,
};

enum class BlePeripheralState : int {
    disconnected = 0,
    connecting = 1,
    connected = 2,
    disconnecting = 3,
};

enum class BleWriteType : int {
    withResponse = 0,
    withoutResponse = 1,
};

// GATT characteristic property bits.
using BleCharacteristicProperties = uint32_t;
namespace BleProperty {
inline constexpr BleCharacteristicProperties broadcast = 0x01;
inline constexpr BleCharacteristicProperties read = 0x02;
inline constexpr BleCharacteristicProperties writeWithoutResponse = 0x04;
inline constexpr BleCharacteristicProperties write = 0x08;
inline constexpr BleCharacteristicProperties notify = 0x10;
inline constexpr BleCharacteristicProperties indicate = 0x20;
inline constexpr BleCharacteristicProperties authenticatedSignedWrites = 0x40;
inline constexpr BleCharacteristicProperties extendedProperties = 0x80;
} // namespace BleProperty

// The names of the set bits, "[read, notify]".
std::string describeProperties(BleCharacteristicProperties properties);

// Identifies one call into a peripheral. The delegate callback that answers
// the call carries its id, so the caller can tell a late answer from the
// answer to its current request, and a notification (id 0) from the answer
// to a read.
using BleCallId = uint64_t;
inline constexpr BleCallId unsolicitedCall = 0;

} // namespace platform
