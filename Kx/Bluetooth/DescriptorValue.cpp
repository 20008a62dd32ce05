/*
 * Turns a descriptor's untyped value into a typed one chosen by its UUID. The constructor walks a
 * table of six standard UUIDs and demands the type that goes with the match; any other UUID keeps
 * its value as it came. A missing or wrongly typed value throws, so an object that exists holds a
 * usable value.
 */
#include "Kx/Bluetooth/DescriptorValue.hpp"

#include "Kx/Bluetooth/BluetoothError.hpp"
#include "Platform/BleStack/BleDescriptor.hpp"
#include "Platform/Core/Integers.hpp"

#include <array>

namespace kx {
namespace {

using Case = DescriptorValue::Case;

// Compared as text, in this order, as the platform's constants are.
constexpr std::array<std::pair<std::string_view, Case>, 6> standardDescriptors{{
    {"2900", Case::characteristicExtendedProperties},
    {"2901", Case::characteristicUserDescription},
    {"2902", Case::clientCharacteristicConfigurationString},
    {"2903", Case::serverCharacteristicConfigurationString},
    {"2904", Case::characteristicFormatString},
    {"2905", Case::characteristicAggregateFormatString},
}};

} // namespace

// Starts as customValue, which stands when no table entry matches.
DescriptorValue::DescriptorValue(const std::shared_ptr<platform::BleDescriptor>& descriptor) : kind_(Case::customValue) {
    const platform::Value& raw = descriptor->value();
    // Checked before the lookup, so a null value is refused for custom descriptors too.
    if (raw.isNull()) {
        throw BluetoothError::invalidDescriptorValue(descriptor);
    }
    const std::string uuidText = descriptor->uuid().uuidString();
    for (const auto& [text, kind] : standardDescriptors) {
        // Only the short text matches: "2901" does, while the same UUID written out in full would
        // be kept as custom.
        if (uuidText != text) {
            continue;
        }
        kind_ = kind;
        switch (kind) {
        case Case::characteristicUserDescription:
            if (auto string = raw.type() == platform::Value::Type::string ? raw.asString() : std::nullopt) {
                value_ = *string;
                return;
            }
            throw BluetoothError::invalidDescriptorValue(descriptor);
        case Case::characteristicFormatString:
            if (auto bytes = raw.type() == platform::Value::Type::data ? raw.asData() : std::nullopt) {
                value_ = *bytes;
                return;
            }
            throw BluetoothError::invalidDescriptorValue(descriptor);
        default:
            // Covers 2900, 2902, 2903 and 2905, which all need a number that converts to 16 bits;
            // a text value under 2902 throws.
            if (auto number = platform::uint16FromNumber(&raw)) {
                value_ = *number;
                return;
            }
            throw BluetoothError::invalidDescriptorValue(descriptor);
        }
    }
    value_ = raw;
}

} // namespace kx
