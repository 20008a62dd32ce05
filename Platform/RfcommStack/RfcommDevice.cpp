/*
 * Turns a device's textual address into bytes and builds its log text, both on top of the virtual
 * addressString() and name() that a backend supplies.
 */
#include "Platform/RfcommStack/RfcommDevice.hpp"

#include "Platform/Core/Integers.hpp"

namespace platform {

std::optional<std::array<uint8_t, 6>> RfcommDevice::address() const {
    const auto text = addressString();
    // "xx:xx:xx:xx:xx:xx"
    if (text.size() != 17) {
        return std::nullopt;
    }
    std::array<uint8_t, 6> bytes{};
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Each byte takes three characters, two digits and a colon. For i = 2 the digits are at 6
        // and 7 and the colon before them at 5.
        const size_t at = i * 3;
        if (i > 0 && text[at - 1] != ':') {
            return std::nullopt;
        }
        const int high = hexDigitValue(static_cast<unsigned char>(text[at]));
        const int low = hexDigitValue(static_cast<unsigned char>(text[at + 1]));
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // "1a" gives 1 * 16 + 10 = 26.
        bytes[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return bytes;
}

std::string RfcommDevice::description() const {
    const auto deviceName = name();
    const auto text = addressString();
    return "Bluetooth device " + (deviceName ? "\"" + *deviceName + "\"" : std::string("without name")) + ", " +
           (text.empty() ? std::string("no address") : text);
}

} // namespace platform
