#pragma once

#include "Tovo/Sources/Transports/BLETransport.hpp"

#include <optional>
#include <string_view>

namespace tovo {

// The Bluetooth LE link of a laser distance meter: the meter notifies its
// distances, display unit and model on characteristics of their own, which
// the link decodes and hands to its device; commands are single letters
// written to the command characteristic. Nothing reaches the receive buffer.
class DistoTransport : public BLETransport {
public:
    enum class ValueCharacteristic { distance, distanceDisplayUnit };
    // The lower-case UUID text.
    static std::string_view rawValue(ValueCharacteristic characteristic);
    static std::string_view caseName(ValueCharacteristic characteristic);
    static std::optional<ValueCharacteristic> valueCharacteristic(std::string_view lowercasedUuid);

    static const platform::BleUuid& distoServiceUUID();
    static const platform::BleUuid& commandCharacteristicUUID();
    static const platform::BleUuid& deviceTypeCharacteristicUUID();
    // As the errors quote it.
    static constexpr std::string_view commandCharacteristicText = "3ab10109-f831-4395-b29d-570977d5bf94";

    using BLETransport::BLETransport;

    platform::BleUuid serviceUUID() const override { return distoServiceUUID(); }
    std::optional<platform::BleUuid> sendCharacteristicUUID() const override { return commandCharacteristicUUID(); }
    std::vector<platform::BleUuid> extraCharacteristicUUIDs() const override;

    void onNewData(const std::shared_ptr<platform::BleCharacteristic>& characteristic,
                   const std::optional<platform::Error>& error) override;
};

}  // namespace tovo
