/*
 * Turns raw numbers into parity values, checking the range first because the cast itself would
 * accept any int, and gives each value its English word.
 */
#include "Tovo/Sources/Internal/SerialPortParity.hpp"

namespace tovo {

std::optional<SerialPortParity> serialPortParity(int rawValue) {
    if (rawValue < 0 || rawValue > 2) {
        return std::nullopt;
    }
    return static_cast<SerialPortParity>(rawValue);
}

std::string_view text(SerialPortParity parity) {
    switch (parity) {
    case SerialPortParity::odd:
        return "Odd";
    case SerialPortParity::even:
        return "Even";
    case SerialPortParity::none:
        break;
    }
    return "No";
}

} // namespace tovo
