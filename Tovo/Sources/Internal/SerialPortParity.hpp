#pragma once

#include <optional>
#include <string_view>

namespace tovo {

enum class SerialPortParity : int { none = 0, odd = 1, even = 2 };

// No value for a raw value outside 0...2.
std::optional<SerialPortParity> serialPortParity(int rawValue);
std::string_view text(SerialPortParity parity);

} // namespace tovo
