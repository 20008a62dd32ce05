#pragma once

#include "Platform/Core/Data.hpp"
#include "Platform/Core/Value.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace platform {
class BleDescriptor;
}

namespace kx {

// The value of a read descriptor, by descriptor kind. Callers take it apart
// by case; it has no other members.
class DescriptorValue {
public:
    enum class Case {
        characteristicExtendedProperties,
        characteristicUserDescription,
        clientCharacteristicConfigurationString,
        serverCharacteristicConfigurationString,
        characteristicFormatString,
        characteristicAggregateFormatString,
        customValue,
    };
    // uint16_t for the configuration and property cases, text for the user
    // description, bytes for the presentation format, the stack's value
    // unchanged for any other descriptor.
    using Payload = std::variant<uint16_t, std::string, platform::Data, platform::Value>;

    // Throws BluetoothError::invalidDescriptorValue when the descriptor holds
    // no value or one of the wrong kind.
    explicit DescriptorValue(const std::shared_ptr<platform::BleDescriptor>& descriptor);

    Case kind() const { return kind_; }
    const Payload& value() const { return value_; }

private:
    Case kind_;
    Payload value_;
};

} // namespace kx
