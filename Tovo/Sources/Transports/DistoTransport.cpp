/*
 * Names the service and characteristics of a DISTO meter and turns its notifications into calls on
 * the device. onNewData() handles the device type first, then matches the characteristic's
 * lowercased UUID text against the two value characteristics. A distance is decoded and passed to
 * the device, while the display unit is only logged. The transport reaches the device through its
 * delegate, which must implement DistoDeviceProtocol to receive anything.
 */
#include "Tovo/Sources/Transports/DistoTransport.hpp"

#include "Platform/BleStack/BleCharacteristic.hpp"
#include "Tovo/Sources/Devices/DistoDevice.hpp"
#include "Tovo/Sources/Devices/DistoDeviceProtocol.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"

#include <algorithm>
#include <bit>
#include <cctype>

namespace tovo {

namespace disto_transport_detail {
namespace {

// The text must be a valid UUID, as the parsed result is dereferenced unchecked; the callers here
// pass fixed literals.
platform::BleUuid distoUuid(std::string_view text) { return *platform::BleUuid::fromString(text); }

std::string asciiLowercased(std::string text) {
    // The parameter is unsigned char because std::tolower is undefined for negative values other
    // than EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Little-endian, the bytes past the end read as zero.
uint64_t littleEndianAt(const platform::Data& bytes, size_t count) {
    uint64_t value = 0;
    for (size_t index = 0; index < count && index < bytes.size(); ++index) {
        // Widened before the shift, since a byte promoted to int could not be shifted by 32 bits
        // or more. The bytes 02 01 give 0x02 | 0x0100, which is 258. A count above 8 would shift
        // past the 64 bits.
        value |= static_cast<uint64_t>(bytes[index]) << (8 * index);
    }
    return value;
}

// Null when there is no delegate or when it does not implement the protocol, so callers check the
// result.
std::shared_ptr<DistoDeviceProtocol> distoDelegate(const DistoTransport& transport) {
    return std::dynamic_pointer_cast<DistoDeviceProtocol>(transport.delegate());
}

}  // namespace
}  // namespace disto_transport_detail

// These literals must stay in lower case, because valueCharacteristic() compares them exactly with
// lowercased text.
std::string_view DistoTransport::rawValue(ValueCharacteristic characteristic) {
    return characteristic == ValueCharacteristic::distance ? "3ab10101-f831-4395-b29d-570977d5bf94"
                                                            : "3ab10102-f831-4395-b29d-570977d5bf94";
}

std::string_view DistoTransport::caseName(ValueCharacteristic characteristic) {
    return characteristic == ValueCharacteristic::distance ? "distance" : "distanceDisplayUnit";
}

std::optional<DistoTransport::ValueCharacteristic> DistoTransport::valueCharacteristic(std::string_view lowercased) {
    for (const auto candidate : {ValueCharacteristic::distance, ValueCharacteristic::distanceDisplayUnit}) {
        if (rawValue(candidate) == lowercased) {
            return candidate;
        }
    }
    return std::nullopt;
}

const platform::BleUuid& DistoTransport::distoServiceUUID() {
    static const auto uuid = disto_transport_detail::distoUuid("3ab10100-f831-4395-b29d-570977d5bf94");
    return uuid;
}

const platform::BleUuid& DistoTransport::commandCharacteristicUUID() {
    static const auto uuid = disto_transport_detail::distoUuid(commandCharacteristicText);
    return uuid;
}

const platform::BleUuid& DistoTransport::deviceTypeCharacteristicUUID() {
    static const auto uuid = disto_transport_detail::distoUuid("3ab1010C-f831-4395-b29d-570977d5bf94");
    return uuid;
}

// The command characteristic is not listed here; these three are the ones onNewData() tells apart.
std::vector<platform::BleUuid> DistoTransport::extraCharacteristicUUIDs() const {
    return {disto_transport_detail::distoUuid(rawValue(ValueCharacteristic::distance)),
            disto_transport_detail::distoUuid(rawValue(ValueCharacteristic::distanceDisplayUnit)),
            deviceTypeCharacteristicUUID()};
}

void DistoTransport::onNewData(const std::shared_ptr<platform::BleCharacteristic>& characteristic,
                               const std::optional<platform::Error>& error) {
    const auto& value = characteristic->value();
    if (characteristic->uuid() == deviceTypeCharacteristicUUID()) {
        // A failed or empty device type read is dropped without a log line, and the return below
        // keeps it from being reported as an unknown characteristic.
        if (!error && value) {
            if (auto device = disto_transport_detail::distoDelegate(*this)) {
                device->didReceiveDeviceType(value->utf8String());
            }
        }
        return;
    }
    const std::string uuidText = characteristic->uuid().uuidString();
    const auto which = valueCharacteristic(disto_transport_detail::asciiLowercased(uuidText));
    if (!which) {
        log("[tovo] [disto] Unknown characteristic: \"" + uuidText + "\"");
        return;
    }
    const std::string name(caseName(*which));
    // Checked before the value is used, so nothing the characteristic still holds is passed on as
    // a new measurement.
    if (error) {
        log("[tovo] [disto] Error: \"" + error->localizedDescription() + "\" from " + name);
        return;
    }
    // A meter that notifies without pause must not fill the log: its lines
    // are bounded as the link bounds the quoting of every arrival.
    logArrival(value ? value->size() : 0, [&] {
        return "[tovo] [disto] Data: \"" + (value ? value->hexString() : std::string("-")) + "\" from " + name;
    });
    auto device = disto_transport_detail::distoDelegate(*this);
    // The arrival is logged above even when no device is there to take it or it carried no value.
    if (!device || !value) {
        return;
    }
    if (*which == ValueCharacteristic::distance) {
        // The four bytes are the bit pattern of a float, not an integer to convert: 00 00 C0 3F
        // becomes 0x3FC00000, which is 1.5.
        const auto distance =
            std::bit_cast<float>(static_cast<uint32_t>(disto_transport_detail::littleEndianAt(*value, 4)));
        log("[tovo] [disto] distance: " + DistoDevice::text(distance));
        device->didReceiveNewDistance(distance);
        return;
    }
    // The unit goes no further than the log; its first two bytes are read as an integer, so 02 00
    // is written as 2.
    logWhileQuoting([&] {
        return "[tovo] [disto] distanceDisplayUnit: " + std::to_string(disto_transport_detail::littleEndianAt(*value, 2));
    });
}

}  // namespace tovo
